// The admin listener's parts: /health's verdicts, its routing, the exposition's escaping and
// forms (checked by promtool), the serving path's request counts under many threads, the
// listener on a real socket, and the builder's beat that stops when the builder is wedged.
#include "hand_source.h"
#include "http/admin.h"
#include "http/admin_server.h"
#include "http/metrics.h"
#include "http/traffic.h"
#include "http_client.h"
#include "serving/service.h"
#include "start_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace zentravo::service;
using namespace zentravo::service::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The healthy baseline that the cases below start from. It reads no clock, so two calls render to
// the same text; the listener test needs that when it compares a whole body with
// renderMetrics(serving()).
MetricsSnapshot serving() {
    MetricsSnapshot s;
    s.version = "0.1.0";
    s.source = "stdin";
    s.ready = true;
    s.messageAgeSeconds = 12.5;
    s.builderBeatAgeSeconds = 0.2;
    s.barAgeSeconds.fill(30);
    s.historyWriting = true;
    return s;
}

} // namespace

// Each case spoils a new baseline and expects the exact text, so the table also fixes which
// verdict wins when several hold: a wedged builder, missing prices and catching up all come before
// a dead feed. A few stale instruments leave the status at 200.
TEST(AdminAnswers, HealthIsOkWhileFreshAndSaysWhyWhenNot) {
    struct Case {
        const char* name;
        std::function<void(MetricsSnapshot&)> change;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"fresh", [](MetricsSnapshot&) {}, 200, "ok\n"},
        {"some-stale", [](MetricsSnapshot& s) { s.stale[0] = s.stale[8] = true; }, 200,
         "ok; stale: EURUSD, Coca Cola\n"},
        {"not-ready", [](MetricsSnapshot& s) { s.ready = false; }, 503,
         "not ready: no message yet\n"},
        {"dead",
         [](MetricsSnapshot& s) {
             // Every age but one is 400 s, so the answer must quote the youngest bar. That is
             // 185.7, cut to whole seconds: 185, not 186.
             s.stale.fill(true);
             s.feedDead = true;
             s.barAgeSeconds.fill(400);
             s.barAgeSeconds[3] = 185.7;
         },
         503, "dead: no new bar of any instrument for 185 s\n"},
        {"builder-wedged", [](MetricsSnapshot& s) { s.builderBeatAgeSeconds = 42.9; }, 503,
         "stale: the message builder has not run for 42 s\n"},
        {"builder-just-late", [](MetricsSnapshot& s) { s.builderBeatAgeSeconds = 9.9; }, 200,
         "ok\n"},
        // A wedged builder no longer judges staleness: it is the first thing to fix.
        {"wedged-and-dead",
         [](MetricsSnapshot& s) {
             s.builderBeatAgeSeconds = 60;
             s.feedDead = true;
         },
         503, "stale: the message builder has not run for 60 s\n"},
        // Never logged on: no price has come either.
        {"fix-never-up",
         [](MetricsSnapshot& s) {
             // logons keeps its default here. In the next case it is 3, and "no price yet" drops
             // out of the answer, leaving just the session's own reason.
             s.fix = FixSessionMetrics{};
             s.fix->down = "venue logged out: Invalid password";
         },
         503, "not ready: no price yet; FIX session down: venue logged out: Invalid password\n"},
        {"fix-down",
         [](MetricsSnapshot& s) {
             s.fix = FixSessionMetrics{};
             s.fix->logons = 3;
             s.fix->down = "the venue began its sequence numbers again (it sent 1, we expected "
                           "68388): logging on with a reset";
         },
         503,
         "not ready: FIX session down: the venue began its sequence numbers again (it sent 1, "
         "we expected 68388): logging on with a reset\n"},
        {"no-price-yet",
         [](MetricsSnapshot& s) {
             s.stale.fill(true);
             s.awaitingPrice.fill(true);
             s.feedDead = true;
         },
         503, "not ready: no price yet\n"},
        {"no-price-yet-of-some",
         [](MetricsSnapshot& s) {
             // Indexes follow the instrument order of the texts, with EURUSD at 0, so 6 and 7 are
             // Apple and Dell. The other ten still have fresh prices, which keeps the answer at
             // 200.
             s.stale[6] = s.stale[7] = true;
             s.awaitingPrice[6] = s.awaitingPrice[7] = true;
         },
         200, "ok; stale: Apple, Dell (no price yet: Apple, Dell)\n"},
        {"catching-up-and-no-price-yet",
         [](MetricsSnapshot& s) {
             s.stale.fill(true);
             s.awaitingPrice.fill(true);
             // Instrument 0 has a price from the history but no newer bar; the other eleven have
             // none. With nothing live the answer is 503, and it names the two groups apart
             // instead of calling the feed dead.
             s.awaitingPrice[0] = false;
             s.catchingUp[0] = true;
             s.feedDead = true;
         },
         503,
         "catching up: no bar newer than the history keeps yet (EURUSD); no price yet (EURCHF, "
         "AUDUSD, USDJPY, GBPJPY, GBPUSD, Apple, Dell, Coca Cola, Goldman Sachs, Amazon, "
         "Barclays)\n"},
        // One quiet instrument makes a dead feed of the rest that have no price yet.
        {"quiet-and-no-price-yet",
         [](MetricsSnapshot& s) {
             s.stale.fill(true);
             s.awaitingPrice.fill(true);
             s.awaitingPrice[0] = false;
             s.feedDead = true;
             // The quoted age is the minimum over all twelve, those without a price included: 200
             // here against the 30 that serving() gave the rest, hence 30 s.
             s.barAgeSeconds[0] = 200;
         },
         503, "dead: no new bar of any instrument for 30 s\n"},
        {"fix-up",
         [](MetricsSnapshot& s) {
             s.fix = FixSessionMetrics{};
             s.fix->loggedOn = true;
         },
         200, "ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetricsSnapshot s = serving();
        c.change(s);
        const HttpResponse r = healthAnswer(s);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.content(), c.body);
    }
}

