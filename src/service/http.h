#pragma once
// What the service answers to an HTTP request, decided without a socket: the server glue
// hands over the request's method, path and header size and sends back what comes out.
// One path serves the message (GET and HEAD, any query); everything else is an error.

#include "publication.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace zentravo::service {

// Requests whose header fields (names, values and their separators) exceed this get 431.
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr const char* kMessageContentType = "text/plain; charset=us-ascii";
inline constexpr const char* kAllowedMethods = "GET, HEAD";
// Boards must never reuse a message; what a shared cache in front of the service may do is
// decided here too.
inline constexpr const char* kMessageCacheControl = "no-store";

struct HttpRequest {
    std::string_view method;
    std::string_view path; // without the query string, which is ignored
    std::size_t headerBytes = 0;
};

struct HttpHeader {
    // Zero-terminated: they point at constants or into the Published they came from.
    const char* name = nullptr;
    const char* value = nullptr;
};

struct HttpResponse {
    static constexpr std::size_t kMaxHeaders = 6;

    int status = 500;
    std::string_view body; // for HEAD the server sends the headers of this body only
    std::shared_ptr<const Published> message; // keeps body alive when it is the message
    std::array<HttpHeader, kMaxHeaders> headers{};
    std::size_t headerCount = 0;

    void add(const char* name, const char* value) { headers[headerCount++] = {name, value}; }
    std::span<const HttpHeader> headerList() const { return {headers.data(), headerCount}; }
    // The value of a header, or empty.
    std::string_view header(std::string_view name) const;
};

// `message` may be null before the first message is built (503).
HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message);

} // namespace zentravo::service
