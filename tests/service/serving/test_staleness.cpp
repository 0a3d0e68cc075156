#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/scramble.h"
#include "hand_source.h"
#include "http_client.h"
#include "serving/service.h"
#include "serving/staleness.h"
#include "sources/replay_source.h"
#include "sources/simulated_source.h"
#include "start_service.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace zentravo::service;
using namespace std::chrono_literals;
using zentravo::service::testing::getMessage;
using zentravo::service::testing::SeenMessage;
using zentravo::service::testing::waitForMessage;
namespace feed = zentravo::feed;

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05 UTC

} // namespace

TEST(Staleness, CountsWallClockTimeSinceEachInstrumentsLastBar) {
    const SteadyTime start{};
    Staleness staleness(180s, start);
    staleness.barBuilt(0, k1405, start + 10s);
    staleness.barBuilt(6, k1405, start + 100s);
    struct Case {
        const char* name;
        std::chrono::seconds at;
        bool euroStale, appleStale, othersStale, dead;
    };
    const Case cases[] = {
        {"all-fresh", 100s, false, false, false, false},
        {"start-counts-as-news", 179s, false, false, false, false},
        {"never-had-a-bar", 180s, false, false, true, false},
        {"euro", 190s, true, false, true, false},
        {"every-one", 280s, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StaleView view = staleness.at(start + c.at, 1797343500, k1405 + 60.0);
        EXPECT_EQ(view.stale[0], c.euroStale);
        EXPECT_EQ(view.stale[6], c.appleStale);
        for (std::size_t i : {1u, 5u, 11u})
            EXPECT_EQ(view.stale[i], c.othersStale) << i;
        EXPECT_EQ(view.dead, c.dead);
        EXPECT_EQ(view.anyStale(), c.euroStale || c.othersStale);
    }
    // The price clock stands well past the bar's close: a bar handled late is as old as that.
    const StaleView view = staleness.at(start + 400s, 1797343500, k1405 + 1000.7);
    EXPECT_EQ(view.quiet[0], 390s);
    EXPECT_EQ(view.age[0], 1000s) << "the price clock less the bar's close";
    EXPECT_EQ(view.age[1], 400s) << "the quiet time, without a bar";
    EXPECT_EQ(staleness.at(start + 400s, 0, k1405 - 3.0).age[0], 0s)
        << "a clock behind the close gives no negative age";
    EXPECT_TRUE(view.hadBar[0]);
    EXPECT_FALSE(view.hadBar[1]);
    EXPECT_EQ(view.reachedBy[0], k1405 + 390) << "the last close plus the quiet time";
    EXPECT_EQ(view.reachedBy[1], 1797343500) << "the wall clock, without a bar";

    // A new bar makes it fresh again.
    staleness.barBuilt(0, k1405 + 60, start + 400s);
    EXPECT_FALSE(staleness.at(start + 401s, 0, k1405 + 60.0).stale[0]);
    EXPECT_FALSE(staleness.at(start + 401s, 0, k1405 + 60.0).dead);
}

TEST(Staleness, ALiveFeedsInstrumentIsNotFreshBeforeItsFirstPrice) {
    const SteadyTime start{};
    Staleness staleness(180s, start);
    staleness.awaitPrices();
    staleness.kept(3, k1405); // USD/JPY has bars from an earlier run: catching up instead
    StaleView view = staleness.at(start + 1s, 0, k1405 + 60.0);
    EXPECT_TRUE(view.dead);
    EXPECT_TRUE(view.stale[0] && view.awaitingPrice[0]);
    EXPECT_TRUE(view.stale[3] && view.catchingUp[3] && !view.awaitingPrice[3]);
    EXPECT_FALSE(view.onlyAwaitingPrice()) << "one is catching up";

    // EUR/USD's first price at 100 s: fresh, and quiet from then on, not from the start.
    std::array<bool, kInstrumentCount> priced{};
    priced[0] = true;
    staleness.priced(priced, start + 100s);
    view = staleness.at(start + 200s, 0, k1405 + 60.0);
    EXPECT_FALSE(view.dead);
    EXPECT_FALSE(view.stale[0] || view.awaitingPrice[0]);
    EXPECT_EQ(view.quiet[0], 100s);
    EXPECT_TRUE(view.awaitingPrice[1] && view.stale[1]);
    EXPECT_EQ(staleness.nextChange(start + 200s), start + 280s);
    EXPECT_TRUE(staleness.at(start + 280s, 0, k1405 + 60.0).stale[0]);
    // A price that comes again changes nothing; a bar ends the wait as a price does.
    staleness.priced(priced, start + 250s);
    EXPECT_EQ(staleness.at(start + 260s, 0, k1405 + 60.0).quiet[0], 160s);
    staleness.barBuilt(6, k1405, start + 260s);
    EXPECT_FALSE(staleness.at(start + 261s, 0, k1405 + 60.0).awaitingPrice[6]);

    // Not covered: never awaited.
    std::array<bool, kInstrumentCount> covered{};
    covered[1] = true;
    staleness.cover(covered);
    view = staleness.at(start + 262s, 0, k1405 + 60.0);
    EXPECT_TRUE(view.awaitingPrice[1]);
    EXPECT_FALSE(view.awaitingPrice[2] || view.stale[2]);
    EXPECT_TRUE(view.onlyAwaitingPrice());

    // Nothing turns stale while every instrument awaits its first price.
    Staleness waiting(180s, start);
    waiting.awaitPrices();
    EXPECT_EQ(waiting.nextChange(start + 1s), std::nullopt);
    // Without awaitPrices (a replay, whose warm-up gives bars), the start counts as news.
    Staleness replay(180s, start);
    EXPECT_FALSE(replay.at(start + 1s, 0, k1405 + 60.0).stale[0]);
}

TEST(Staleness, SaysWhenTheNextInstrumentTurnsStale) {
    const SteadyTime start{};
    Staleness staleness(3s, start);
    EXPECT_EQ(staleness.nextChange(start), start + 3s);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        staleness.barBuilt(i, k1405, start + 2s);
    staleness.barBuilt(4, k1405 + 60, start + 1s); // an older build does not count
    EXPECT_EQ(staleness.nextChange(start + 2s), start + 5s);
    EXPECT_EQ(staleness.nextChange(start + 5s), std::nullopt);
}

TEST(Staleness, TheNoteNamesStaleInstrumentsThatHadBarsWithTheirQuietTime) {
    StaleView view;
    EXPECT_EQ(staleNote(view), "");
    view.stale[0] = view.hadBar[0] = true;
    view.quiet[0] = 119s;
    view.stale[6] = view.hadBar[6] = true;
    view.quiet[6] = 7199s;
    view.stale[8] = view.hadBar[8] = true;
    view.quiet[8] = 7200s;
    view.stale[1] = true;  // no bar in this run
    view.hadBar[2] = true; // fresh
    view.quiet[2] = 9999s;
    view.stale[11] = view.awaitingPrice[11] = true; // no price yet either, since the start
    view.quiet[11] = 30s;
    EXPECT_EQ(staleNote(view), "No new bar: EUR/USD for 119 s, APPLE for 119 min, COCA COLA for "
                               "2 h, BARCLAYS for 30 s. ");
    EXPECT_EQ(notOfferedNote(view), "");
    view.notOffered[7] = view.notOffered[10] = true;
    EXPECT_EQ(notOfferedNote(view), "Not offered by the venue: DELL, AMAZON. ");
}

namespace {

// A steady rise: every indicator says up, so the record carries a trend once warm.
Bar rising(std::int64_t minute) {
    const double close = 1.0 + 0.001 * static_cast<double>(minute);
    return Bar{k1405 + 60 * minute, close - 0.0005, close + 0.0002, close - 0.0007, close};
}

constexpr std::size_t kEuro = 0, kApple = 6;

// A hundred minutes of EUR/USD and APPLE rising: both go out with an up trend from the start.
std::vector<BarEvent> risingEuroAndApple() {
    std::vector<BarEvent> warm;
    for (std::int64_t m = 0; m < 100; ++m)
        for (std::size_t i : {kEuro, kApple})
            warm.push_back({i, rising(m)});
    return warm;
}

class RecordingStore : public TradeStore {
public:
    void signalGiven(const Trade&) override {}
    void outcomeKnown(const Trade& t) override {
        std::lock_guard lock(mutex);
        settled.push_back(t);
    }
    std::vector<Trade> settledSoFar() {
        std::lock_guard lock(mutex);
        return settled;
    }
    std::mutex mutex;
    std::vector<Trade> settled;
};

} // namespace

// The service on loopback with a source fed by hand and a short --stale-after: an instrument
// that stops goes out all "0" and is named, every instrument stopped answers 503, and a new
// bar brings the message back.
TEST(StaleSwitching, AStoppedInstrumentGoesOutAllZeroAndAStoppedFeedAnswers503) {
    constexpr auto kStaleAfter = 400ms;
    auto owned = std::make_unique<HandSource>(risingEuroAndApple());
    HandSource& source = *owned;
    ServiceConfig config;
    config.server.path = "/signals";
    config.server.threads = 2;
    config.staleAfter = kStaleAfter;
    // An open trade of an instrument that gives no bar in this run, long expired.
    RecordingStore store;
    const Trade open{1, 3, k1405, Signal::Put, 150.0, k1405 + 300, Outcome::Open, 0};
    std::string error;
    auto service = startService(config, std::move(owned), error, &store, {open});
    ASSERT_TRUE(service) << error;
    const std::uint16_t port = service->port();

    SeenMessage seen = getMessage(port);
    ASSERT_EQ(seen.status, 200);
    ASSERT_EQ(seen.items(kEuro).substr(2, 2), "10") << "no up trend to lose: " << seen.describe();
    EXPECT_EQ(seen.items(kApple).substr(2, 2), "10");

    // APPLE goes on, EUR/USD stops.
    std::int64_t minute = 100;
    auto lastBar = std::chrono::steady_clock::now();
    const auto appleGoesOn = [&] {
        lastBar = std::chrono::steady_clock::now();
        source.give({kApple, rising(minute++)});
    };
    seen = waitForMessage(
        port,
        [&](const SeenMessage& s) {
            return s.status == 200 && s.items(kEuro) == "000000" &&
                   s.tradeLog().find("No new bar: EUR/USD for ") != std::string::npos;
        },
        5s, appleGoesOn);
    EXPECT_EQ(seen.items(kEuro), "000000") << seen.describe();
    EXPECT_EQ(seen.items(kApple).substr(2, 2), "10") << "APPLE is still fresh";
    EXPECT_EQ(seen.tradeLog().find("APPLE for"), std::string::npos);
    // USD/JPY's trade expired long ago and no USD/JPY bar has come: unsettled.
    const auto settled = store.settledSoFar();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].id, 1u);
    EXPECT_EQ(settled[0].outcome, Outcome::Unsettled);

    // Every instrument stops: the feed is dead.
    seen = waitForMessage(
        port, [](const SeenMessage& s) { return s.status == 503; }, 5s);
    const auto deadAfter = std::chrono::steady_clock::now() - lastBar;
    ASSERT_EQ(seen.status, 503) << seen.describe();
    EXPECT_EQ(seen.header("retry-after"), "15");
    EXPECT_EQ(seen.header("cache-control"), "no-store");
    EXPECT_GE(deadAfter, kStaleAfter) << "dead before its time";

    // One bar brings the message back, its instrument fresh, the other still all "0".
    source.give({kEuro, rising(100)});
    seen = waitForMessage(
        port, [](const SeenMessage& s) { return s.status == 200; }, 5s);
    ASSERT_EQ(seen.status, 200) << seen.describe();
    EXPECT_EQ(seen.items(kEuro).substr(2, 2), "10") << seen.describe();
    EXPECT_EQ(seen.items(kApple), "000000") << seen.describe();
}

