#pragma once
// What the service answers to an HTTP request, decided without a socket: the server glue
// hands over the request's method, path, header size, validators and whether a body follows,
// and sends back what comes out. One path serves the message, two more the track record
// page and its JSON (GET and HEAD, any query); everything else is an error. No request's
// body is ever read.

#include "signals/publication.h"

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
inline constexpr const char* kDeadFeedRetryAfter = "15";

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
    std::string_view path; // without the query string, which is ignored
    std::size_t headerBytes = 0;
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
    std::array<HttpHeader, kMaxHeaders> headers{};
    std::size_t headerCount = 0;

    void add(const char* name, const char* value) { headers[headerCount++] = {name, value}; }
    std::span<const HttpHeader> headerList() const { return {headers.data(), headerCount}; }
    // The value of a header, or empty.
    std::string_view header(std::string_view name) const;
};

// `message` may be null before the first message is built (503). A message of a dead feed
// is never served, not even as a 304 that would refresh a cache's copy: 503. A request for
// the message whose validators show the asker holds it already gets 304. The record page
// and its JSON follow the same rules, except that a dead feed's are served: they show every
// instrument stale, and the record stays worth reading.
HttpResponse handleRequest(const HttpRequest& request, std::string_view messagePath,
                           std::shared_ptr<const Published> message);

} // namespace zentravo::service
