/*
 * Checks how a request becomes an answer without opening a socket: tests fill an HttpRequest by
 * hand, pass it to handleRequest with the served path and a message, and look at the status, the
 * headers and the message the answer holds. plain() gives a request that would be served, and
 * table rows then alter it. message() supplies one shared message, so answers can be compared with
 * it by pointer. Rules common to both listeners also run through handleAdminRequest, while the
 * date, target and publishing helpers are called directly.
 */
#include "http/admin.h"
#include "http/http.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zentravo::service;

namespace {

constexpr std::string_view kPath = "/signals";
constexpr std::int64_t kBuiltAt = 1797343500; // Tue, 15 Dec 2026 14:05:00 GMT

// Built on the first call and kept, so later calls return the same object. Comparing r.message by
// pointer depends on this: a second makePublished would give an equal message at another address.
std::shared_ptr<const Published> message() {
    static const auto m = makePublished("v1.7v;1;2026-12-15T14:05Z;simulated;5m", 1, kBuiltAt);
    return m;
}

// An HTTP/1.1 request without validators.
HttpRequest plain(std::string_view method, std::string_view path, std::size_t headerBytes = 100) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.version = "HTTP/1.1";
    r.targetBytes = path.size();
    // A stated size, not one measured from the fields, so a test can stand exactly at the limit
    // without building a header that long.
    r.headerBytes = headerBytes;
    r.hostFields = 1;
    r.host = "127.0.0.1:8715";
    return r;
}

} // namespace

// Rows that break two rules fix the order of the checks: header size first (431 even on /x), then
// a method HTTP does not define (501 even on /other), then the path (404 for a POST to /other),
// and last whether the method is allowed there (405).
TEST(HandleRequest, AnswersByPathMethodAndHeaderSize) {
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view path;
        std::size_t headerBytes;
        int status;
        const char* allow; // expected Allow header, or null for none
    };
    const Case cases[] = {
        {"get", "GET", kPath, 120, 200, nullptr},
        {"head", "HEAD", kPath, 120, 200, nullptr},
        {"headers-at-limit", "GET", kPath, kMaxHeaderBytes, 200, nullptr},
        {"headers-over-limit", "GET", kPath, kMaxHeaderBytes + 1, 431, nullptr},
        {"headers-over-limit-elsewhere", "GET", "/x", kMaxHeaderBytes + 1, 431, nullptr},
        {"other-path", "GET", "/other", 120, 404, nullptr},
        {"root", "GET", "/", 120, 404, nullptr},
        {"trailing-slash", "GET", "/signals/", 120, 404, nullptr},
        {"path-case", "GET", "/SIGNALS", 120, 404, nullptr},
        {"prefix", "GET", "/signalsx", 120, 404, nullptr},
        {"post", "POST", kPath, 120, 405, "GET, HEAD"},
        {"put", "PUT", kPath, 120, 405, "GET, HEAD"},
        {"delete", "DELETE", kPath, 120, 405, "GET, HEAD"},
        {"options", "OPTIONS", kPath, 120, 405, "GET, HEAD"},
        // Methods are case-sensitive: this is none that HTTP defines.
        {"method-case", "get", kPath, 120, 501, nullptr},
        {"unknown-method", "BREW", kPath, 120, 501, nullptr},
        {"unknown-method-elsewhere", "BREW", "/other", 120, 501, nullptr},
        {"post-elsewhere", "POST", "/other", 120, 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r =
            handleRequest(plain(c.method, c.path, c.headerBytes), kPath, message());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=us-ascii");
        // Shared caches may keep the message a second; nobody keeps an error.
        EXPECT_EQ(r.header("Cache-Control"), c.status == 200 ? kMessageCacheControl : "no-store");
        // A field that is not set comes back empty. The null must be caught here, because a
        // string_view cannot be built from a null pointer.
        EXPECT_EQ(r.header("Allow"), c.allow ? std::string_view(c.allow) : std::string_view());
        if (c.status == 200) {
            EXPECT_EQ(r.body, message()->body);
            EXPECT_EQ(r.message, message()) << "the reply must hold the message it points into";
            EXPECT_EQ(r.header("ETag"), message()->etag);
            EXPECT_EQ(r.header("Last-Modified"), "Tue, 15 Dec 2026 14:05:00 GMT");
        } else {
            EXPECT_FALSE(r.body.empty());
            EXPECT_EQ(r.header("ETag"), "");
        }
    }
}

