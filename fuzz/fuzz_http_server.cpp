// The bytes of one connection, as any client on the internet may send them, to the real server
// on loopback. The server must answer with a well-formed reply of its own or close, never hang
// on a closed request or crash, and must go on serving the message to the next client.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace zentravo::service;

namespace {

constexpr const char* kPath = "/signals";
constexpr const char* kPlainMessage = "v1.7v;1;2026-12-15T14:05Z;simulated;5m";
// The server answers at once or not at all: a client that heard nothing for this long after
// its last byte gives up and resets the connection. libmicrohttpd 0.9.75 keeps about one in
// five half-closed connections open until the connection time-out instead of closing at the
// client's end of stream, so waiting for the close would cost seconds per input.
constexpr int kQuietMs = 20;
// A normal request must be answered within this.
constexpr int kReplyWaitMs = 4000;
constexpr std::chrono::seconds kServerTimeout{2};
// How often a normal client checks that the service still serves the message.
constexpr unsigned kHealthCheckEvery = 64;

struct Served {
    Publisher publisher;
    std::unique_ptr<HttpServer> server;
    std::string body;

    Served() {
        publisher.publish(makePublished(kPlainMessage, 1, 1797343500));
        body = publisher.current()->body;
        ServerConfig config;
        config.path = kPath;
        config.threads = 2;
        config.connectionTimeout = kServerTimeout;
        std::string error;
        ListenSocket socket = ListenSocket::open(config.host, config.port, error);
        if (socket) server = HttpServer::start(config, publisher, std::move(socket), error);
        if (!server) {
            std::fprintf(stderr, "cannot start the server: %s\n", error.c_str());
            std::abort();
        }
    }
};

// libFuzzer's time-out alarm interrupts system calls; they are started again.
int waitFor(pollfd& p, int timeoutMs) {
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n;
}

ssize_t receive(int fd, char* buffer, std::size_t size) {
    ssize_t n;
    while ((n = ::recv(fd, buffer, size, 0)) < 0 && errno == EINTR) {
    }
    return n;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && fd >= 0 && errno == EINTR) {
        // The connection goes on being made; it is there once the socket is writable.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = waitFor(p, kReplyWaitMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        std::perror("connect");
        std::abort();
    }
    return fd;
}

// Closes with a reset, so neither side keeps the connection in TIME_WAIT or waits for it.
void reset(int fd) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// Sends `bytes` and ends the sending side; returns what the server sent until it closed or
// fell quiet for `quietMs`, or until `enough` says the reply is complete.
template <class Enough>
std::string exchange(std::uint16_t port, std::string_view bytes, int quietMs, Enough enough) {
    const int fd = connectTo(port);
    std::string received;
    char chunk[16384];
    std::size_t sent = 0;
    bool closed = false;
    // Read while sending: a server that answers early must not block a large send.
    while (sent < bytes.size() && !closed) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (waitFor(p, quietMs) <= 0) break;
        if (p.revents & POLLIN) {
            const ssize_t n = receive(fd, chunk, sizeof chunk);
            if (n <= 0)
                closed = true;
            else
                received.append(chunk, static_cast<std::size_t>(n));
        }
        if (!closed && (p.revents & POLLOUT)) {
            const ssize_t n =
                ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) closed = true;
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if (p.revents & (POLLERR | POLLHUP)) closed = true;
    }
    ::shutdown(fd, SHUT_WR);
    while (!closed && !enough(received)) {
        pollfd p{fd, POLLIN, 0};
        if (waitFor(p, quietMs) <= 0) break;
        const ssize_t n = receive(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    reset(fd);
    return received;
}

// Whatever the server sent starts with a whole reply head of a status it may send. A request
// that asks to be told to go on (Expect: 100-continue) may hear "100 Continue" first; the
// answer after it is held to the same rules, and a connection the client closed may end there.
void checkReply(std::string_view bytes) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    while (bytes.starts_with(kContinue))
        bytes.remove_prefix(kContinue.size());
    if (bytes.empty()) return; // closed without an answer: allowed for garbage
    if (!bytes.starts_with("HTTP/1.1 ") && !bytes.starts_with("HTTP/1.0 ")) std::abort();
    const int status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    if (status < 200 || status > 599) std::abort();
    if (bytes.find("\r\n\r\n") == std::string_view::npos) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Served served;
    static unsigned inputs = 0;
    const std::uint16_t port = served.server->port();
    checkReply(exchange(port, {reinterpret_cast<const char*>(data), size}, kQuietMs,
                        [](const std::string&) { return false; }));

    if (++inputs % kHealthCheckEvery == 0) {
        const std::string whole = "\r\n\r\n" + served.body;
        const std::string reply =
            exchange(port, "GET /signals HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kReplyWaitMs,
                     [&](const std::string& r) { return r.ends_with(whole); });
        if (!reply.starts_with("HTTP/1.1 200 ") || !reply.ends_with(whole)) {
            std::fprintf(stderr, "the service no longer serves the message: '%s'\n", reply.c_str());
            std::abort();
        }
    }
    return 0;
}
