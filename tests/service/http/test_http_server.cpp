// The real server on an ephemeral loopback port, read with a raw HTTP client.
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/scramble.h"
#include "http/http.h"
#include "http/http_server.h"
#include "http_client.h"
#include "serving/service.h"
#include "sources/simulated_source.h"
#include "start_server.h"
#include "start_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace zentravo::service;
using zentravo::service::testing::HttpConnection;
using zentravo::service::testing::request;
namespace feed = zentravo::feed;

namespace {

// The fixtures and most requests take the path from here, but the steps of
// KeepsTheConnectionAcrossRequestsAndAnswersErrors spell out "/signals" themselves, so a change
// here has to be made there too.
constexpr const char* kPath = "/signals";

ServiceConfig serviceConfig() {
    ServiceConfig c;
    c.server.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
    // known only once the service listens, which is why the tests ask port() for it.
    c.server.port = 0;
    c.server.path = kPath;
    c.server.threads = 2;
    return c;
}

// One service is started for the whole suite and shared by its tests, so a test must leave it as
// it found it: each test opens its own connections and only sends requests.
class ServedMessage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to the static raw pointer, which TearDownTestSuite deletes. If
        // the start fails the pointer is null, the error text is reported, and the later delete of
        // null does nothing.
        s_service =
            startService(serviceConfig(), std::make_unique<SimulatedSource>(7), error).release();
        ASSERT_NE(s_service, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }
    static std::uint16_t port() { return s_service->port(); }

    static Service* s_service;
};
Service* ServedMessage::s_service = nullptr;

} // namespace

// Checks the message from the outside in: first the HTTP headers and the scrambled body, then the
// descrambled text split into header items and 13 records, one per instrument and the trade log
// last.
TEST_F(ServedMessage, DescramblesToAllTwelveRecordsAndTheTradeLog) {
    HttpConnection c(port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(request("GET", std::string(kPath) + "?v=1&rand=1797343500")));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers.at("content-type"), "text/plain; charset=us-ascii");
    EXPECT_EQ(reply->headers.at("cache-control"), kMessageCacheControl);
    EXPECT_EQ(reply->headers.at("content-length"), std::to_string(reply->body.size()));
    EXPECT_TRUE(reply->headers.contains("etag"));
    EXPECT_TRUE(reply->headers.contains("last-modified"));
    EXPECT_FALSE(feed::hasVersionTag(reply->body)) << "the body travels scrambled";

    const feed::ParsedMessage m = feed::parseMessage(feed::Descramble(reply->body));
    ASSERT_TRUE(m.tagged);
    // The flat item count must come out exactly, so a separator too many or too few anywhere in
    // the message fails here, before the fields are read by index.
    ASSERT_EQ(m.items.size(), feed::kHeaderItems + 13 * feed::kRecordItems);
    EXPECT_EQ(m.items[0], "v1.7v");
    EXPECT_TRUE(std::regex_match(m.items[1], std::regex("[0-9]+")));
    EXPECT_TRUE(std::regex_match(m.items[2], std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\dZ")));
    EXPECT_EQ(m.items[3], "simulated");
    EXPECT_EQ(m.items[4], "5m");

    ASSERT_EQ(m.records.size(), 13u);
    // Position matters as well as content: record i must belong to instrument i of the table. The
    // trade log comes after these and is checked separately below.
    for (std::size_t i = 0; i < feed::kInstruments.size(); ++i) {
        const feed::FeedRecord& r = m.records[i];
        SCOPED_TRACE(r.symbol);
        EXPECT_EQ(r.symbol, feed::kInstruments[i].key);
        for (const std::string* c : {&r.c1, &r.c2, &r.c3, &r.c4, &r.c5})
            EXPECT_TRUE(*c == "0" || *c == "1");
        // Both may be "0" when there is neither an up nor a down; only the pair "1", "1" is ruled
        // out.
        EXPECT_FALSE(r.c3 == "1" && r.c4 == "1") << "up and down at once";
        EXPECT_TRUE(r.c6 == "0" || r.c6 == "1" || r.c6 == "2");
        // The implication runs one way. A c6 of "1" needs c1, c2, c3 and c5 set, and "2" needs c4
        // in place of c3, but a "0" is accepted with any flags. So flags 1,1,1,0,1 pass with "1"
        // or "0" and fail with "2".
        if (r.c6 == "1") {
            EXPECT_TRUE(r.c1 == "1" && r.c2 == "1" && r.c3 == "1" && r.c5 == "1");
        }
        if (r.c6 == "2") {
            EXPECT_TRUE(r.c1 == "1" && r.c2 == "1" && r.c4 == "1" && r.c5 == "1");
        }
    }

    const feed::FeedRecord& log = m.records.back();
    EXPECT_EQ(log.symbol, "trade_log");
    // The log's text sits in c1 alone. Joining the other five fields checks in one comparison that
    // they are zero fillers, which keep the log as long as any other record.
    EXPECT_EQ(log.c2 + log.c3 + log.c4 + log.c5 + log.c6, "00000");
    const auto lines = feed::SplitFields('|', log.c1);
    // The simulated day made up before serving gives the record no signal (no board saw one
    // as it happened); the log's first line says that its prices are simulated.
    ASSERT_GE(lines.size(), 1u);
    // The open count and the entry delay are optional, and the hit rate may be a dash. "SIMULATED
    // PRICES, not a market. Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC)"
    // matches.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("SIMULATED PRICES, not a market\\. "
                             "Since start: [0-9]+ signals?, [0-9]+ won, [0-9]+ lost, [0-9]+ "
                             "ties?(, [0-9]+ open)?, hit rate ([0-9.]+%|-)(, entry [0-9]+ s after "
                             "signal)? \\(times UTC\\)")))
        << lines[0];
    // A trade is either settled, as in "14:05 EUR/USD CALL 1.08452 -> 1.0847 WIN", or still
    // running, as in "14:05 EUR/USD PUT 1.08452 open until 14:10".
    const std::regex trade("\\d\\d:\\d\\d [A-Z/ ]+ (CALL|PUT) [0-9.]+"
                           "( -> [0-9.]+ (WIN|LOSS|TIE)| open until \\d\\d:\\d\\d)");
    // Starts at 1 to pass over the summary. With no trades listed the loop does not run, and that
    // is a valid log.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], trade)) << lines[i];
}