// Calls the handler without a socket and counts how often it asks for a snapshot. A refused
// request must be turned away before one is collected; a served one takes exactly one, for HEAD as
// for GET.
TEST(AdminAnswers, OnlyTheTwoPathsAndOnlyGetAndHead) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::size_t headerBytes;
        bool body;
        int status;
        bool snapshotTaken;
        const char* contentType;
    };
    const Case cases[] = {
        {"metrics", "GET", "/metrics", 100, false, 200, true, kMetricsContentType},
        {"metrics-head", "HEAD", "/metrics", 100, false, 200, true, kMetricsContentType},
        {"health", "GET", "/health", 100, false, 200, true, kMessageContentType},
        {"health-head", "HEAD", "/health", 100, false, 200, true, kMessageContentType},
        {"the-message-path", "GET", "/signals", 100, false, 404, false, kMessageContentType},
        {"root", "GET", "/", 100, false, 404, false, kMessageContentType},
        {"prefix", "GET", "/metrics/x", 100, false, 404, false, kMessageContentType},
        {"post", "POST", "/metrics", 100, false, 405, false, kMessageContentType},
        {"delete", "DELETE", "/health", 100, false, 405, false, kMessageContentType},
        {"with-a-body", "GET", "/metrics", 100, true, 413, false, kMessageContentType},
        {"huge-header", "GET", "/metrics", kMaxHeaderBytes + 1, false, 431, false,
         kMessageContentType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = c.method;
        request.path = c.path;
        request.version = "HTTP/1.1";
        request.headerBytes = c.headerBytes;
        // HTTP/1.1 demands one Host field. Without it the cases meant to reach the routing would
        // end in a 400.
        request.hostFields = 1;
        request.host = "127.0.0.1";
        request.announcesBody = c.body;
        int taken = 0;
        const HttpResponse r = handleAdminRequest(request, [&] {
            ++taken;
            return serving();
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(taken, c.snapshotTaken ? 1 : 0);
        EXPECT_EQ(r.header("Content-Type"), c.contentType);
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        // Comparing two truths checks both directions: a 405 must carry Allow and other statuses
        // must not. The next line does the same for closing, since an unread body would be taken
        // for the next request on a kept connection.
        EXPECT_EQ(!r.header("Allow").empty(), c.status == 405);
        EXPECT_EQ(r.header("Connection") == "close", c.body);
    }
}

// Inside a quoted label value the text format escapes backslash, double quote and line feed, each
// into two characters. A bare quote would end the value early, and a bare line feed would end the
// sample's line.
TEST(Metrics, LabelValuesAreEscapedAsTheFormatSays) {
    struct Case {
        const char* name;
        std::string_view value;
        const char* escaped;
    };
    const Case cases[] = {
        {"plain", "Coca Cola", "Coca Cola"},
        {"quote", "a\"b", "a\\\"b"},
        {"backslash", "a\\b", "a\\\\b"},
        {"line-feed", "a\nb", "a\\nb"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeLabelValue(c.value), c.escaped);
    }
}

// Every form the exposition takes passes promtool: before serving, serving with traffic, a
// dead feed; what is not known before serving is left out rather than made up.
TEST(Metrics, EveryFormPassesPromtool) {
    struct Case {
        const char* name;
        std::function<void(MetricsSnapshot&)> change;
    };
    const Case cases[] = {
        {"warming-up",
         [](MetricsSnapshot& s) {
             // Replaces the baseline with a default snapshot, so version and source must be set
             // again after it. ready is not, and zentravo_feed_dead must then be absent.
             s = MetricsSnapshot{};
             s.version = "0.1.0";
             s.source = "replay";
         }},
        {"serving",
         [](MetricsSnapshot& s) {
             s.traffic.requests = {{200, 123456789}, {304, 5}, {503, 2}};
             s.traffic.connectionsOpened = 100;
             s.traffic.connectionsClosed = 98;
             s.signals = {3, 4};
             s.outcomes = {0, 2, 1, 1, 1};
         }},
        {"dead",
         [](MetricsSnapshot& s) {
             s.stale.fill(true);
             s.feedDead = true;
             s.commit = "1a2b3c4d5e6f-dirty";
             s.historyWriting = false;
             s.historyWriteErrors = 1;
         }},
        {"fix-before-its-first-message",
         [](MetricsSnapshot& s) {
             s.source = "fix";
             s.fix = FixSessionMetrics{};
             s.fix->down = "connecting to the venue";
         }},
        {"fix-streaming",
         [](MetricsSnapshot& s) {
             s.source = "fix";
             s.fix = FixSessionMetrics{};
             s.fix->loggedOn = true;
             s.fix->logons = 2;
             s.fix->disconnects = 1;
             s.fix->ticks = 123456;
             s.fix->refusedMessages = 3;
             s.fix->lastMessageAgeSeconds = 0.25;
             s.fix->notOffered[7] = true;
         }},
    };
    const fs::path file =
        fs::temp_directory_path() / ("zentravo-metrics-" + std::to_string(::getpid()) + ".txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetricsSnapshot s = serving();
        c.change(s);
        const std::string text = renderMetrics(s);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before promtool opens it. A stream still open could leave it a partial text.
        std::ofstream(file, std::ios::binary) << text;
        const std::string command =
            std::string(ZENTRAVO_PROMTOOL) + " check metrics < '" + file.string() + "' 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string said;
        char buffer[512];
        // Reads to the end of the output before pclose, which closes the pipe: done earlier, it
        // could cut promtool off while writing and change its exit status.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            said.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << said << text;
        EXPECT_EQ(said, "") << text;
        // Ties the metric's presence to ready in both directions. The history metric, checked
        // next, must be there in every form, as 1 or 0.
        EXPECT_EQ(text.find("zentravo_feed_dead") != std::string::npos, s.ready) << text;
        EXPECT_NE(
            text.find("zentravo_history_writing " + std::string(s.historyWriting ? "1" : "0")),
            std::string::npos)
            << text;
    }
    fs::remove(file);
}

// Many server threads counting at once lose nothing, and a reader meanwhile never sees more
// connections open than opened, or a count go back.
TEST(TrafficCounts, ManyThreadsCountEveryRequestAndConnectionExactly) {
    // Eight threads of 20000 requests make 160000: one in ten is a 304, so 16000, and the other
    // 144000 are 200s. One connection per hundred requests makes 200 a thread, 1600 in all.
    constexpr int kThreads = 8;
    constexpr int kRequests = 20000;
    TrafficCounts counts;
    std::atomic<bool> done{false};
    // lastOk lives outside the loop, so each reading is held against the one before. Until the
    // first 200 is counted the list may have no such entry, and nothing is compared.
    std::thread reader([&] {
        std::uint64_t lastOk = 0;
        while (!done.load()) {
            const TrafficTotals t = counts.totals();
            EXPECT_LE(t.connectionsClosed, t.connectionsOpened);
            for (const auto& [code, n] : t.requests)
                if (code == 200) {
                    EXPECT_GE(n, lastOk);
                    lastOk = n;
                }
        }
    });
    std::vector<std::thread> servers;
    for (int t = 0; t < kThreads; ++t)
        servers.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                // Opens at the first and closes at the last request of each hundred, so a thread
                // has at most one connection open and ends with none. Opening before closing is
                // what lets the reader demand closed <= opened.
                if (i % 100 == 0) counts.connectionOpened();
                counts.answered(i % 10 == 0 ? 304 : 200);
                if (i % 100 == 99) counts.connectionClosed();
            }
            counts.answered(t == 0 ? 42 : 503); // no such status: counted as the highest
        });
    for (std::thread& s : servers)
        s.join();
    // Set after the servers are joined, so the reader runs until all counting is over; it is
    // joined in turn before counts goes away.
    done = true;
    reader.join();

    const TrafficTotals t = counts.totals();
    // Compared as a whole vector, so codes must come in ascending order with no further entries.
    // Seven threads end with a 503, and thread 0's 42 shows up as the 599.
    const std::vector<std::pair<int, std::uint64_t>> expected{
        {200, kThreads * kRequests * 9 / 10},
        {304, kThreads * kRequests / 10},
        {503, kThreads - 1},
        {599, 1},
    };
    EXPECT_EQ(t.requests, expected);
    EXPECT_EQ(t.connectionsOpened, kThreads * kRequests / 100);
    EXPECT_EQ(t.openConnections(), 0u);
}