TEST(StaleSwitching, TheSimulatedMarketNeverGoesStale) {
    ServiceConfig config;
    config.server.path = "/signals";
    config.staleAfter = 1ms; // the command line refuses it for the simulated market; even so
    std::string error;
    auto service = startService(config, std::make_unique<SimulatedSource>(3), error);
    ASSERT_TRUE(service) << error;
    // A hundred times the time allowed.
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(service->publisher().current()->feedDead);
        std::this_thread::sleep_for(5ms);
    }
    const auto log = feed::parseMessage(feed::Descramble(service->publisher().current()->body))
                         .records.back()
                         .c1;
    EXPECT_EQ(log.find("No new bar"), std::string::npos) << log;
}

TEST(StaleSwitching, AReplayThatHasEndedGoesDead) {
    ReplayData data;
    for (std::int64_t m = 0; m < 120; ++m)
        data.bars.push_back({0, rising(m)});
    ServiceConfig config;
    config.server.path = "/signals";
    config.staleAfter = 300ms;
    std::string error;
    // A minute of bars a millisecond: the sixty minutes after the warm start are over at once.
    auto service =
        startService(config, std::make_unique<ReplaySource>(std::move(data), 60.0 * 1000), error);
    ASSERT_TRUE(service) << error;
    const SeenMessage seen = waitForMessage(
        service->port(), [](const SeenMessage& s) { return s.status == 503; }, 5s);
    EXPECT_EQ(seen.status, 503) << "an ended replay still looks live: " << seen.describe();
}