namespace {

struct OddRequest {
    std::string name;
    int status = 0; // the service's
    std::string bytes;
};

// The request as a row of odd_requests.txt writes it: \r, \n, \\ and {c*N}.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape, so it falls through and is copied as
        // it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            // Any character other than r and n stands for itself, so an escaped backslash gives
            // one backslash and an escaped '{' gives a literal brace instead of starting a repeat.
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else if (text[i] == '{' && text.find('}', i) != std::string::npos) {
            const std::size_t close = text.find('}', i);
            // With '{' at i, the character to repeat is at i + 1, the '*' at i + 2 and the digits
            // start at i + 3. For "{a*300}" at i = 0, close is 6, the substring has 6 - 0 - 3 = 3
            // characters, "300", and 300 letters a are appended.
            out.append(std::stoul(text.substr(i + 3, close - i - 3)), text[i + 1]);
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Blank lines, '#' lines and rows that do not fit the pattern are skipped without a word, and a
// file that cannot be opened gives an empty list. The caller's check on the row count is what
// notices this.
std::vector<OddRequest> oddRequests() {
    std::vector<OddRequest> rows;
    std::ifstream file(ZENTRAVO_ODD_REQUESTS);
    std::string line;
    // Four columns: name, two statuses and the request, which may contain spaces but loses blanks
    // at its end. The second status is matched but not used here.
    const std::regex row(R"(^(\S+)\s+(\d+)\s+(\d+)\s+(.*\S)\s*$)");
    while (std::getline(file, line)) {
        std::smatch m;
        if (line.empty() || line[0] == '#' || !std::regex_match(line, m, row)) continue;
        rows.push_back({m[1], std::stoi(m[2]), unescaped(m[4])});
    }
    return rows;
}

} // namespace

// The table the nginx cache in front of the service answers too (tests/deploy/cache_test.py).
TEST_F(ServedMessage, AnswersOddRequestsAsTheTableSays) {
    const std::vector<OddRequest> rows = oddRequests();
    // Without this check an empty table would pass, since the loop below would have nothing to
    // test.
    ASSERT_GT(rows.size(), 20u) << "odd_requests.txt not found or unread: "
                                << ZENTRAVO_ODD_REQUESTS;
    for (const OddRequest& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a new connection, because an odd request can leave the old one closed or
        // out of step.
        HttpConnection c(port());
        ASSERT_TRUE(c.connected());
        // The server may answer and close before it has read everything; the answer counts.
        c.send(r.bytes);
        // The flag is the one the HEAD cases pass for a reply without a body to read; only the
        // status matters here.
        const auto reply = c.read(true);
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(reply->status, r.status);
    }
}

TEST_F(ServedMessage, KeepsTheConnectionAcrossRequestsAndAnswersErrors) {
    HttpConnection c(port());
    ASSERT_TRUE(c.connected());
    struct Step {
        const char* name;
        std::string method;
        std::string target;
        int status;
    };
    // The order counts: the first GET supplies the body whose size the HEAD reply is compared
    // with, and the last GET shows that the connection survives a 404 and a 405.
    const Step steps[] = {
        {"get", "GET", "/signals?rand=1", 200},
        {"head", "HEAD", "/signals", 200},
        {"query-ignored", "GET", "/signals?x=%3B;&rand=-5", 200},
        {"elsewhere", "GET", "/nothing", 404},
        {"post", "POST", "/signals", 405},
        {"get-again", "GET", "/signals", 200},
    };
    std::string body;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(c.send(request(s.method, s.target)));
        const auto reply = c.read(s.method == "HEAD");
        ASSERT_TRUE(reply) << "the connection must stay open";
        EXPECT_EQ(reply->status, s.status);
        if (s.method == "HEAD") {
            // A HEAD reply has no body but announces the length a GET would have, here that of the
            // last 200 read on this connection.
            EXPECT_EQ(reply->headers.at("content-length"), std::to_string(body.size()));
        } else if (s.status == 200) {
            if (!body.empty()) {
                // Only the sizes of successive bodies are compared, not their bytes.
                EXPECT_EQ(reply->body.size(), body.size());
            }
            body = reply->body;
        }
        if (s.status == 405) {
            EXPECT_EQ(reply->headers.at("allow"), "GET, HEAD");
        }
    }
}

