/*
 * Answers a request for the message through a chain of checks, where the first one that fails
 * picks the error status. A request that passes them all gets the published message with a 200.
 * Responses carry pointers and views instead of copies: errors point at the constants below, the
 * 200 at the Published object it shares ownership of.
 */
#include "http.h"

#include <strings.h>

namespace zentravo::service {
namespace {

// Error bodies: static, so a response may point at them for as long as it likes.
constexpr const char* kNotFound = "Not found\n";
constexpr const char* kNotAllowed = "Method not allowed\n";
constexpr const char* kTooLarge = "Request header fields too large\n";
constexpr const char* kNotReady = "No message yet\n";
// Seconds a client should wait before asking again when no message is ready.
constexpr const char* kRetryAfterSeconds = "1";

HttpResponse error(int status, const char* body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.add("Content-Type", kMessageContentType);
    r.add("Cache-Control", kMessageCacheControl);
    return r;
}

} // namespace

std::string_view HttpResponse::header(std::string_view name) const {
    // Comparing lengths first keeps strncasecmp from accepting a mere prefix, and means `name`
    // needs no terminating zero.
    for (const HttpHeader& h : headerList())
        if (name.size() == std::char_traits<char>::length(h.name) &&
            ::strncasecmp(h.name, name.data(), name.size()) == 0)
            return h.value;
    return {};
}

HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message) {
    // The order decides between statuses: a POST to an unknown path gets 404, not 405.
    if (request.headerBytes > kMaxHeaderBytes) return error(431, kTooLarge);
    if (request.path != messagePath) return error(404, kNotFound);
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = error(405, kNotAllowed);
        r.add("Allow", kAllowedMethods);
        return r;
    }
    if (!message) {
        HttpResponse r = error(503, kNotReady);
        r.add("Retry-After", kRetryAfterSeconds);
        return r;
    }

    HttpResponse r;
    r.status = 200;
    r.body = message->body;
    r.add("Content-Type", kMessageContentType);
    r.add("Cache-Control", kMessageCacheControl);
    r.add("ETag", message->etag.c_str());
    r.add("Last-Modified", message->lastModified.c_str());
    // Moved last, since the lines above still read `message`. The object itself stays put, so the
    // pointers taken from it hold.
    r.message = std::move(message);
    return r;
}

} // namespace zentravo::service
