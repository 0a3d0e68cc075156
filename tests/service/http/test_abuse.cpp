// The real server under a slowloris attack: many connections that send half a request and then
// nothing. The connection time-out is shortened so the test waits seconds, not the service's 15.
#include "http/http_server.h"
#include "http_client.h"
#include "start_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace zentravo::service;
using zentravo::service::testing::HttpConnection;
using zentravo::service::testing::request;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

constexpr const char* kPath = "/signals";
constexpr std::chrono::seconds kTimeout{2};
// An attacker with a handful of addresses, each below the per-address cap.
constexpr int kSlowClients = 1000;
constexpr int kAttackAddresses = 4; // 127.0.0.2 .. 127.0.0.5
static_assert(kSlowClients / kAttackAddresses < static_cast<int>(kMaxConnectionsPerAddress));
// How much longer than without the attack a normal request may take: held-up connections
// must cost the server nothing while they wait.
constexpr milliseconds kAllowedDelay{100};
constexpr int kNormalRequests = 5;
// The server's time-out counts whole seconds of idleness and is checked when its poll wakes.
constexpr milliseconds kTimeoutSlack{1500};
// Half a request: the request line and a header, never the blank line that ends them.
constexpr std::string_view kHalfRequest = "GET /signals HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: b\r\n";

// One end of a connection this test opens from a chosen loopback address.
class RawConnection {
public:
    RawConnection(const char* from, std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            close();
        }
    }
    ~RawConnection() { close(); }
    RawConnection(RawConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    RawConnection& operator=(RawConnection&&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(std::string_view bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Whether the server closed the connection within `wait`: it never answers half a request.
    bool closedWithin(milliseconds wait) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char c;
        return ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

// How many of `connections` the server has closed by now.
int closedCount(std::vector<RawConnection>& connections) {
    std::vector<pollfd> polls;
    for (const RawConnection& c : connections)
        polls.push_back({c.fd(), POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 0) < 0) return -1;
    return static_cast<int>(
        std::count_if(polls.begin(), polls.end(), [](const pollfd& p) { return p.revents != 0; }));
}

class SlowClients : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ends of every connection live in this process.
        rlimit files{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
        const rlim_t needed = 2 * (kSlowClients + kMaxConnectionsPerAddress) + 64;
        if (files.rlim_cur < needed) {
            ASSERT_GE(files.rlim_max, needed) << "the hard limit on open files is too low";
            files.rlim_cur = needed;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
        }
        m_publisher.publish(makePublished("v1.7v;1;2026-12-15T14:05Z;simulated;5m", 1, 0));
        ServerConfig config;
        config.path = kPath;
        config.threads = 2;
        config.connectionTimeout = kTimeout;
        std::string error;
        m_server = startServer(config, m_publisher, error);
        ASSERT_NE(m_server, nullptr) << error;
    }

    // The time a normal client from 127.0.0.1 takes for a new connection and one message.
    microseconds normalRequest() {
        const auto start = Clock::now();
        HttpConnection c(m_server->port());
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send(request("GET", kPath)));
        const auto reply = c.read();
        EXPECT_TRUE(reply);
        if (reply) {
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(reply->body, m_publisher.current()->body);
        }
        return std::chrono::duration_cast<microseconds>(Clock::now() - start);
    }

    // Opens `count` connections from `from` and sends each half a request.
    std::vector<RawConnection> openSlow(const char* from, int count) {
        std::vector<RawConnection> opened;
        for (int i = 0; i < count; ++i) {
            RawConnection c(from, m_server->port());
            EXPECT_TRUE(c.connected()) << from << " #" << i;
            EXPECT_TRUE(c.send(kHalfRequest)) << from << " #" << i;
            opened.push_back(std::move(c));
        }
        return opened;
    }

    Publisher m_publisher;
    std::unique_ptr<HttpServer> m_server;
};

} // namespace

TEST_F(SlowClients, FromManyAddressesDelayNoNormalRequestAndAreClosedAtTheTimeOut) {
    std::vector<microseconds> before;
    for (int i = 0; i < kNormalRequests; ++i)
        before.push_back(normalRequest());
    std::sort(before.begin(), before.end());
    const microseconds usual = before[before.size() / 2];

    const auto attackStart = Clock::now();
    std::vector<RawConnection> slow;
    for (int a = 0; a < kAttackAddresses; ++a) {
        const std::string from = "127.0.0." + std::to_string(2 + a);
        for (RawConnection& c : openSlow(from.c_str(), kSlowClients / kAttackAddresses))
            slow.push_back(std::move(c));
    }
    const auto attackEnd = Clock::now();
    ASSERT_EQ(slow.size(), static_cast<std::size_t>(kSlowClients));
    // Let the server take in every half request before the normal client comes.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(closedCount(slow), 0) << "every slow connection was accepted and is kept";

    for (int i = 0; i < kNormalRequests; ++i) {
        SCOPED_TRACE(i);
        const microseconds took = normalRequest();
        EXPECT_LE(took, usual + kAllowedDelay) << "usually " << usual.count() << " µs";
    }

    // Nothing is closed early: just before the first connection's time-out all are open.
    std::this_thread::sleep_until(attackStart + kTimeout - milliseconds(300));
    EXPECT_EQ(closedCount(slow), 0) << "closed before the time-out";

    // ... and everything is closed by the last one's time-out.
    const auto deadline = attackEnd + kTimeout + kTimeoutSlack;
    int closed = 0;
    while ((closed = closedCount(slow)) < kSlowClients && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(closed, kSlowClients)
        << "still open "
        << std::chrono::duration_cast<milliseconds>(Clock::now() - attackEnd).count()
        << " ms after the last half request";
    normalRequest();
}

TEST_F(SlowClients, FromOneAddressAreCappedWhileOthersAreServed) {
    std::vector<RawConnection> held = openSlow("127.0.0.6", kMaxConnectionsPerAddress);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(closedCount(held), 0) << "the cap itself is allowed";

    // One more from the same address is refused (accepted and closed at once) ...
    RawConnection extra("127.0.0.6", m_server->port());
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.closedWithin(std::chrono::seconds(1)));
    // ... while the others are untouched and everyone else is served.
    EXPECT_EQ(closedCount(held), 0);
    RawConnection other("127.0.0.7", m_server->port());
    EXPECT_FALSE(other.closedWithin(milliseconds(200)));
    normalRequest();
}