TEST_F(ServedMessage, RejectsOversizedHeadersWith431) {
    struct Case {
        const char* name;
        std::size_t padding; // bytes of one extra header's value
        int status;
    };
    // The limit lies between the first two cases: 7 * 1024 = 7168 bytes of padding still pass, 9 *
    // 1024 = 9216 do not.
    const Case cases[] = {
        {"7-KiB", 7 * 1024, 200},
        {"9-KiB", 9 * 1024, 431},   // fits the connection's memory: handleRequest says no
        {"64-KiB", 64 * 1024, 431}, // does not fit: the library says no
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(port());
        ASSERT_TRUE(connection.connected());
        // The server may answer and close before reading everything; the answer counts.
        connection.send(
            request("GET", kPath, "X-Padding: " + std::string(c.padding, 'a') + "\r\n"));
        const auto reply = connection.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

// The connection is opened before the loop publishes anything, so new texts reaching it show that
// the server takes the publisher's current message per request and not per connection. Each text
// is fetched twice, to check that a repeated reply is the same.
TEST(HttpServer, ServesEachNewMessageOnAnOpenConnection) {
    Publisher publisher;
    publisher.publish(makePublished("v1.7v;1;a;b;c", 1, 0));
    std::string error;
    const auto server = startServer({"127.0.0.1", 0, "/m", 1}, publisher, error);
    ASSERT_NE(server, nullptr) << error;
    // Port 0 was only the request; port() must report the one really bound.
    ASSERT_NE(server->port(), 0);
    HttpConnection c(server->port());
    for (const char* text : {"v1.7v;1;a;b;c", "v1.7v;2;a;b;c", "v1.7v;3;a;b;c"}) {
        SCOPED_TRACE(text);
        publisher.publish(makePublished(text, 1, 0));
        for (int repeat = 0; repeat < 2; ++repeat) {
            ASSERT_TRUE(c.send(request("GET", "/m")));
            const auto reply = c.read();
            ASSERT_TRUE(reply);
            EXPECT_EQ(feed::Descramble(reply->body), text);
            EXPECT_EQ(reply->headers.at("etag"), publisher.current()->etag);
        }
    }
}

// The first GET yields the server's own tag and body length. The steps then replay that tag in
// several forms, and their replies must carry the same tag and length whether they are 200 or 304.
TEST(HttpServer, RevalidatesWith304OfTheMessagesLengthOnAnOpenConnection) {
    Publisher publisher;
    publisher.publish(makePublished("v1.7v;1;a;b;c;some more bytes", 1, 0));
    std::string error;
    const auto server = startServer({"127.0.0.1", 0, "/m", 2}, publisher, error);
    ASSERT_NE(server, nullptr) << error;
    HttpConnection c(server->port());
    ASSERT_TRUE(c.send(request("GET", "/m")));
    const auto first = c.read();
    ASSERT_TRUE(first);
    const std::string tag = first->headers.at("etag");
    const std::string length = std::to_string(first->body.size());

    struct Step {
        const char* name;
        std::string method;
        std::string validators;
        int status;
    };
    // A 200 for a foreign tag stands between the 304s, so the last step also shows that a full
    // reply with a body leaves the connection in step.
    const Step steps[] = {
        {"same-tag", "GET", "If-None-Match: " + tag + "\r\n", 304},
        {"same-tag-head", "HEAD", "If-None-Match: " + tag + "\r\n", 304},
        {"nginx-revalidation", "GET",
         "If-Modified-Since: " + first->headers.at("last-modified") + "\r\nIf-None-Match: " + tag +
             "\r\n",
         304},
        {"other-tag", "GET", "If-None-Match: \"00\"\r\n", 200},
        {"same-tag-again", "GET", "If-None-Match: " + tag + "\r\n", 304},
    };
    for (int round = 0; round < 2; ++round) // the second round sends the responses made once
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            // The query differs by round while the tag stays valid, so it must play no part in
            // revalidation.
            ASSERT_TRUE(
                c.send(request(s.method, "/m?rand=" + std::to_string(round), s.validators)));
            // A 304 has no body whatever its Content-Length says; were one sent, the next
            // reply on this connection would not parse.
            const auto reply = c.read(s.method == "HEAD" || s.status == 304);
            ASSERT_TRUE(reply) << "the connection must stay open and in step";
            EXPECT_EQ(reply->status, s.status);
            EXPECT_EQ(reply->headers.at("etag"), tag);
            EXPECT_EQ(reply->headers.at("cache-control"), kMessageCacheControl);
            EXPECT_EQ(reply->headers.at("content-length"), length)
                << "a 304 may only carry the length of the 200";
            // The type must be there on a 200 and absent on a 304.
            EXPECT_EQ(reply->headers.contains("content-type"), s.status == 200);
            if (s.status == 200) {
                EXPECT_EQ(reply->body, first->body);
            }
        }

    // Published while the connection is open: the tag held by the client no longer names the
    // current message, so the same request now gets the new body in full.
    publisher.publish(makePublished("v1.7v;2;a;b;c", 2, 1));
    ASSERT_TRUE(c.send(request("GET", "/m", "If-None-Match: " + tag + "\r\n")));
    const auto changed = c.read();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << "a new message ends the old tag's 304s";
    EXPECT_EQ(feed::Descramble(changed->body), "v1.7v;2;a;b;c");
}

// Goes through three starts: a host that is no address, a port already in use, and that same port
// after its server has stopped. The first two must return null and say why in error.
TEST(HttpServer, ReportsAnAddressItCannotUse) {
    Publisher publisher;
    std::string error;
    EXPECT_EQ(startServer({"not-an-address", 0, "/m", 1}, publisher, error), nullptr);
    EXPECT_NE(error.find("not-an-address"), std::string::npos);

    auto first = startServer({"127.0.0.1", 0, "/m", 1}, publisher, error);
    ASSERT_NE(first, nullptr);
    const std::uint16_t port = first->port();
    // Emptied so that the text compared below can only come from the next start.
    error.clear();
    EXPECT_EQ(startServer({"127.0.0.1", port, "/m", 1}, publisher, error), nullptr);
    EXPECT_EQ(error,
              "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");

    // A stopped server leaves its port to the next.
    first.reset();
    EXPECT_NE(startServer({"127.0.0.1", port, "/m", 1}, publisher, error), nullptr) << error;
}

namespace {

// A server of one message on a loopback port; its connection time-out (15 s) is far beyond
// what a client waits for an answer or a close here (kClientTimeout).
class RequestBodies : public ::testing::Test {
protected:
    // Each test gets its own server, unlike ServedMessage. The message is published before the
    // start, so the first request already finds one.
    void SetUp() override {
        m_publisher.publish(makePublished("v1.7v;1;a;b;c", 1, 0));
        std::string error;
        m_server = startServer({"127.0.0.1", 0, kPath, 2}, m_publisher, error);
        ASSERT_NE(m_server, nullptr) << error;
    }
    std::uint16_t port() const { return m_server->port(); }

    // Declared before the server on purpose: members are destroyed in reverse order, so the server
    // is gone before the publisher it reads from.
    Publisher m_publisher;
    std::unique_ptr<HttpServer> m_server;
};

} // namespace

TEST_F(RequestBodies, AreRefusedBeforeAByteOfThemAndTheConnectionClosed) {
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string headers;
        int status;
    };
    // The statuses fix the order of the checks: the method comes first, so a POST with a body gets
    // 405, while the body comes before the path, so "/other" gets 413 and not 404.
    const Case cases[] = {
        {"get-a-gigabyte", "GET", kPath, "Content-Length: 1000000000\r\n", 413},
        {"head", "HEAD", kPath, "Content-Length: 10\r\n", 413},
        {"get-chunked", "GET", kPath, "Transfer-Encoding: chunked\r\n", 413},
        {"get-expecting-continue", "GET", kPath, "Content-Length: 10\r\nExpect: 100-continue\r\n",
         413},
        {"get-elsewhere", "GET", "/other", "Content-Length: 10\r\n", 413},
        {"post", "POST", kPath, "Content-Length: 10\r\n", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(port());
        ASSERT_TRUE(connection.connected());
        // The header only: the answer must not wait for the body.
        ASSERT_TRUE(connection.send(request(c.method, c.target, c.headers)));
        auto reply = connection.read(c.method == "HEAD");
        ASSERT_TRUE(reply) << "no answer before the body";
        EXPECT_EQ(reply->status, c.status);
        // operator[] gives an empty string for a missing header, so the comparison fails with a
        // message where at() would throw.
        EXPECT_EQ(reply->headers["connection"], "close");
        EXPECT_EQ(reply->headers["cache-control"], "no-store");
        EXPECT_TRUE(connection.closedByPeer()) << "the connection stays open for the body";
    }
}

TEST_F(RequestBodies, ATrickledBodyHoldsNoConnection) {
    HttpConnection connection(port());
    ASSERT_TRUE(connection.connected());
    // One byte of the announced 1000 is sent, so a server that waited for the rest would not
    // answer in time.
    ASSERT_TRUE(connection.send(request("GET", kPath, "Content-Length: 1000\r\n") + "a"));
    const auto reply = connection.read();
    ASSERT_TRUE(reply) << "no answer while the body trickles";
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(connection.closedByPeer());
    // More of the body goes nowhere: the server has closed and resets the connection.
    bool refused = false;
    // A send can succeed after the peer has closed, since the system accepts the byte first and
    // learns of the reset later. Hence up to 50 tries 20 ms apart, one second in all.
    for (int i = 0; i < 50 && !refused; ++i) {
        refused = !connection.send("b");
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused) << "a byte a time for a second still went through";
}

TEST_F(RequestBodies, AnAnnouncedBodyEndsAKeptAliveConnectionAndIsNeverReadAsARequest) {
    HttpConnection connection(port());
    ASSERT_TRUE(connection.connected());
    // A plain request first, to show that the connection really is kept alive until the one with a
    // body arrives.
    ASSERT_TRUE(connection.send(request("GET", kPath)));
    const auto first = connection.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);

    // A body that is itself a request for the message: answered, it would be a second reply.
    const std::string smuggled = request("GET", kPath);
    // Header and body go out in one send with a correct length, so the body may already be in the
    // server's buffer when it refuses. It must be dropped there and not parsed as the next
    // request.
    ASSERT_TRUE(connection.send(
        request("GET", kPath, "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") +
        smuggled));
    const auto refused = connection.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(connection.closedByPeer()) << "a reply to the body, or a connection left open";
}

// The library says "connection limit" for both caps: the log names the one reached.
TEST(HttpServerLog, NamesTheConnectionCapReached) {
    const std::string limit = "Server reached connection limit. Closing inbound connection.\n";
    // The second argument tells the caps apart: 300 connections are past the 256 for one address
    // but short of the 4096 in all, so only the per-address cap can have been reached. Other
    // library messages pass through unchanged, line end included.
    EXPECT_EQ(libraryMessage(limit, 300),
              "per-address connection cap reached (256 from one address): a new connection from "
              "that address is closed");
    EXPECT_EQ(libraryMessage(limit, kMaxConnections),
              "connection cap reached (4096 open in all): a new connection is closed");
    EXPECT_EQ(libraryMessage("Failed to accept connection\n", 3), "Failed to accept connection\n");
}
