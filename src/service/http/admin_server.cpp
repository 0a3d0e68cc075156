#include "http/admin_server.h"

#include "http/library_request.h"
#include "text/log.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zentravo::service {
namespace {

void logLibraryMessage(void*, const char* format, va_list args) {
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
        return answerAfterHeaders(connection, *uploadSize, requestState, [&](bool withBody) {
            const HttpResponse reply = handleAdminRequest(
                readRequest(connection, url, method, version, *requestState, withBody),
                static_cast<AdminServer*>(self)->m_snapshot);
            return send(connection, reply);
        });
    }

    static MHD_Result send(MHD_Connection* connection, const HttpResponse& reply) {
        MHD_Response* response = libraryResponse(reply);
        if (!response) return MHD_NO;
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        MHD_destroy_response(response);
        return queued;
    }
};

std::unique_ptr<AdminServer> AdminServer::start(ListenSocket socket, Snapshot snapshot,
                                                std::string& error, std::chrono::seconds timeout) {
    std::unique_ptr<AdminServer> server(new AdminServer(std::move(snapshot)));
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (socket.ipv6()) flags |= MHD_USE_IPv6;
    // The library closes the socket it is given when it stops: it gets a copy of its own.
    const int handedOver = ::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0);
    if (handedOver < 0) {
        error = std::string("cannot start the admin listener: ") + std::strerror(errno);
        return nullptr;
    }
    const MHD_OptionItem options[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&logLibraryMessage), nullptr},
        {MHD_OPTION_LISTEN_SOCKET, handedOver, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(timeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kMaxAdminConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxAdminConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&noteTarget), nullptr},
        {MHD_OPTION_END, 0, nullptr},
    };
    server->m_daemon =
        MHD_start_daemon(flags, socket.port(), nullptr, nullptr, &AdminServerGlue::onRequest,
                         server.get(), MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!server->m_daemon) {
        error = "cannot start the admin listener on port " + std::to_string(socket.port());
        return nullptr;
    }
    server->m_port = socket.port();
    return server;
}

AdminServer::~AdminServer() {
    if (m_daemon) MHD_stop_daemon(m_daemon);
}

} // namespace zentravo::service