TEST(HandleRequest, HeadCarriesTheHeadersOfGet) {
    const HttpResponse get = handleRequest(plain("GET", kPath), kPath, message());
    const HttpResponse head = handleRequest(plain("HEAD", kPath), kPath, message());
    // Must hold before the loop, which indexes both arrays up to this count. Headers are compared
    // pairwise, so their order must agree too.
    ASSERT_EQ(get.headerCount, head.headerCount);
    for (std::size_t i = 0; i < get.headerCount; ++i) {
        EXPECT_STREQ(get.headers[i].name, head.headers[i].name);
        EXPECT_STREQ(get.headers[i].value, head.headers[i].value);
    }
    // The server sends no body for HEAD, but Content-Length is the body's.
    EXPECT_EQ(head.body.size(), get.body.size());
}

// If-None-Match decides alone when it is sent: the date in tag-outranks-date would give a 304 by
// itself, but next to a tag that does not match the answer is 200.
TEST(HandleRequest, AnswersACacheHoldingTheMessageWith304) {
    const std::string tag = message()->etag;
    const std::string other = "\"0123456789abcdef\"";
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view path;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
        int status;
    };
    // A weak tag matches its strong form and spaces around a tag do not matter, but the quotes do:
    // substr(1, size - 2) drops both, size - 1 the closing one, and neither result matches. In
    // junk-before-tag the list already fails at its first element, so the good tag behind it must
    // not count. A date that cannot be read is ignored.
    const Case cases[] = {
        {"no-validators", "GET", kPath, "", "", 200},
        {"tag", "GET", kPath, tag, "", 304},
        {"tag-head", "HEAD", kPath, tag, "", 304},
        {"weak-tag", "GET", kPath, "W/" + tag, "", 304},
        {"tag-in-list", "GET", kPath, other + ", " + tag, "", 304},
        {"tag-in-list-tight", "GET", kPath, other + "," + tag, "", 304},
        {"tag-padded", "GET", kPath, "  " + tag + " ", "", 304},
        {"any", "GET", kPath, "*", "", 304},
        {"other-tag", "GET", kPath, other, "", 200},
        {"tag-unquoted", "GET", kPath, tag.substr(1, tag.size() - 2), "", 200},
        {"tag-unterminated", "GET", kPath, tag.substr(0, tag.size() - 1), "", 200},
        {"junk-before-tag", "GET", kPath, "x, " + tag, "", 200},
        {"tag-outranks-date", "GET", kPath, other, "Tue, 15 Dec 2026 15:00:00 GMT", 200},
        {"tag-with-old-date", "GET", kPath, tag, "Thu, 01 Jan 1970 00:00:00 GMT", 304},
        {"date-later", "GET", kPath, "", "Tue, 15 Dec 2026 14:05:01 GMT", 304},
        // A copy from the second the message was built may be an older message of that second.
        {"date-same-second", "GET", kPath, "", "Tue, 15 Dec 2026 14:05:00 GMT", 200},
        {"date-earlier", "GET", kPath, "", "Tue, 15 Dec 2026 14:04:59 GMT", 200},
        {"date-obsolete-form", "GET", kPath, "", "Tuesday, 15-Dec-26 14:05:01 GMT", 200},
        {"date-junk", "GET", kPath, "", "yesterday", 200},
        // Preconditions only decide between 200 and 304.
        {"tag-elsewhere", "GET", "/other", tag, "", 404},
        {"tag-post", "POST", kPath, tag, "", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = plain(c.method, c.path);
        request.ifNoneMatch = c.ifNoneMatch;
        request.ifModifiedSince = c.ifModifiedSince;
        const HttpResponse r = handleRequest(request, kPath, message());
        EXPECT_EQ(r.status, c.status);
        if (c.status != 304) continue;
        EXPECT_EQ(r.header("ETag"), tag);
        EXPECT_EQ(r.header("Cache-Control"), kMessageCacheControl);
        EXPECT_EQ(r.header("Content-Type"), "") << "a 304 carries no representation headers";
        EXPECT_EQ(r.header("Last-Modified"), "");
        // The server sends no body with a 304, but its Content-Length must be the 200's.
        EXPECT_EQ(r.body.size(), message()->body.size());
        // Held although no body goes out, because r.body, which gives the length, still points
        // into it.
        EXPECT_EQ(r.message, message());
    }
}