// The listener itself on loopback: the answers of handleAdminRequest, and a request that
// announces a body answered at once and its connection closed.
TEST(AdminListener, AnswersOverARealSocket) {
    std::string error;
    // Port 0 lets the system pick a free port, read back through server->port().
    ListenSocket socket = ListenSocket::open("127.0.0.1", 0, error);
    ASSERT_TRUE(socket) << error;
    std::atomic<int> snapshots{0};
    auto server = AdminServer::start(
        std::move(socket),
        [&] {
            ++snapshots;
            return serving();
        },
        error);
    ASSERT_TRUE(server) << error;

    HttpConnection connection(server->port());
    ASSERT_TRUE(connection.send(request("GET", "/metrics")));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers["content-type"], kMetricsContentType);
    EXPECT_EQ(reply->headers["cache-control"], "no-store");
    EXPECT_EQ(reply->body, renderMetrics(serving()));
    // Kept alive: the next request on the same connection.
    ASSERT_TRUE(connection.send(request("HEAD", "/health")));
    // true tells the client that no body follows. The HEAD answer still announces 3 bytes, the
    // length of "ok\n", and waiting for them would be in vain.
    reply = connection.read(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->headers["content-length"], "3");
    ASSERT_TRUE(connection.send(request("GET", "/health", "Content-Length: 1000000\r\n")));
    reply = connection.read();
    ASSERT_TRUE(reply) << "no answer while the body is still to come";
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(connection.closedByPeer());
    // One for GET /metrics and one for HEAD /health; the 413 took none. The check belongs before
    // the loop below, whose served cases take snapshots too.
    EXPECT_EQ(snapshots.load(), 2);

    // The request checks of the public listener, as libmicrohttpd hands requests over.
    struct Odd {
        const char* name;
        std::string bytes;
        int status;
    };
    const Odd odd[] = {
        {"absolute-form", "GET http://admin.example/health HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"no-host", "GET /health HTTP/1.1\r\n\r\n", 400},
        {"no-host-http-1.0", "GET /health HTTP/1.0\r\n\r\n", 200},
        {"two-hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"target-16-KiB",
         "GET /health?" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        {"lengths-disagree",
         "GET /health HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", 400},
        {"lower-case-method", "get /health HTTP/1.1\r\nHost: a\r\n\r\n", 501},
    };
    for (const Odd& o : odd) {
        SCOPED_TRACE(o.name);
        HttpConnection c(server->port());
        c.send(o.bytes);
        const auto answer = c.read(true);
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(answer->status, o.status);
    }
}

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05 UTC

// The close climbs 0.001 a minute: minute 99 starts at k1405 + 5940 and closes at 1.099. Since
// each close is above the last, a Call opened at one close is in profit at any later one.
Bar rising(std::int64_t minute) {
    const double close = 1.0 + 0.001 * static_cast<double>(minute);
    return Bar{k1405 + 60 * minute, close - 0.0005, close + 0.0002, close - 0.0007, close};
}

// A store that, once armed, holds the builder in the next outcome until released: a wedged
// builder, as a hung disk would make it.
class WedgingStore : public TradeStore {
public:
    void signalGiven(const Trade&) override {}
    // Runs on the builder's thread. It disarms first, so one outcome is held and later ones pass.
    // The wait gives up the mutex, without which release() could not get in. m_released is never
    // set back, so a second arm() after a release would not hold the builder.
    void outcomeKnown(const Trade&) override {
        std::unique_lock lock(m_mutex);
        if (!m_armed) return;
        m_armed = false;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        m_holding = false;
    }
    void arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    // Returns false when the time runs out, so a missing outcome fails the test instead of hanging
    // it.
    bool waitUntilHolding(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_holding; });
    }
    // The flag changes under the mutex, so the waiter cannot miss it between its check and its
    // sleep. Notifying after the unlock lets the woken thread take the mutex at once.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    bool m_released = false;
};

} // namespace

