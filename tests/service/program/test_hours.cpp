// Trading hours on the real program, its clock set by Debian's libfaketime: the simulated
// market on a Saturday, a weekday night, a day between the US and the UK clock changes, a
// NYSE holiday and an early close, as /health, /metrics, the message, the page and the JSON
// tell it, and no trade kept of the day it made up; a tick feed closed at the weekend, waiting
// for its first price only once its market opens; a FIX session closed outside its own hours.
#include "feed/instruments.h"
#include "feed/notice.h"
#include "http_client.h"
#include "market/calendar_file.h"
#include "record/history.h"
#include "service_process.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

using namespace zentravo::service;
using namespace zentravo::service::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kStateTimeout = 20s;
constexpr auto kPoll = 100ms;
constexpr std::size_t kEuro = 0, kApple = 6, kBarclays = 11;
// The fast clock's speed, and the longest its run may take: about 13 s at this speed.
constexpr int kFastClock = 240;
constexpr auto kFastRunTimeout = 90s;

std::int64_t utc(const char* text) {
    const auto t = parseTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

HttpReply get(std::uint16_t port, const std::string& path) {
    HttpConnection connection(port);
    if (!connection.send(request("GET", path))) return {};
    return connection.read().value_or(HttpReply{});
}

// Asks `path` until `holds` says yes; the last reply either way.
HttpReply waitFor(std::uint16_t port, const std::string& path,
                  const std::function<bool(const HttpReply&)>& holds,
                  std::chrono::milliseconds timeout = kStateTimeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    HttpReply reply = get(port, path);
    while (!holds(reply) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kPoll);
        reply = get(port, path);
    }
    return reply;
}

// The value of one series of an exposition; nothing if absent.
std::optional<double> metric(const std::string& exposition, const std::string& series) {
    const std::string start = "\n" + series + " ";
    const auto at = ("\n" + exposition).find(start);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(exposition.c_str() + at + series.size() + 1, nullptr);
}

std::string instrumentSeries(const char* name, std::size_t i) {
    return std::string(name) + "{instrument=\"" + std::string(zentravo::feed::kInstruments[i].key) +
           "\"}";
}

std::string firstLine(const std::string& log) {
    return log.substr(0, log.find('|'));
}

std::vector<std::string> withClock(std::int64_t at, std::vector<std::string> env = {}) {
    for (std::string& e : fakeClockAt(at))
        env.push_back(std::move(e));
    return env;
}

} // namespace

