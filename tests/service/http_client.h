#pragma once
// A raw-socket HTTP/1.1 client for the server tests: writes requests as given and reads
// replies by their Content-Length, so a test sees exactly what went over the wire.

#include <chrono>
#include <cstdint>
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

} // namespace zentravo::service::testing