// The builder beats while it looks for work, bars or none; held in a store write it stops,
// so a watchdog fed by the beat has it restarted, and the status shows the beat's age grow.
TEST(ServiceBeat, AWedgedBuilderStopsBeatingAndBeatsAgainWhenFreed) {
    constexpr auto kBeat = 20ms;
    constexpr std::size_t kEuro = 0;
    std::vector<BarEvent> warm;
    for (std::int64_t m = 0; m < 100; ++m)
        warm.push_back({kEuro, rising(m)});
    // The reference is taken before the pointer moves into the service. The source stays where it
    // is on the heap, so bars can be given through it while its new owner keeps it.
    auto owned = std::make_unique<HandSource>(warm);
    HandSource& source = *owned;
    // store and beats are declared before service and so outlive it, as locals are destroyed in
    // reverse order; the builder uses both.
    WedgingStore store;
    std::atomic<int> beats{0};
    ServiceConfig config;
    config.server.path = "/signals";
    config.staleAfter = 600s;
    config.beatInterval = kBeat;
    config.beat = [&] { ++beats; };
    // Open at the warm-up's last close, settled by the fifth bar after it.
    const Trade open{1, kEuro, k1405 + 6000, Signal::Call, 1.099, k1405 + 6300, Outcome::Open, 0};
    std::string error;
    auto service = startService(config, std::move(owned), error, &store, {open});
    ASSERT_TRUE(service) << error;

    // Beats with no bar at all.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (beats.load() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kBeat);
    ASSERT_GE(beats.load(), 5) << "no beat without bars";

    // Armed before the bars are given, or the outcome could pass unheld. Minutes 100 to 104 span
    // k1405 + 6000 to 6300, the trade's expiry, and the last closes at 1.104, above the entry of
    // 1.099.
    store.arm();
    for (std::int64_t m = 100; m < 105; ++m)
        source.give({kEuro, rising(m)});
    ASSERT_TRUE(store.waitUntilHolding(5s)) << "the outcome never came";
    // Read once the hold is confirmed: the builder is now inside the store, so neither value may
    // move before release().
    const int atWedge = beats.load();
    const SteadyTime lastBeat = service->status().lastBeat;
    // Twenty beat intervals without a beat; the status, taken without the builder, says so.
    std::this_thread::sleep_for(20 * kBeat);
    EXPECT_EQ(beats.load(), atWedge) << "a wedged builder still beats";
    EXPECT_EQ(service->status().lastBeat, lastBeat);
    EXPECT_GE(std::chrono::steady_clock::now() - service->status().lastBeat, 15 * kBeat);

    store.release();
    const auto resumed = std::chrono::steady_clock::now() + 5s;
    while (beats.load() < atWedge + 3 && std::chrono::steady_clock::now() < resumed)
        std::this_thread::sleep_for(kBeat);
    EXPECT_GE(beats.load(), atWedge + 3) << "no beat once freed";
}