TEST(Hours, TheSimulatedMarketKeepsEachInstrumentsHours) {
    struct Case {
        const char* name;
        const char* time;
        std::set<std::size_t> open;
        const char* health;
        const char* notice; // the head of the trade log's first line
        const char* page;   // what the page says of Apple (or of every market)
    };
    const std::set<std::size_t> pairs{0, 1, 2, 3, 4, 5};
    std::set<std::size_t> all = pairs;
    all.insert({6, 7, 8, 9, 10, 11});
    std::set<std::size_t> pairsAndBarclays = pairs;
    pairsAndBarclays.insert(11);
    const Case cases[] = {
        {"saturday",
         "2026-03-14T12:00Z",
         {},
         "ok; closed: every market until Sun 21:00 UTC\n",
         "SIMULATED PRICES, not a market. Closed: EUR/USD, EUR/CHF, AUD/USD, USD/JPY, GBP/JPY, "
         "GBP/USD until Sun 21:00 UTC, APPLE, DELL, COCA COLA, GOLDMAN SACHS, AMAZON until Mon "
         "13:30 UTC, BARCLAYS until Mon 08:00 UTC. Since start: ",
         "Every market is closed; the first opens Sun 21:00 UTC."},
        {"weekday-night", "2026-03-03T03:00Z", pairs,
         "ok; closed: Apple, Dell, Coca Cola, Goldman Sachs, Amazon until Tue 14:30 UTC, "
         "Barclays until Tue 08:00 UTC\n",
         "SIMULATED PRICES, not a market. Closed: APPLE, DELL, COCA COLA, GOLDMAN SACHS, AMAZON "
         "until Tue 14:30 UTC, BARCLAYS until Tue 08:00 UTC. Since start: ",
         "<td>closed, opens Tue 14:30 UTC</td>"},
        {"between-the-clock-changes", "2026-03-11T13:45Z", all, "ok\n",
         "SIMULATED PRICES, not a market. Since start: ", "<td>fresh</td>"},
        {"nyse-holiday", "2026-01-19T15:00Z", pairsAndBarclays,
         "ok; closed: Apple, Dell, Coca Cola, Goldman Sachs, Amazon until Tue 14:30 UTC\n",
         "SIMULATED PRICES, not a market. Closed: APPLE, DELL, COCA COLA, GOLDMAN SACHS, AMAZON "
         "until Tue 14:30 UTC. Since start: ",
         "<td>closed, opens Tue 14:30 UTC</td>"},
        {"early-close-afternoon", "2026-11-27T18:30Z", pairs,
         "ok; closed: Apple, Dell, Coca Cola, Goldman Sachs, Amazon until Mon 14:30 UTC, "
         "Barclays until Mon 08:00 UTC\n",
         "SIMULATED PRICES, not a market. Closed: APPLE, DELL, COCA COLA, GOLDMAN SACHS, AMAZON "
         "until Mon 14:30 UTC, BARCLAYS until Mon 08:00 UTC. Since start: ",
         "<td>closed, opens Mon 14:30 UTC</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path history = folder.path() / "history.sqlite";
        ServiceProcess service(folder.path(),
                               {"serve", "--listen", "127.0.0.1:0", "--metrics-listen",
                                "127.0.0.1:0", "--threads", "1", "--calendar",
                                ZENTRAVO_CALENDAR_EXAMPLE, "--history", history.string()},
                               withClock(utc(c.time)));
        const auto port = service.waitForPort();
        const auto admin = service.waitForAdminPort();
        ASSERT_TRUE(port && admin) << service.errors();

        const HttpReply health = get(*admin, "/health");
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, c.health);
        const std::string metrics = get(*admin, "/metrics").body;
        EXPECT_EQ(metric(metrics, "zentravo_feed_dead"), 0.0) << metrics;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            SCOPED_TRACE(zentravo::feed::kInstruments[i].key);
            EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_open", i)),
                      c.open.count(i) ? 1.0 : 0.0);
            EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_stale", i)), 0.0);
        }

        const SeenMessage seen = getMessage(*port);
        ASSERT_EQ(seen.status, 200) << seen.describe();
        EXPECT_TRUE(firstLine(seen.tradeLog()).starts_with(c.notice)) << seen.tradeLog();
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            if (!c.open.count(i)) {
                EXPECT_EQ(seen.items(i), "000000") << i;
            }
        const HttpReply page = get(*port, "/");
        const std::size_t apple = page.body.find("data-key=\"Apple\"");
        EXPECT_NE(page.body.find(c.page, c.open.empty() ? 0 : apple), std::string::npos)
            << page.body;
        const HttpReply json = get(*port, "/record.json");
        const std::size_t appleJson = json.body.find("{\"key\":\"Apple\"");
        const std::string appleState =
            json.body.substr(appleJson, json.body.find("{\"key\":\"Dell\"") - appleJson);
        EXPECT_NE(appleState.find(c.open.count(kApple) ? "\"closed\":false,\"opens\":null"
                                                       : "\"closed\":true,\"opens\":\"20"),
                  std::string::npos)
            << appleState;

        // The made-up day before the start feeds the indicators only: a fresh history holds
        // no trade of it, whatever hours it kept (that no signal is given outside them is
        // TradingHours.NoSignalIsGivenThatCannotBeTradedAndEveryShownOneIsRecorded's).
        service.signal(SIGTERM);
        ASSERT_EQ(service.waitForExit(), 0) << service.errors();
        std::string error;
        const auto kept = History::open(history.string(), History::Access::Read, {}, error);
        ASSERT_TRUE(kept) << error;
        EXPECT_TRUE(kept->kept().empty()) << kept->kept().size() << " trades kept at start";
    }
}

