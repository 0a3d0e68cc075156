#include "http/http_server.h"

#include "http/daemon.h"
#include "http/http.h"
#include "http/library_request.h"
#include "text/log.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zentravo::service {
namespace {

struct ListenAddress {
    sockaddr_storage storage{};
    bool ipv6 = false;
};

bool parseAddress(const std::string& host, std::uint16_t port, ListenAddress& out) {
    const std::string literal = host == "localhost" ? "127.0.0.1" : host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.ipv6 = true;
        return true;
    }
    return false;
}

} // namespace

// The library's responses for one message, each made by the first request that needs it:
// for the message, the record page and its JSON the 200, and the 304 that answers a cache
// revalidating its copy. libmicrohttpd 0.9.75
// sends no body with a 304 and gives it the Content-Length of the response's buffer, so
// the 304 is made from the message's own buffer: a 304 may only carry the length of the
// 200 it stands for (an empty response would say Content-Length: 0).
struct HttpServer::Prepared {
    explicit Prepared(const Published* m) : message(m) {}
    ~Prepared() {
        for (auto& slot : responses)
            if (MHD_Response* r = slot.load()) MHD_destroy_response(r);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    std::atomic<MHD_Response*>& slotFor(Served served, int status) {
        return responses[2 * static_cast<std::size_t>(served) +
                         (status == MHD_HTTP_NOT_MODIFIED ? 1 : 0)];
    }

    const Published* message; // kept alive by the responses' own references
    std::array<std::atomic<MHD_Response*>, 6> responses{};
};

std::string libraryMessage(std::string_view text, std::uint64_t openConnections) {
    // The library says the same of both caps; the count open tells which one it met (the
    // refused connection is not counted).
    if (text.starts_with(kLibraryConnectionLimitMessage)) {
        if (openConnections < kMaxConnections)
            return "per-address connection cap reached (" +
                   std::to_string(kMaxConnectionsPerAddress) +
                   " from one address): a new connection from that address is closed";
        return "connection cap reached (" + std::to_string(kMaxConnections) +
               " open in all): a new connection is closed";
    }
    return std::string(text);
}

// The library's callbacks, with the access the server gives them.
class HttpServerGlue {
public:
    // The library's complaints (a failed accept, a connection it drops) can come once per
    // connection under load: summarised like any repeated fault.
    static void onLibraryMessage(void* self, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        const auto open = static_cast<HttpServer*>(self)->m_traffic.totals().openConnections();
        serviceLog().fault("http library messages", LogLevel::Warn,
                           "http: " + libraryMessage(text, open));
    }

    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char*,
                                std::size_t* uploadSize, void** requestState) {
        return answerAfterHeaders(connection, *uploadSize, requestState, [&](bool withBody) {
            return answer(*static_cast<HttpServer*>(self), connection,
                          readRequest(connection, url, method, version, *requestState, withBody));
        });
    }

    static MHD_Result answer(HttpServer& server, MHD_Connection* connection,
                             const HttpRequest& request) {
        const HttpResponse reply =
            handleRequest(request, server.m_config.path, server.m_publisher.current());
        server.m_traffic.answered(reply.status);

        // A reply that carries the message depends on the message and its status alone, so
        // every such request gets the same library response: no allocation or header copy
        // per request.
        if (reply.message) {
            std::shared_ptr<HttpServer::Prepared> prepared = server.m_prepared.load();
            if (!prepared || prepared->message != reply.message.get()) {
                prepared = std::make_shared<HttpServer::Prepared>(reply.message.get());
                server.m_prepared.store(prepared); // a racing thread's twin is as good
            }
            std::atomic<MHD_Response*>& slot = prepared->slotFor(reply.served, reply.status);
            MHD_Response* response = slot.load();
            if (!response) {
                MHD_Response* made = libraryResponse(reply);
                if (!made) return MHD_NO;
                if (slot.compare_exchange_strong(response, made))
                    response = made;
                else
                    MHD_destroy_response(made); // another thread made it first
            }
            return MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        }
        return queueReply(connection, reply);
    }

    static void onConnection(void* self, MHD_Connection*, void**,
                             MHD_ConnectionNotificationCode code) {
        TrafficCounts& traffic = static_cast<HttpServer*>(self)->m_traffic;
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            traffic.connectionOpened();
        else
            traffic.connectionClosed();
    }
};

ListenSocket ListenSocket::open(const std::string& host, std::uint16_t port, std::string& error) {
    ListenAddress address;
    if (!parseAddress(host, port, address)) {
        error = "cannot listen on '" + host + "': not an IP address";
        return {};
    }
    const std::string where =
        address.ipv6 ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port);
    ListenSocket s;
    s.m_ipv6 = address.ipv6;
    s.m_fd =
        ::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.m_fd < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return {};
    }
    // As libmicrohttpd sets up its own sockets: a restart may bind while the connections of
    // the run before wait out their TIME_WAIT, and an IPv6 address is IPv6 only.
    const int on = 1;
    ::setsockopt(s.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ipv6) ::setsockopt(s.m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const socklen_t length = address.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(s.m_fd, reinterpret_cast<const sockaddr*>(&address.storage), length) != 0 ||
        ::listen(s.m_fd, SOMAXCONN) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return {};
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(s.m_fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
        s.m_port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return s;
}

ListenSocket::~ListenSocket() {
    if (m_fd >= 0) ::close(m_fd);
}

ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_ipv6(other.m_ipv6), m_port(other.m_port) {}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_ipv6 = other.m_ipv6;
        m_port = other.m_port;
    }
    return *this;
}

HttpServer::HttpServer(const ServerConfig& config, const Publisher& publisher)
    : m_config(config), m_publisher(publisher) {}

std::unique_ptr<HttpServer> HttpServer::start(const ServerConfig& config,
                                              const Publisher& publisher, ListenSocket socket,
                                              std::string& error) {
    std::unique_ptr<HttpServer> server(new HttpServer(config, publisher));
    DaemonSetup setup{.name = "the server",
                      .logger = &HttpServerGlue::onLibraryMessage,
                      .loggerContext = server.get(),
                      .onRequest = &HttpServerGlue::onRequest,
                      .requestContext = server.get(),
                      .timeout = config.connectionTimeout,
                      .connections = kMaxConnections,
                      .connectionsPerAddress = kMaxConnectionsPerAddress,
                      .extraFlags = MHD_USE_TURBO,
                      .extraOptions = {{MHD_OPTION_NOTIFY_CONNECTION,
                                        reinterpret_cast<intptr_t>(&HttpServerGlue::onConnection),
                                        server.get()}}};
    // One thread is the daemon's own polling thread; a pool of one is refused with a warning.
    if (config.threads > 1)
        setup.extraOptions.push_back({MHD_OPTION_THREAD_POOL_SIZE, config.threads, nullptr});
    server->m_daemon = startDaemon(socket, setup, error);
    if (!server->m_daemon) return nullptr;
    server->m_port = socket.port();
    return server;
}

HttpServer::~HttpServer() {
    if (m_daemon) MHD_stop_daemon(m_daemon);
}

} // namespace zentravo::service
