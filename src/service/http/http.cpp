#include "http/http.h"

#include "text/parsing.h"
#include "text/utc_time.h"

#include <strings.h>

namespace zentravo::service {
namespace {

// Error bodies: static, so a response may point at them for as long as it likes.
constexpr const char* kNotFound = "Not found\n";
constexpr const char* kNotAllowed = "Method not allowed\n";
constexpr const char* kTooLarge = "Request header fields too large\n";
constexpr const char* kNotReady = "No message yet\n";
constexpr const char* kFeedDead = "No new prices: every instrument is stale\n";
constexpr const char* kBodyRefused = "A request for the message carries no body\n";
// Seconds a client should wait before asking again when no message is ready.
constexpr const char* kRetryAfterSeconds = "1";

HttpResponse error(int status, const char* body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.add("Content-Type", kMessageContentType);
    r.add("Cache-Control", kErrorCacheControl);
    return r;
}

// If-None-Match compares weakly: W/"x" matches "x". A list that does not parse counts as no
// match, which costs the asker a full reply and nothing else.
bool listsTag(std::string_view field, std::string_view etag) {
    field = trimmed(field);
    if (field == "*") return true;
    while (true) {
        const auto start = field.find_first_not_of(" \t,");
        if (start == std::string_view::npos) return false;
        field.remove_prefix(start);
        if (field.starts_with("W/")) field.remove_prefix(2);
        if (!field.starts_with('"')) return false;
        const auto close = field.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (field.substr(0, close + 1) == etag) return true;
        field.remove_prefix(close + 1);
    }
}

bool holdsMessage(const HttpRequest& request, std::int64_t builtAt, std::string_view etag) {
    // A cache that holds the message holds its tag too, and sends If-None-Match, which
    // outranks If-Modified-Since.
    if (!request.ifNoneMatch.empty()) return listsTag(request.ifNoneMatch, etag);
    if (request.ifModifiedSince.empty()) return false;
    // Dates count whole seconds, and one second can see several messages (bars of a tick
    // stream closing together, a fast replay): a copy dated the very second this message was
    // built may be an older one. Only a later date proves the asker has this one.
    const auto since = parseHttpDate(request.ifModifiedSince);
    return since && builtAt < *since;
}

// The record page or its JSON, built with `message`.
HttpResponse record(const HttpRequest& request, Served served,
                    std::shared_ptr<const Published> message) {
    const PublishedBody& body = served == Served::Page ? message->page : message->json;
    if (body.body.empty()) return error(404, kNotFound);
    HttpResponse r;
    r.served = served;
    r.body = body.body;
    r.add("Cache-Control", kMessageCacheControl);
    r.add("ETag", body.etag.c_str());
    if (holdsMessage(request, body.builtAt, body.etag)) {
        r.status = 304;
    } else {
        r.status = 200;
        r.add("Content-Type", served == Served::Page ? kPageContentType : kJsonContentType);
        r.add("Last-Modified", body.lastModified.c_str());
    }
    r.add("Content-Security-Policy", kPageSecurityPolicy);
    r.add("X-Content-Type-Options", kNoSniff);
    r.add("Referrer-Policy", kNoReferrer);
    r.message = std::move(message);
    return r;
}

HttpResponse answer(const HttpRequest& request, std::string_view messagePath,
                    std::shared_ptr<const Published> message) {
    if (request.headerBytes > kMaxHeaderBytes) return error(431, kTooLarge);
    const bool get = request.method == "GET" || request.method == "HEAD";
    // Reading a body would let one client hold a connection for as long as it trickles one.
    if (get && request.announcesBody) return error(413, kBodyRefused);
    const bool page = request.path == kRecordPagePath;
    const bool json = request.path == kRecordJsonPath;
    if (request.path != messagePath && !page && !json) return error(404, kNotFound);
    if (!get) {
        HttpResponse r = error(405, kNotAllowed);
        r.add("Allow", kAllowedMethods);
        return r;
    }
    if (!message) {
        HttpResponse r = error(503, kNotReady);
        r.add("Retry-After", kRetryAfterSeconds);
        return r;
    }
    if (page || json) return record(request, page ? Served::Page : Served::Json, message);
    if (message->feedDead) {
        HttpResponse r = error(503, kFeedDead);
        r.add("Retry-After", kDeadFeedRetryAfter);
        return r;
    }

    HttpResponse r;
    r.body = message->body;
    if (holdsMessage(request, message->builtAt, message->etag)) {
        // Only what a cache needs to refresh its copy; Date comes from the server.
        r.status = 304;
        r.add("Cache-Control", kMessageCacheControl);
        r.add("ETag", message->etag.c_str());
        r.message = std::move(message);
        return r;
    }
    r.status = 200;
    r.add("Content-Type", kMessageContentType);
    r.add("Cache-Control", kMessageCacheControl);
    r.add("ETag", message->etag.c_str());
    r.add("Last-Modified", message->lastModified.c_str());
    r.message = std::move(message);
    return r;
}

} // namespace

std::string_view HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headerList())
        if (name.size() == std::char_traits<char>::length(h.name) &&
            ::strncasecmp(h.name, name.data(), name.size()) == 0)
            return h.value;
    return {};
}

HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message) {
    HttpResponse r = answer(request, messagePath, std::move(message));
    // The body that follows is never read, so nothing else can follow on this connection.
    if (request.announcesBody) r.add("Connection", "close");
    return r;
}

} // namespace zentravo::service
