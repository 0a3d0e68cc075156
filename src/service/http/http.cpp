#include "http/http.h"

#include "text/parsing.h"
#include "text/utc_time.h"

#include <strings.h>

#include <algorithm>

namespace zentravo::service {
namespace {

// Error bodies: static, so a response may point at them for as long as it likes.
constexpr const char* kNotFound = "Not found\n";
constexpr const char* kNotAllowed = "Method not allowed\n";
constexpr const char* kNotImplemented = "Method not implemented\n";
constexpr const char* kTooLarge = "Request header fields too large\n";
constexpr const char* kTargetTooLong = "Request target too long\n";
constexpr const char* kBadTarget = "Request target malformed\n";
constexpr const char* kBadHost = "An HTTP/1.1 request names its host in one Host field\n";
constexpr const char* kLengthUnknown =
    "Request length unknown: Content-Length fields disagree, or chunked is not the last "
    "transfer coding\n";
constexpr const char* kNotReady = "No message yet\n";
constexpr const char* kFeedDead = "No new prices: every instrument is stale\n";
constexpr const char* kBodyRefused = "A request here carries no body\n";
// Seconds a client should wait before asking again when no message is ready.
constexpr const char* kRetryAfterSeconds = "1";
// Only HTTP/1.0 may leave out the Host field.
constexpr std::string_view kHttp10 = "HTTP/1.0";
constexpr std::string_view kRoot = "/";

// The methods HTTP defines. Method names are case-sensitive: "get" is none of them, and
// gets 501 like any method nobody here knows; a known one other than GET and HEAD gets 405.
constexpr std::array<std::string_view, 9> kKnownMethods{
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// An error answer: `body` is a constant; nobody keeps it.
HttpResponse errorResponse(int status, const char* body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.add("Content-Type", kMessageContentType);
    r.add("Cache-Control", kErrorCacheControl);
    return r;
}

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, what a URI leaves unreserved and its sub-delimiters, and `more`.
bool uriCharacter(char c, std::string_view more) {
    return isAlnum(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos ||
           more.find(c) != std::string_view::npos;
}

// Every '%' starts two hex digits.
bool percentEncodingsComplete(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    return true;
}

// A host, a registered name or an IP literal, with an optional port; empty is allowed.
bool validHost(std::string_view host) {
    return std::all_of(host.begin(), host.end(), [](char c) { return uriCharacter(c, "%:[]"); }) &&
           percentEncodingsComplete(host);
}

bool hostProblem(const HttpRequest& request) {
    if (request.hostFields > 1) return true;
    if (request.hostFields == 0) return request.version != kHttp10;
    return !validHost(request.host);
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
    if (body.body.empty()) return errorResponse(404, kNotFound);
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
    if (auto refused = checkRequest(request, {messagePath, kRecordPagePath, kRecordJsonPath}))
        return std::move(*refused);
    const bool page = request.path == kRecordPagePath;
    const bool json = request.path == kRecordJsonPath;
    if (!message) {
        HttpResponse r = errorResponse(503, kNotReady);
        r.add("Retry-After", kRetryAfterSeconds);
        return r;
    }
    if (page || json) return record(request, page ? Served::Page : Served::Json, message);
    if (message->feedDead) {
        HttpResponse r = errorResponse(503, kFeedDead);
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

std::string_view originPath(std::string_view path) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (path.size() < scheme.size() ||
            ::strncasecmp(path.data(), scheme.data(), scheme.size()) != 0)
            continue;
        const std::string_view rest = path.substr(scheme.size());
        const auto slash = rest.find('/');
        // "http://host" alone asks for the root.
        return slash == std::string_view::npos ? kRoot : rest.substr(slash);
    }
    return path;
}

bool wellFormedTarget(std::string_view target) {
    // The characters of a path and a query, of an absolute URI's authority, and "*".
    return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return uriCharacter(c, ":@/?%[]");
    }) && percentEncodingsComplete(target);
}

std::optional<HttpResponse> checkRequest(const HttpRequest& request,
                                         std::initializer_list<std::string_view> paths) {
    if (request.targetBytes > kMaxTargetBytes) return errorResponse(414, kTargetTooLong);
    if (request.headerBytes > kMaxHeaderBytes) return errorResponse(431, kTooLarge);
    if (request.lengthUnknown) return errorResponse(400, kLengthUnknown);
    if (request.targetMalformed) return errorResponse(400, kBadTarget);
    if (hostProblem(request)) return errorResponse(400, kBadHost);
    if (std::find(kKnownMethods.begin(), kKnownMethods.end(), request.method) ==
        kKnownMethods.end())
        return errorResponse(501, kNotImplemented);
    const bool get = request.method == "GET" || request.method == "HEAD";
    // Reading a body would let one client hold a connection for as long as it trickles one.
    if (get && request.announcesBody) return errorResponse(413, kBodyRefused);
    if (std::find(paths.begin(), paths.end(), request.path) == paths.end())
        return errorResponse(404, kNotFound);
    if (!get) {
        HttpResponse r = errorResponse(405, kNotAllowed);
        r.add("Allow", kAllowedMethods);
        return r;
    }
    return std::nullopt;
}

HttpResponse finished(const HttpRequest& request, HttpResponse response) {
    if (request.announcesBody || request.lengthUnknown) response.add("Connection", "close");
    return response;
}

std::string_view HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headerList())
        if (name.size() == std::char_traits<char>::length(h.name) &&
            ::strncasecmp(h.name, name.data(), name.size()) == 0)
            return h.value;
    return {};
}

HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message) {
    return finished(request, answer(request, messagePath, std::move(message)));
}

} // namespace zentravo::service
