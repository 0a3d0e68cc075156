/*
 * Runs the admin daemon from start to stop and answers its requests. start() gives the daemon the
 * server object's address, which comes back as `self` in onRequest; there m_snapshot supplies the
 * metrics, handleAdminRequest makes the reply and queueReply sends it.
 */
#include "http/admin_server.h"

#include "http/daemon.h"
#include "http/library_request.h"
#include "text/log.h"

#include <microhttpd.h>

#include <cstdarg>
#include <cstdio>

namespace zentravo::service {
namespace {

void logLibraryMessage(void*, const char* format, va_list args) {
    // vsnprintf cuts a longer message to 511 characters and a terminating zero.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    serviceLog().fault("admin listener library messages", LogLevel::Warn,
                       std::string("admin: ") + text);
}

} // namespace

class AdminServerGlue {
public:
    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char*,
                                std::size_t* uploadSize, void** requestState) {
        // The lambda holds this call's parameters by reference, so it must run before onRequest
        // returns.
        return answerAfterHeaders(connection, *uploadSize, requestState, [&](bool withBody) {
            const HttpResponse reply = handleAdminRequest(
                readRequest(connection, url, method, version, *requestState, withBody),
                static_cast<AdminServer*>(self)->m_snapshot);
            return queueReply(connection, reply);
        });
    }
};

std::unique_ptr<AdminServer> AdminServer::start(ListenSocket socket, Snapshot snapshot,
                                                std::string& error, std::chrono::seconds timeout) {
    // Built before the daemon, whose thread may call onRequest with this pointer before
    // startDaemon returns.
    std::unique_ptr<AdminServer> server(new AdminServer(std::move(snapshot)));
    server->m_daemon = startDaemon(socket,
                                   {.name = "the admin listener",
                                    .logger = &logLibraryMessage,
                                    .onRequest = &AdminServerGlue::onRequest,
                                    .requestContext = server.get(),
                                    .timeout = timeout,
                                    .connections = kMaxAdminConnections,
                                    .connectionsPerAddress = kMaxAdminConnectionsPerAddress},
                                   error);
    if (!server->m_daemon) return nullptr;
    server->m_port = socket.port();
    // `socket` closes its descriptor on return; the daemon listens on its own duplicate.
    return server;
}

AdminServer::~AdminServer() {
    // Null after a failed start. Otherwise the daemon's thread must end before m_snapshot, which
    // it calls, is destroyed.
    if (m_daemon) MHD_stop_daemon(m_daemon);
}

} // namespace zentravo::service