// A replay's bars age on its own clock, which runs at its speed: an instrument whose file ends
// early is as many market minutes behind as the others have gone on, on the page, in its JSON
// and in the status /metrics reads, although its last bar came only seconds ago.
TEST(StaleSwitching, AReplaysBarsAgeAtItsSpeed) {
    constexpr std::int64_t kMinutes = 220, kAppleEnds = 120; // the warm start takes 110
    ReplayData data;
    for (std::int64_t m = 0; m < kMinutes; ++m)
        for (std::size_t i : {kEuro, kApple})
            if (i == kEuro || m < kAppleEnds) data.bars.push_back({i, rising(m)});
    ServiceConfig config;
    config.server.path = "/signals";
    config.staleAfter = 60s; // nothing goes stale here: the ages are the point
    std::string error;
    // A minute of bars every 100 ms: APPLE ends a second after the warm start, EUR/USD 11 s.
    auto service =
        startService(config, std::make_unique<ReplaySource>(std::move(data), 600.0), error);
    ASSERT_TRUE(service) << error;
    const std::regex appleAge("\"key\":\"Apple\",[^}]*\"bar_age_seconds\":([0-9]+)");
    const auto jsonAge = [&] {
        std::smatch match;
        const std::string json = service->publisher().current()->json.body;
        return std::regex_search(json, match, appleAge) ? std::stol(match[1]) : -1;
    };
    // Forty market minutes past APPLE's last bar.
    constexpr auto kBehind = std::chrono::seconds(40 * 60);
    const auto until = std::chrono::steady_clock::now() + 20s;
    StaleView view = service->status().at(std::chrono::steady_clock::now());
    while ((view.age[kApple] < kBehind || jsonAge() < kBehind.count()) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        view = service->status().at(std::chrono::steady_clock::now());
    }
    ASSERT_GE(view.age[kApple], kBehind)
        << "APPLE's bar is " << view.age[kApple].count() << " s old, its quiet time "
        << view.quiet[kApple].count() << " s, after 20 s of replay";
    EXPECT_GE(jsonAge(), kBehind.count()) << service->publisher().current()->json.body;
    EXPECT_LT(view.quiet[kApple], kBehind) << "its wall-clock quiet time is no market time";
    EXPECT_FALSE(view.stale[kApple]);
    // EUR/USD goes on: its newest bar is a market minute old or so (each market minute here
    // is 100 ms, so a builder two seconds late on a loaded machine still passes).
    EXPECT_LT(view.age[kEuro], kBehind / 2) << view.age[kEuro].count();
}

