#pragma once
// What the service's listeners answer to an HTTP request, decided without a socket: the
// server glue hands over what the request line and the header fields say, and sends back
// what comes out. Both listeners refuse the same requests with the same answers
// (checkRequest); the public one serves the message on one path and the track record page
// and its JSON on two more (GET and HEAD, any query). No request's body is ever read.

#include "feed/update_period.h"
#include "signals/publication.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentravo::service {

// Requests whose header fields (names, values and their separators) exceed this get 431.
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
// Requests whose target (as sent, absolute form and query included) exceeds this get 414.
// Above the 8000 octets of request line that every HTTP recipient should take.
inline constexpr std::size_t kMaxTargetBytes = 8 * 1024;
inline constexpr const char* kMessageContentType = "text/plain; charset=us-ascii";
inline constexpr const char* kAllowedMethods = "GET, HEAD";
// Every board gets the same message, so shared caches (an nginx or a CDN in front of the
// service) may hand one out for a second (s-maxage), while anything else must ask again
// before each reuse (max-age=0). "no-cache" would say that to shared caches too: they would
// ask the service on every request, and nginx does not store such a reply at all.
// Past its second a cache may go on serving the message for 30 s while it fetches the next
// one or while the service cannot be reached, so a restart goes unnoticed; after that its
// requests fail, and boards show that their feed has stopped instead of a frozen message.
inline constexpr const char* kMessageCacheControl =
    "max-age=0, s-maxage=1, stale-while-revalidate=30, stale-if-error=30";
// Errors are nobody's to keep: a stored 503 would hide the first message.
inline constexpr const char* kErrorCacheControl = "no-store";
// When to ask again about a dead feed: a board's update period. Prices may come back at any
// moment; asking more often would not bring them sooner.
inline constexpr const char* kDeadFeedRetryAfter = feed::kUpdatePeriodText.data();

// The track record, beside the message on the same listener: for people and for scripts.
inline constexpr std::string_view kRecordPagePath = "/";
inline constexpr std::string_view kRecordJsonPath = "/record.json";
inline constexpr const char* kPageContentType = "text/html; charset=utf-8";
inline constexpr const char* kJsonContentType = "application/json";
// The page runs no script and loads nothing from anywhere: its styles are in it and its
// chart is SVG in it. Nor may it be framed, or send its address on when a link is followed.
inline constexpr const char* kPageSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
inline constexpr const char* kNoSniff = "nosniff";
inline constexpr const char* kNoReferrer = "no-referrer";

// Which of the bodies built with a message a response carries.
enum class Served { Message, Page, Json };

struct HttpRequest {
    std::string_view method;
    std::string_view path;        // without the query string, which is ignored; see originPath
    std::string_view version;     // "HTTP/1.1", "HTTP/1.0"
    std::size_t targetBytes = 0;  // the request target as sent
    bool targetMalformed = false; // it holds bytes no request target may hold
    std::size_t headerBytes = 0;
    std::size_t hostFields = 0;
    std::string_view host; // the first Host field's value
    // Where the request ends is unknown: Content-Length fields that disagree, or a
    // Transfer-Encoding whose last coding is not chunked. The answer closes the connection.
    bool lengthUnknown = false;
    // The validators a cache sends when it asks whether its copy is still current; empty
    // when absent. Only the first field of each name is looked at.
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    // Content-Length above 0, or Transfer-Encoding: a body follows the header. It is never
    // read: such a request is answered at once and its connection closed.
    bool announcesBody = false;
};

struct HttpHeader {
    // Zero-terminated: they point at constants or into the Published they came from.
    const char* name = nullptr;
    const char* value = nullptr;
};

struct HttpResponse {
    static constexpr std::size_t kMaxHeaders = 8;

    int status = 500;
    Served served = Served::Message; // which body of `message`, when there is one
    // For HEAD and 304 the server sends the headers of this body only: a 304 carries the
    // message so that its Content-Length is the one of the 200 it stands for.
    std::string_view body;
    std::shared_ptr<const Published> message; // keeps body alive when it is the message
    // A body made for this answer alone (the admin listener's); when set, it is the body.
    std::string text;
    std::array<HttpHeader, kMaxHeaders> headers{};
    std::size_t headerCount = 0;

    void add(const char* name, const char* value) { headers[headerCount++] = {name, value}; }
    std::span<const HttpHeader> headerList() const { return {headers.data(), headerCount}; }
    // The value of a header, or empty.
    std::string_view header(std::string_view name) const;
    std::string_view content() const { return text.empty() ? body : std::string_view(text); }
};

// The path of a request target in absolute form ("http://host/signals"): its host stands in
// for the Host field, and the path is served as if asked for alone. Other paths as they are.
std::string_view originPath(std::string_view path);

// False when the bytes of a request target as sent are not all ones a target may hold.
bool wellFormedTarget(std::string_view target);

// The answer every listener gives a request before looking at what its path holds: a target
// or header fields too large (414, 431), a request malformed (400: an HTTP/1.1 request without
// exactly one valid Host, a length that cannot be known, a malformed target), a method no listener
// knows (501), a body announced (413), a path that is not one of `paths` (404), or a method
// other than GET and HEAD (405). Null for a GET or HEAD of one of `paths`.
std::optional<HttpResponse> checkRequest(const HttpRequest& request,
                                         std::initializer_list<std::string_view> paths);

// Marks `response` for closing its connection when nothing can follow `request` on it: a
// body it announced is never read, and the end of one whose length is unknown is unknown.
HttpResponse finished(const HttpRequest& request, HttpResponse response);

// `message` may be null before the first message is built (503). A message of a dead feed
// is never served, not even as a 304 that would refresh a cache's copy: 503. A request for
// the message whose validators show the asker holds it already gets 304. The record page
// and its JSON follow the same rules, except that a dead feed's are served: they show every
// instrument stale, and the record stays worth reading.
HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message);

} // namespace zentravo::service
