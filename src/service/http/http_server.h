#pragma once
// The HTTP server: GNU libmicrohttpd with a pool of epoll threads, serving whatever the
// Publisher holds through handleRequest. This class only carries requests and responses
// between the library and handleRequest; it decides nothing about them.

#include "http/traffic.h"
#include "signals/publication.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace zentravo::service {

// Idle and slow connections are closed after this; the library's default is never.
inline constexpr std::chrono::seconds kConnectionTimeout{15};
inline constexpr unsigned kMaxConnections = 4096;
// Enough for a load test or a cache's connection pool from one address, not for one
// client to take every slot.
inline constexpr unsigned kMaxConnectionsPerAddress = 256;
// How libmicrohttpd begins its line when it closes a new connection at either cap.
inline constexpr std::string_view kLibraryConnectionLimitMessage =
    "Server reached connection limit";

// A line of the HTTP library as the log gives it: a cap named as the one reached, given the
// connections open when it was.
std::string libraryMessage(std::string_view text, std::uint64_t openConnections);
inline constexpr std::string_view kDefaultListenHost = "127.0.0.1";
inline constexpr unsigned kMaxServerThreads = 256;

// A TCP socket bound to an address and listening. The service takes it before anything else
// at start, so that a start that cannot listen stops before it has changed anything;
// connections that arrive before the server runs wait in its backlog.
class ListenSocket {
public:
    // Binds `host` (an IPv4 or IPv6 address, or "localhost") and `port` (0: a free one).
    // Invalid, with the reason in `error`, when that cannot be done.
    static ListenSocket open(const std::string& host, std::uint16_t port, std::string& error);

    ListenSocket() = default;
    ~ListenSocket();
    ListenSocket(ListenSocket&& other) noexcept;
    ListenSocket& operator=(ListenSocket&& other) noexcept;

    explicit operator bool() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool ipv6() const { return m_ipv6; }
    std::uint16_t port() const { return m_port; } // the one bound, also when 0 was asked for

private:
    int m_fd = -1;
    bool m_ipv6 = false;
    std::uint16_t m_port = 0;
};

struct ServerConfig {
    std::string host = std::string(kDefaultListenHost); // an IPv4 or IPv6 address, or "localhost"
    std::uint16_t port = 0; // 0 picks a free port; see HttpServer::port()
    std::string path;       // the one path that serves the message
    unsigned threads = 1;   // 1 to kMaxServerThreads
    std::chrono::seconds connectionTimeout = kConnectionTimeout; // tests shorten it
};

class HttpServer {
public:
    // Starts serving `publisher`'s message on a socket already listening; `config`'s host and
    // port are not used. Returns null, with the reason in `error`, when the library refuses to
    // start. `publisher` must outlive the server.
    static std::unique_ptr<HttpServer> start(const ServerConfig& config, const Publisher& publisher,
                                             ListenSocket socket, std::string& error);

    // Stops accepting, closes every connection and waits for the server threads.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // Requests answered (by handleRequest; not those the library refuses on its own, such
    // as a request line it cannot read) and connections, since the start.
    const TrafficCounts& traffic() const { return m_traffic; }

private:
    friend class HttpServerGlue;
    struct Prepared;
    HttpServer(const ServerConfig& config, const Publisher& publisher);

    ServerConfig m_config;
    const Publisher& m_publisher;
    // The library's response for the current message, made once and sent to everyone.
    SharedSlot<Prepared> m_prepared;
    TrafficCounts m_traffic;
    MHD_Daemon* m_daemon = nullptr;
    std::uint16_t m_port = 0;
};

} // namespace zentravo::service
