/*
 * Turns requests into replies by calling handleRequest directly, so no socket or server is needed.
 * A request is a method, a path and a count of header bytes; the reply is judged by its status,
 * headers, body and the message it holds. These tests share the one message built by message(),
 * except the one that passes null. The last test builds messages with makePublished and puts them
 * through a Publisher, whose current() gives back the latest.
 */
#include "http.h"

#include <gtest/gtest.h>

using namespace zentravo::service;

namespace {

constexpr std::string_view kPath = "/signals";

std::shared_ptr<const Published> message() {
    // Static, so each call returns the same pointer: the check of r.message against message()
    // compares pointers and would fail with a message built per call. 1797343500 is 2026-12-15
    // 14:05:00 UTC, the minute in the text and the Last-Modified expected below.
    static const auto m = makePublished("v1.7v;1;2026-12-15T14:05Z;simulated;5m", 1, 1797343500);
    return m;
}

} // namespace

TEST(HandleRequest, AnswersByPathMethodAndHeaderSize) {
    struct Case {
        const char* name;
        std::string_view method;
        std::string_view path;
        std::size_t headerBytes;
        int status;
        const char* allow; // expected Allow header, or null for none
    };
    // The cases also fix which refusal wins when two apply: too many header bytes give 431 even on
    // an unknown path, and an unknown path gives 404 even for POST. The limit itself is still
    // allowed. Paths and methods match exactly, case included.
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
        {"method-case", "get", kPath, 120, 405, "GET, HEAD"},
        {"post-elsewhere", "POST", "/other", 120, 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = handleRequest({c.method, c.path, c.headerBytes}, kPath, message());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=us-ascii");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        // A header that is not set reads as an empty view. The null in the table is turned into
        // one here because a string_view must not be built from a null pointer.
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
    const HttpResponse get = handleRequest({"GET", kPath, 100}, kPath, message());
    const HttpResponse head = handleRequest({"HEAD", kPath, 100}, kPath, message());
    // Stops the test on a mismatch, since the loop indexes both header arrays by the count of GET.
    ASSERT_EQ(get.headerCount, head.headerCount);
    for (std::size_t i = 0; i < get.headerCount; ++i) {
        EXPECT_STREQ(get.headers[i].name, head.headers[i].name);
        EXPECT_STREQ(get.headers[i].value, head.headers[i].value);
    }
    // The server sends no body for HEAD, but Content-Length is the body's.
    EXPECT_EQ(head.body.size(), get.body.size());
}

TEST(HandleRequest, NoMessageYetIsServiceUnavailable) {
    // Null is also what Publisher::current() gives before the first publish.
    const HttpResponse r = handleRequest({"GET", kPath, 100}, kPath, nullptr);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Retry-After"), "1");
}

TEST(Publication, ScramblesAndTagsEachMessage) {
    const auto a = makePublished("v1.7v;1;x;y;z", 1, 0);
    const auto b = makePublished("v1.7v;2;x;y;z", 2, 0);
    EXPECT_NE(a->body, "v1.7v;1;x;y;z");
    // Scrambling changes the bytes but keeps the length, here 13 characters.
    EXPECT_EQ(a->body.size(), std::string("v1.7v;1;x;y;z").size());
    EXPECT_NE(a->etag, b->etag);
    // The same text with another sequence number (9) and time (5) keeps its tag, so neither of
    // them enters it.
    EXPECT_EQ(a->etag, makePublished("v1.7v;1;x;y;z", 9, 5)->etag) << "the tag follows the bytes";
    // The quotes are part of an HTTP entity tag, so they belong to the stored value.
    EXPECT_EQ(a->etag.front(), '"');
    EXPECT_EQ(a->etag.back(), '"');
    EXPECT_EQ(a->lastModified, "Thu, 01 Jan 1970 00:00:00 GMT");

    Publisher publisher;
    EXPECT_EQ(publisher.current(), nullptr);
    publisher.publish(a);
    EXPECT_EQ(publisher.current(), a);
    publisher.publish(b);
    EXPECT_EQ(publisher.current(), b);
}