// The times are seconds since 1970. Besides zero and the message's own time, they are the last
// second of 29 February 2024 and the last second of the year 9999, the latest that a four-digit
// year can hold.
TEST(HttpDate, ReadsWhatItWrites) {
    for (const std::int64_t t :
         {std::int64_t{0}, kBuiltAt, std::int64_t{1709251199}, std::int64_t{253402300799}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t);
    }
    // One form is accepted, to the letter, and its values must exist: 2026 has no 29 February, and
    // hour 24 and second 60 are refused. The row without a comma ends in a space to keep the
    // length at 29, so a length check alone would not reject it. The two older HTTP date forms at
    // the end are refused as well.
    const char* rejected[] = {
        "",
        "Tue, 15 Dec 2026 14:05:00 UTC",
        "Tue, 15 Dec 2026 14:05:00 gmt",
        "Tue, 15 Dek 2026 14:05:00 GMT",
        "Xyz, 15 Dec 2026 14:05:00 GMT",
        "Tue, 32 Dec 2026 14:05:00 GMT",
        "Tue, 29 Feb 2026 14:05:00 GMT",
        "Tue, 15 Dec 2026 24:00:00 GMT",
        "Tue, 15 Dec 2026 14:05:60 GMT",
        "Tue 15 Dec 2026 14:05:00 GMT ",
        "Tue, 15 Dec 2026 14:05:00 GMT ",
        "Tue, 15 Dec 2026 14:05 GMT",
        "Tue, 1a Dec 2026 14:05:00 GMT",
        "Tuesday, 15-Dec-26 14:05:00 GMT",
        "Tue Dec 15 14:05:00 2026",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseHttpDate(text), std::nullopt);
    }
}

// Null is what Publisher returns before its first publish, so the handler must accept it and ask
// the client to come back in a second.
TEST(HandleRequest, NoMessageYetIsServiceUnavailable) {
    const HttpResponse r = handleRequest(plain("GET", kPath), kPath, nullptr);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Retry-After"), "1");
}

TEST(HandleRequest, ADeadFeedIsServiceUnavailableEvenToACacheHoldingItsMessage) {
    const auto dead = makePublished("v1.7v;1;2026-12-15T14:05Z;stdin;5m", 1, kBuiltAt, true);
    struct Case {
        const char* name;
        std::string_view method;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
    };
    // With a live message the tag, "*" and the later date would each give a 304, telling the cache
    // that its copy is still good. The feed must therefore be judged before the validators.
    const Case cases[] = {
        {"get", "GET", "", ""},
        {"head", "HEAD", "", ""},
        {"same-tag", "GET", dead->etag, ""},
        {"any-tag", "GET", "*", ""},
        {"later-date", "GET", "", "Tue, 15 Dec 2026 15:00:00 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = plain(c.method, kPath);
        request.ifNoneMatch = c.ifNoneMatch;
        request.ifModifiedSince = c.ifModifiedSince;
        const HttpResponse r = handleRequest(request, kPath, dead);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After"), kDeadFeedRetryAfter);
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("ETag"), "");
        EXPECT_EQ(r.message, nullptr) << "the dead feed's message went out";
    }
}