// The simulated market on a clock running fast through the NYSE's early close on the Friday
// after Thanksgiving (18:00 UTC), Barclays closed since 16:30: every trade it keeps as it runs
// comes from a bar of an open market and enters and expires inside its session; the US stocks
// trade until their close, the currency pairs on past it, Barclays not at all.
TEST(Hours, TheSimulatedMarketKeepsItsHoursAsItRuns) {
    const std::int64_t start = utc("2026-11-27T17:20Z");
    const std::int64_t usClose = utc("2026-11-27T18:00Z");
    const std::string until = "2026-11-27T18:10";
    ScratchFolder folder;
    const fs::path history = folder.path() / "history.sqlite";
    ServiceProcess service(folder.path(),
                           {"serve", "--listen", "127.0.0.1:0", "--threads", "1", "--seed", "3",
                            "--calendar", ZENTRAVO_CALENDAR_EXAMPLE, "--history", history.string()},
                           fastClockAt(start, kFastClock));
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    const auto newestBar = [](const HttpReply& reply) {
        const auto at = reply.body.find("\"newest_bar\":\"");
        return at == std::string::npos ? std::string() : reply.body.substr(at + 14, 16);
    };
    const HttpReply reached = waitFor(
        *port, "/record.json", [&](const HttpReply& r) { return newestBar(r) >= until; },
        kFastRunTimeout);
    ASSERT_GE(newestBar(reached), until) << reached.body.substr(0, 300);
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitForExit(), 0) << service.errors();

    std::string error;
    const auto calendar = readCalendarFile(ZENTRAVO_CALENDAR_EXAMPLE, error);
    ASSERT_TRUE(calendar) << error;
    const auto kept = History::open(history.string(), History::Access::Read, {}, error);
    ASSERT_TRUE(kept) << error;
    std::size_t stocks = 0, pairs = 0;
    for (const Trade& t : kept->kept()) {
        const std::string key(zentravo::feed::kInstruments[t.instrument].key);
        SCOPED_TRACE(key + " signal " + formatMinute(t.time));
        EXPECT_GT(t.time, start) << "a trade of the day made up before the start";
        EXPECT_TRUE(calendar->isOpen(t.instrument, t.time - kBarSeconds));
        EXPECT_NE(t.instrument, kBarclays);
        if (t.entered == 0) continue;
        EXPECT_TRUE(calendar->openThrough(t.instrument, t.entered, t.expiry))
            << "entered " << formatSecond(t.entered) << " expiry " << formatSecond(t.expiry);
        if (t.instrument >= kApple && t.instrument < kBarclays) {
            ++stocks;
            EXPECT_LE(t.expiry, usClose);
        } else {
            ++pairs;
        }
    }
    EXPECT_GT(stocks, 0u);
    EXPECT_GT(pairs, 0u);
}