namespace {

// A hand-fed source whose market stops offering instruments while it runs, as a FIX venue's
// reject of a symbol does.
class RefusingSource : public HandSource {
public:
    using HandSource::HandSource;
    bool offers(std::size_t instrument) const override { return !m_refused[instrument]; }
    void refuse(std::size_t instrument) { m_refused[instrument] = true; }
    void offer(std::size_t instrument) { m_refused[instrument] = false; }

private:
    std::array<std::atomic<bool>, kInstrumentCount> m_refused{};
};

} // namespace

// An instrument the market turns out not to offer is left out as one the source does not
// cover: all "0", never stale, not counted for a dead feed, and shown as not offered.
TEST(StaleSwitching, AnInstrumentTheMarketDoesNotOfferIsLeftOutAsUncovered) {
    constexpr auto kStaleAfter = 400ms;
    auto owned = std::make_unique<RefusingSource>(risingEuroAndApple());
    RefusingSource& source = *owned;
    ServiceConfig config;
    config.server.path = "/signals";
    config.staleAfter = kStaleAfter;
    config.covered.fill(false);
    config.covered[kEuro] = config.covered[kApple] = true;
    std::string error;
    auto service = startService(config, std::move(owned), error);
    ASSERT_TRUE(service) << error;
    const std::uint16_t port = service->port();
    ASSERT_EQ(getMessage(port).items(kApple).substr(2, 2), "10");

    source.refuse(kApple);
    std::int64_t minute = 100;
    SeenMessage seen = waitForMessage(
        port, [&](const SeenMessage& s) { return s.status == 200 && s.items(kApple) == "000000"; },
        5s,
        [&] {
            source.give({kEuro, rising(minute++)});
        });
    EXPECT_EQ(seen.items(kApple), "000000") << seen.describe();
    EXPECT_EQ(seen.items(kEuro).substr(2, 2), "10") << seen.describe();
    // The trade log names it as such, not as an instrument without a new bar.
    EXPECT_EQ(seen.tradeLog().rfind("Not offered by the venue: APPLE. Since start: ", 0), 0u)
        << seen.tradeLog();
    EXPECT_EQ(seen.tradeLog().find("No new bar"), std::string::npos) << seen.tradeLog();
    const StaleView view = service->status().at(std::chrono::steady_clock::now());
    EXPECT_TRUE(view.notOffered[kApple] && view.uncovered[kApple] && !view.stale[kApple]);
    // Never covered is not "not offered".
    EXPECT_TRUE(view.uncovered[3] && !view.notOffered[3]);
    const std::string page = service->publisher().current()->page.body;
    const auto row = [&](std::string_view key) {
        const auto at = page.find("<tr data-key=\"" + std::string(key) + "\">");
        return at == std::string::npos ? std::string()
                                       : page.substr(at, page.find("</tr>", at) - at);
    };
    EXPECT_NE(row(feed::kInstruments[kApple].key).find("not offered"), std::string::npos) << page;
    EXPECT_NE(row(feed::kInstruments[3].key).find("not covered"), std::string::npos) << page;
    const std::string json = service->publisher().current()->json.body;
    const auto apple = json.find("\"key\":\"Apple\"");
    ASSERT_NE(apple, std::string::npos) << json;
    EXPECT_EQ(json.find("\"offered\":false"), json.find("\"offered\":false", apple)) << json;
    EXPECT_EQ(json.find("\"offered\":false"), json.rfind("\"offered\":false")) << json;

    // EUR/USD stops: it was the last one offered, so the feed is dead.
    seen = waitForMessage(
        port, [](const SeenMessage& s) { return s.status == 503; }, 5s);
    EXPECT_EQ(seen.status, 503) << seen.describe();
    EXPECT_FALSE(service->status().at(std::chrono::steady_clock::now()).stale[kApple]);

    // The market offers it again: it is served from its next bar on.
    source.offer(kApple);
    seen = waitForMessage(
        port,
        [](const SeenMessage& s) {
            return s.status == 200 && s.items(kApple).substr(2, 2) == "10";
        },
        5s,
        [&] {
            source.give({kApple, rising(minute++)});
        });
    EXPECT_EQ(seen.items(kApple).substr(2, 2), "10") << seen.describe();
    EXPECT_EQ(seen.tradeLog().find("Not offered"), std::string::npos) << seen.tradeLog();
}