TEST(Publication, ScramblesAndTagsEachMessage) {
    const auto a = makePublished("v1.7v;1;x;y;z", 1, 0);
    const auto b = makePublished("v1.7v;2;x;y;z", 2, 0);
    EXPECT_NE(a->body, "v1.7v;1;x;y;z");
    EXPECT_EQ(a->body.size(), std::string("v1.7v;1;x;y;z").size());
    EXPECT_NE(a->etag, b->etag);
    // Same text with other numbers, same tag: a cache that holds these bytes can still have them
    // confirmed.
    EXPECT_EQ(a->etag, makePublished("v1.7v;1;x;y;z", 9, 5)->etag) << "the tag follows the bytes";
    EXPECT_EQ(a->etag.front(), '"');
    EXPECT_EQ(a->etag.back(), '"');
    EXPECT_EQ(a->lastModified, "Thu, 01 Jan 1970 00:00:00 GMT");

    // Holds null at first, then the latest message by pointer. Publishing b replaces a without
    // ending it, as a shared pointer elsewhere, here the local one, keeps it alive.
    Publisher publisher;
    EXPECT_EQ(publisher.current(), nullptr);
    publisher.publish(a);
    EXPECT_EQ(publisher.current(), a);
    publisher.publish(b);
    EXPECT_EQ(publisher.current(), b);
}

// A body turns GET and HEAD into a 413 before the path is looked at, so /other gives 413 and not
// 404. Refusals that come earlier keep their status: 431 for the size, 405 or 404 for a POST.
TEST(HandleRequest, RefusesARequestThatAnnouncesABodyAndEndsItsConnection) {
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view path;
        std::size_t headerBytes;
        bool body;
        int status;
    };
    const Case cases[] = {
        {"get", "GET", kPath, 120, true, 413},
        {"head", "HEAD", kPath, 120, true, 413},
        {"get-elsewhere", "GET", "/other", 120, true, 413},
        {"post", "POST", kPath, 120, true, 405},
        {"post-elsewhere", "POST", "/other", 120, true, 404},
        {"headers-over-limit", "GET", kPath, kMaxHeaderBytes + 1, true, 431},
        {"get-without-body", "GET", kPath, 120, false, 200},
        {"post-without-body", "POST", kPath, 120, false, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = plain(c.method, c.path, c.headerBytes);
        request.announcesBody = c.body;
        const HttpResponse r = handleRequest(request, kPath, message());
        EXPECT_EQ(r.status, c.status);
        // Whatever the status, an announced body must end the connection: its bytes would
        // otherwise be read as the start of the next request.
        EXPECT_EQ(r.header("Connection"), c.body ? "close" : "");
        if (c.status == 413) {
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
            EXPECT_EQ(r.message, nullptr);
        }
    }
}