TEST(Hours, ATickFeedIsClosedAtTheWeekendAndWaitsForAPriceOnlyOnceItsMarketOpens) {
    // Three seconds before the currency week opens at 21:00 UTC on the Sunday after the US
    // clock change.
    const std::int64_t start = utc("2026-03-15T20:59:57Z");
    ScratchFolder folder;
    ServiceProcess service(folder.path(),
                           {"serve", "--source", "stdin", "--stale-after", "3", "--listen",
                            "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0", "--threads", "1",
                            "--calendar", ZENTRAVO_CALENDAR_EXAMPLE, "--history",
                            (folder.path() / "history.sqlite").string()},
                           withClock(start));
    const auto began = std::chrono::steady_clock::now();
    const auto port = service.waitForPort();
    const auto admin = service.waitForAdminPort();
    ASSERT_TRUE(port && admin) << service.errors();

    HttpReply health = get(*admin, "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok; closed: every market until Sun 21:00 UTC\n");
    SeenMessage seen = getMessage(*port);
    EXPECT_EQ(seen.status, 200) << seen.describe();
    EXPECT_TRUE(firstLine(seen.tradeLog()).starts_with("Closed: EUR/USD, ")) << seen.tradeLog();

    // Ticks of closed markets, by their own time, are refused as such.
    ASSERT_TRUE(service.write("AAPL," + std::to_string(start) + ",230\nEURUSD," +
                              std::to_string(start - 1) + ",1.08\n"));
    const HttpReply refused = waitFor(*admin, "/metrics", [](const HttpReply& r) {
        return metric(r.body, "zentravo_rejected_tick_lines_total{reason=\"closed\"}") == 2.0;
    });
    EXPECT_EQ(metric(refused.body, "zentravo_rejected_tick_lines_total{reason=\"closed\"}"), 2.0)
        << refused.body;

    // The pairs open, and no tick has come since the start: nothing tells of a calm market, so
    // the feed is not ready until a first price; never before the opening. (A feed that had
    // prices goes stale once open for the stale time: tests/service/serving.)
    health = waitFor(*admin, "/health", [](const HttpReply& r) { return r.status == 503; });
    const auto dead = std::chrono::steady_clock::now();
    EXPECT_EQ(health.status, 503) << health.body;
    EXPECT_EQ(health.body, "not ready: no price yet\n");
    EXPECT_GE(dead - began, 2s) << "503 before the pairs opened";
    const std::string metrics = get(*admin, "/metrics").body;
    EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_open", kEuro)), 1.0);
    EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_stale", kEuro)), 1.0);
    EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_open", kApple)), 0.0);
    EXPECT_EQ(metric(metrics, instrumentSeries("zentravo_instrument_stale", kApple)), 0.0);
    EXPECT_EQ(metric(metrics, "zentravo_feed_dead"), 1.0);
    // The builder publishes at its next look, a second at most after /health can tell.
    EXPECT_EQ(waitForMessage(
                  *port, [](const SeenMessage& m) { return m.status == 503; }, kStateTimeout)
                  .status,
              503);
    EXPECT_TRUE(service.waitForError("every market is closed until Sun 21:00 UTC"));
    EXPECT_TRUE(service.waitForError("a market is open again"));
}

// A FIX session whose settings log it out from 12:00 to 13:00 UTC each day, started four
// seconds before 13:00 on a Wednesday when no venue listens: outside its hours it is closed,
// not down, and the start says its hours are the narrower; once they begin and it cannot log
// on, it is down.
TEST(Hours, AFixSessionOutsideItsOwnHoursIsClosedNotDown) {
    const std::int64_t start = utc("2026-03-11T12:59:56Z");
    ScratchFolder folder;
    const fs::path settings = folder.path() / "fix.cfg";
    std::ofstream(settings) << "[DEFAULT]\nConnectionType=initiator\nReconnectInterval=1\n"
                               "HeartBtInt=30\nStartTime=13:00:00\nEndTime=12:00:00\n"
                               "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=ZENTRAVO\n"
                               "TargetCompID=VENUE\nSocketConnectHost=127.0.0.1\n"
                               "SocketConnectPort=1\n";
    ServiceProcess service(folder.path(),
                           {"serve", "--source", "fix", "--fix-settings", settings.string(),
                            "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                            "--threads", "1", "--calendar", ZENTRAVO_CALENDAR_EXAMPLE, "--history",
                            (folder.path() / "history.sqlite").string()},
                           withClock(start));
    const auto port = service.waitForPort();
    const auto admin = service.waitForAdminPort();
    ASSERT_TRUE(port && admin) << service.errors();
    EXPECT_TRUE(service.waitForError("the FIX session's hours (daily 13:00-12:00 UTC) leave "
                                     "EUR/USD, EUR/CHF"))
        << service.errors();

    HttpReply health = get(*admin, "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok; closed: every market until Wed 13:00 UTC\n");
    EXPECT_EQ(getMessage(*port).status, 200);
    EXPECT_EQ(metric(get(*admin, "/metrics").body, "zentravo_fix_session_down_seconds"), 0.0);

    health = waitFor(*admin, "/health", [](const HttpReply& r) { return r.status == 503; });
    EXPECT_EQ(health.status, 503);
    EXPECT_TRUE(health.body.starts_with("not ready: ")) << health.body;
}
