#pragma once
// A raw-socket HTTP/1.1 client for the server tests: writes requests as given and reads
// replies by their Content-Length, so a test sees exactly what went over the wire.

#include "feed/message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zentravo::service::testing {

inline constexpr std::chrono::seconds kClientTimeout{5};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port); // 127.0.0.1
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends the bytes; false if the peer closed or reset (it may still have answered).
    bool send(const std::string& bytes);
    // Reads one reply; `head` says there is no body whatever Content-Length says.
    std::optional<HttpReply> read(bool head = false);
    // True when the server has closed the connection (reads end of stream).
    bool closedByPeer();

private:
    bool fill();

    int m_fd = -1;
    std::string m_buffer;
};

// "GET <target> HTTP/1.1" with a Host header and `extra` header lines (each ending CRLF).
std::string request(const std::string& method, const std::string& target,
                    const std::string& extra = {});

// What one GET of the message on a new connection brought: the status (0 for no reply), the
// headers and, for a 200, the message descrambled.
struct SeenMessage {
    int status = 0;
    std::map<std::string, std::string> headers;
    zentravo::feed::ParsedMessage message;

    std::string header(const std::string& name) const; // lower-case name; empty if absent
    // c1..c6 of the instrument's record run together ("000000"); empty without a message.
    std::string items(std::size_t instrument) const;
    std::string tradeLog() const; // the trade log record's text
    std::string describe() const; // for a failure message
};

SeenMessage getMessage(std::uint16_t port, const std::string& path = "/signals");

// Asks until `holds` says yes or `timeout` has passed, calling `meanwhile` between asks;
// returns the last answer either way.
SeenMessage waitForMessage(std::uint16_t port, const std::function<bool(const SeenMessage&)>& holds,
                           std::chrono::milliseconds timeout,
                           const std::function<void()>& meanwhile = {});

} // namespace zentravo::service::testing