// Each row alters a request that would be served and sends it through both handlers, so a check
// changed for one listener alone fails here.
TEST(CheckRequest, BothListenersRefuseWhatHttp11RefusesAlike) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> change;
        int status; // 200: served
        bool closes;
    };
    const Case cases[] = {
        {"plain", [](HttpRequest&) {}, 200, false},
        {"no-host", [](HttpRequest& r) { r.hostFields = 0; }, 400, false},
        {"no-host-http-1.0",
         [](HttpRequest& r) {
             // HTTP/1.0 does not require a Host, so none is fine in that version. Two are refused
             // in either, as they leave the host ambiguous.
             r.hostFields = 0;
             r.version = "HTTP/1.0";
         },
         200, false},
        {"two-hosts", [](HttpRequest& r) { r.hostFields = 2; }, 400, false},
        {"two-hosts-http-1.0",
         [](HttpRequest& r) {
             r.hostFields = 2;
             r.version = "HTTP/1.0";
         },
         400, false},
        {"host-empty", [](HttpRequest& r) { r.host = ""; }, 200, false},
        {"host-ipv6", [](HttpRequest& r) { r.host = "[::1]:8715"; }, 200, false},
        {"host-name", [](HttpRequest& r) { r.host = "signals.example.com"; }, 200, false},
        {"host-space", [](HttpRequest& r) { r.host = "a b"; }, 400, false},
        {"host-slash", [](HttpRequest& r) { r.host = "a/b"; }, 400, false},
        {"host-bad-escape", [](HttpRequest& r) { r.host = "a%zz"; }, 400, false},
        {"target-at-limit", [](HttpRequest& r) { r.targetBytes = kMaxTargetBytes; }, 200, false},
        {"target-over-limit", [](HttpRequest& r) { r.targetBytes = kMaxTargetBytes + 1; }, 414,
         false},
        {"target-malformed", [](HttpRequest& r) { r.targetMalformed = true; }, 400, false},
        {"lengths-disagree", [](HttpRequest& r) { r.lengthUnknown = true; }, 400, true},
        {"lengths-disagree-with-body",
         [](HttpRequest& r) {
             // When the lengths disagree nobody can tell where the next request begins, so the
             // connection closes even if no body is announced, as the row before shows.
             r.lengthUnknown = true;
             r.announcesBody = true;
         },
         400, true},
        // Sizes first: a request too large is not read any further.
        {"too-long-and-no-host",
         [](HttpRequest& r) {
             r.targetBytes = kMaxTargetBytes + 1;
             r.hostFields = 0;
         },
         414, false},
        {"no-host-and-unknown-method",
         [](HttpRequest& r) {
             r.hostFields = 0;
             r.method = "BREW";
         },
         400, false},
        {"unknown-method-with-body",
         [](HttpRequest& r) {
             // The method is refused before the body, so 501 and not 413, yet the body still
             // closes the connection.
             r.method = "BREW";
             r.announcesBody = true;
         },
         501, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = plain("GET", kPath);
        c.change(request);
        const HttpResponse r = handleRequest(request, kPath, message());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Connection") == "close", c.closes);

        // The same request with a path the admin listener serves. targetBytes keeps its value, so
        // the size rows meet the same limit there.
        request.path = "/health";
        const HttpResponse admin = handleAdminRequest(request, [] {
            MetricsSnapshot s;
            // Needed for the rows that expect 200: /health answers 503 while the snapshot is not
            // ready.
            s.ready = true;
            return s;
        });
        EXPECT_EQ(admin.status, c.status);
        EXPECT_EQ(admin.header("Connection") == "close", c.closes);
        if (c.status != 200) {
            EXPECT_EQ(admin.content(), r.content()) << "one refusal, one text";
            EXPECT_EQ(admin.header("Content-Type"), r.header("Content-Type"));
            EXPECT_EQ(admin.header("Cache-Control"), "no-store");
        }
    }
}

TEST(CheckRequest, ReadsTheTargetAsSent) {
    struct Path {
        std::string_view sent;
        std::string_view path;
    };
    // An http or https target, its scheme in either case, loses scheme, host and port, and becomes
    // "/" if no path is left. Anything else comes back unchanged, such as another scheme or a
    // single slash after the colon.
    const Path paths[] = {
        {"/signals", "/signals"},
        {"http://zentravo.example/signals", "/signals"},
        {"HTTPS://zentravo.example:8443/record.json", "/record.json"},
        {"http://zentravo.example", "/"},
        {"ftp://zentravo.example/signals", "ftp://zentravo.example/signals"},
        {"http:/signals", "http:/signals"},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.sent);
        EXPECT_EQ(originPath(p.sent), p.path);
    }
    struct Target {
        std::string_view sent;
        bool wellFormed;
    };
    // Judges characters, not meaning, so "*" and a bracketed IPv6 host pass. A percent sign needs
    // two hex digits: %3B passes, %zz and %4 do not. Spaces, "#", double quotes, braces, control
    // bytes and bytes outside ASCII are refused as they stand.
    const Target targets[] = {
        {"/signals?v=1&rand=-5", true},
        {"/signals?x=%3B;&y=~'()*+,=:@/?", true},
        {"*", true},
        {"http://[::1]:8715/signals", true},
        {"", false},
        {"/sig nals", false},
        {"/signals#part", false},
        {"/%zz", false},
        {"/%4", false},
        {"/a\"b", false},
        {"/a{b}", false},
        {"/a\x01", false},
        {"/caf\xc3\xa9", false},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.sent);
        EXPECT_EQ(wellFormedTarget(t.sent), t.wellFormed);
    }
}
