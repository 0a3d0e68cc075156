/*
 * Plays the client side of HTTP/1.1 over a loopback TCP socket and, on top of that, asks a server
 * repeatedly until its message meets a condition. A connection gathers received bytes in one
 * buffer: fill() appends what arrives, read() cuts one reply off the front, and the rest stays for
 * the next read(). getMessage() opens a new connection for each ask and descrambles and parses the
 * body only for status 200. waitForMessage() repeats that ask, handing each result to the caller's
 * test.
 */
#include "http_client.h"

#include "feed/scramble.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace zentravo::service::testing {

HttpConnection::HttpConnection(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // Marks the connection as failed for connected(), and keeps the destructor from closing
        // the same descriptor number twice.
        m_fd = -1;
    }
}

HttpConnection::~HttpConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

bool HttpConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, so each pass goes on from `sent`.
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Each call waits up to kClientTimeout, so the limit applies to one silence, not to a whole reply.
// Timeout, error and end of stream all give false.
bool HttpConnection::fill() {
    pollfd p{m_fd, POLLIN, 0};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kClientTimeout);
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpReply> HttpConnection::read(bool head) {
    std::size_t end;
    // Searching the whole buffer again after each chunk finds a blank line even when it was split
    // between two receives.
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return std::nullopt;
    HttpReply reply;
    const std::string top = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);

    std::size_t lineEnd = top.find("\r\n");
    const std::string statusLine = top.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters: the status code starts at offset 9 and is 3 long.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.")) return std::nullopt;
    reply.status = std::stoi(statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = top.find("\r\n", start);
        // The last header line has no CRLF, because `top` was cut just before it; npos then takes
        // the rest and ends the loop.
        const std::string line =
            top.substr(start, lineEnd == std::string::npos ? lineEnd : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[name] = value;
    }
    // Without a Content-Length the body is empty, and any bytes after the headers stay buffered.
    std::size_t length = 0;
    if (const auto it = reply.headers.find("content-length"); it != reply.headers.end() && !head)
        length = std::stoul(it->second);
    while (m_buffer.size() < length)
        if (!fill()) return std::nullopt;
    reply.body = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    return reply;
}

bool HttpConnection::closedByPeer() {
    if (!m_buffer.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kClientTimeout);
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    // MSG_PEEK leaves an arriving byte in the socket for a later read(). End of stream (0) and a
    // reset (-1) both count as closed.
    return ::recv(m_fd, &c, 1, MSG_PEEK) <= 0;
}

std::string request(const std::string& method, const std::string& target,
                    const std::string& extra) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: TC\r\n" + extra +
           "\r\n";
}

std::string SeenMessage::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string SeenMessage::items(std::size_t instrument) const {
    if (instrument >= message.records.size()) return {};
    const zentravo::feed::FeedRecord& r = message.records[instrument];
    return r.c1 + r.c2 + r.c3 + r.c4 + r.c5 + r.c6;
}

std::string SeenMessage::tradeLog() const {
    return message.records.empty() ? std::string() : message.records.back().c1;
}

std::string SeenMessage::describe() const {
    std::string text = "status " + std::to_string(status);
    // `r` must be a reference: its distance from the first record is the index items() needs.
    for (const auto& r : message.records)
        text += "; " + r.symbol + " " +
                (r.symbol == "trade_log" ? r.c1 : items(&r - &message.records[0]));
    return text;
}

SeenMessage getMessage(std::uint16_t port, const std::string& path) {
    SeenMessage seen;
    HttpConnection c(port);
    if (!c.connected() || !c.send(request("GET", path))) return seen;
    auto reply = c.read();
    if (!reply) return seen;
    seen.status = reply->status;
    seen.headers = std::move(reply->headers);
    if (seen.status == 200)
        seen.message = zentravo::feed::parseMessage(zentravo::feed::Descramble(reply->body));
    return seen;
}

SeenMessage waitForMessage(std::uint16_t port, const std::function<bool(const SeenMessage&)>& holds,
                           std::chrono::milliseconds timeout,
                           const std::function<void()>& meanwhile) {
    constexpr std::chrono::milliseconds kAskEvery{20};
    const auto until = std::chrono::steady_clock::now() + timeout;
    SeenMessage seen = getMessage(port);
    // The answer is tested before the clock, so even a zero timeout gets one ask, and a last
    // answer that holds is returned although time has run out.
    while (!holds(seen) && std::chrono::steady_clock::now() < until) {
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(kAskEvery);
        seen = getMessage(port);
    }
    return seen;
}

} // namespace zentravo::service::testing
