#pragma once
// The admin listener: a libmicrohttpd daemon of its own, one thread, on an address apart from
// the public listener's, carrying requests to handleAdminRequest and its answers back.

#include "http/admin.h"
#include "http/http_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace zentravo::service {

// A scraper or two and a health check: a few connections are plenty, and a client that
// opens more cannot crowd the public listener's descriptors.
inline constexpr unsigned kMaxAdminConnections = 32;
inline constexpr unsigned kMaxAdminConnectionsPerAddress = 8;

class AdminServer {
public:
    using Snapshot = std::function<MetricsSnapshot()>;

    // Serves /metrics and /health on `socket` (ListenSocket::open), each answer from a
    // snapshot taken by `snapshot` on the listener's thread. Null, with the reason in
    // `error`, when the library refuses to start.
    static std::unique_ptr<AdminServer> start(ListenSocket socket, Snapshot snapshot,
                                              std::string& error,
                                              std::chrono::seconds timeout = kConnectionTimeout);

    // Stops accepting, closes every connection and waits for the listener's thread.
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    friend class AdminServerGlue;
    explicit AdminServer(Snapshot snapshot) : m_snapshot(std::move(snapshot)) {}

    Snapshot m_snapshot;
    MHD_Daemon* m_daemon = nullptr;
    std::uint16_t m_port = 0;
};

} // namespace zentravo::service
