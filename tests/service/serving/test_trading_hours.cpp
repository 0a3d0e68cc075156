// The trading hours in the service: no signal whose trade cannot end inside its session, and
// every signal a board sees is one the record holds; a close settles what expired by it and
// leaves the rest unsettled; a closed market on the message, the page and /health, and
// staleness counted from the opening, on a source whose price clock the test sets.
#include "feed/instruments.h"
#include "hand_source.h"
#include "http/admin.h"
#include "http_client.h"
#include "record/trade_log.h"
#include "serving/service.h"
#include "signals/signal_desk.h"
#include "sources/simulated_market.h"
#include "start_service.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace zentravo::service;
using namespace std::chrono_literals;
using zentravo::service::testing::getMessage;
using zentravo::service::testing::SeenMessage;
using zentravo::service::testing::waitForMessage;

namespace {

constexpr std::size_t kEuro = 0, kApple = 6, kBarclays = 11;

std::int64_t utc(const char* text) {
    const auto t = parseTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

const TradingCalendar& standard() {
    static const TradingCalendar calendar = [] {
        std::string error;
        auto c = TradingCalendar::standard(error);
        EXPECT_TRUE(c) << error;
        return c.value_or(TradingCalendar::alwaysOpen());
    }();
    return calendar;
}

class RecordingStore : public TradeStore {
public:
    void signalGiven(const Trade& t) override {
        std::lock_guard lock(mutex);
        given.push_back(t);
    }
    void outcomeKnown(const Trade& t) override {
        std::lock_guard lock(mutex);
        settled.push_back(t);
    }
    std::vector<Trade> settledSoFar() {
        std::lock_guard lock(mutex);
        return settled;
    }
    std::mutex mutex;
    std::vector<Trade> given, settled;
};

} // namespace

// Ten trading days of APPLE's random walk, bar by bar, through a desk that keeps the hours
// and one that does not: the first gives no trade that ends after its session's close, and
// whenever its message shows a signal the record's newest signal of APPLE is that one.
TEST(TradingHours, NoSignalIsGivenThatCannotBeTradedAndEveryShownOneIsRecorded) {
    for (const std::int64_t delay : {std::int64_t{0}, std::int64_t{15}}) {
        SCOPED_TRACE(delay);
        RecordingStore withHours, without;
        SignalDesk keeping("replay", 5, &withHours, EntryRule{delay});
        keeping.keepHours(standard());
        SignalDesk around("replay", 5, &without, EntryRule{delay});
        SimulatedMarket market(7);
        std::array<bool, kInstrumentCount> apple{};
        apple[kApple] = true;
        std::size_t shownChecked = 0;
        for (std::int64_t t = utc("2026-03-02T00:00Z"); t < utc("2026-03-14T00:00Z"); t += 60) {
            if (!standard().isOpen(kApple, t)) continue;
            for (const BarEvent& e : market.minute(t, apple)) {
                keeping.onBar(e);
                around.onBar(e);
            }
            const Signal shown = keeping.recordView(t + 60).instruments[kApple].criteria.signal;
            if (shown == Signal::None) continue;
            ++shownChecked;
            // The newest signal of APPLE given so far (trades or still waiting for entry).
            ASSERT_FALSE(withHours.given.empty() && keeping.log().waiting() == 0);
            if (keeping.log().waiting() == 0)
                ASSERT_EQ(withHours.given.back().direction, shown) << formatMinute(t);
        }
        for (const Trade& trade : withHours.given)
            EXPECT_TRUE(standard().openThrough(kApple, trade.entered, trade.expiry))
                << formatSecond(trade.entered) << " to " << formatSecond(trade.expiry);
        std::size_t untradable = 0;
        for (const Trade& trade : without.given)
            untradable += !standard().openThrough(kApple, trade.entered, trade.expiry);
        EXPECT_GT(untradable, 0u) << "the walk gave no signal near a close to hold back";
        EXPECT_GT(shownChecked, 100u);
    }
}

TEST(TradingHours, AClosingMarketSettlesWhatExpiredByItAndLeavesTheRestUnsettled) {
    const std::int64_t close = utc("2026-03-11T20:00Z");
    RecordingStore store;
    TradeLog log(300, &store, EntryRule{15});
    const Bar last{close - 60, 230, 231, 229, 230.5};
    // Restored: one expiring at the close, one after it (a closure nobody planned for), and a
    // signal still waiting for its entry.
    log.restore({{1, kApple, close - 360, Signal::Call, 230.0, close, Outcome::Open, 0, 15, "",
                  close - 300},
                 {2, kApple, close - 120, Signal::Put, 230.0, close + 120, Outcome::Open, 0, 15, "",
                  close - 180},
                 {3, kApple, close - 60, Signal::Call, 0, 0, Outcome::Open, 0, 15, "", 0},
                 {4, kEuro, close - 60, Signal::Call, 1.08, close + 240, Outcome::Open, 0, 15, "",
                  close - 60}});
    log.onBar(kApple, last);
    ASSERT_EQ(store.settled.size(), 1u);
    EXPECT_EQ(store.settled[0].id, 1u);
    EXPECT_EQ(store.settled[0].outcome, Outcome::Win);

    EXPECT_EQ(log.marketClosed(kApple, close), 2u);
    ASSERT_EQ(store.settled.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(store.settled[i].instrument, kApple);
        EXPECT_EQ(store.settled[i].outcome, Outcome::Unsettled);
    }
    EXPECT_EQ(log.waiting(), 0u);
    // Another instrument's trade is not its market's.
    EXPECT_EQ(log.tally().open, 1u);
}

// With ticks a trade enters at the first tick after its delay, which may come late: one that
// would then end after the close never enters, and is unsettled without a price.
TEST(TradingHours, ATradeThatCouldNoLongerEndBeforeTheCloseNeverEnters) {
    const std::int64_t close = utc("2026-03-11T20:00Z");
    const std::int64_t enterBy = close - 300;
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late);
        RecordingStore store;
        TradeLog log(300, &store, EntryRule{15, PriceGrain::Ticks});
        const Bar signalBar{close - 420, 230, 231, 229, 230.5}; // closes at 19:54
        log.onSignal(kApple, Signal::Call, signalBar, enterBy);
        log.onTick(kApple, static_cast<double>(late ? enterBy + 20 : enterBy - 20), 230.6);
        if (late) {
            ASSERT_EQ(store.settled.size(), 1u);
            EXPECT_EQ(store.settled[0].outcome, Outcome::Unsettled);
            EXPECT_EQ(store.settled[0].entered, 0);
            EXPECT_TRUE(store.given.empty());
        } else {
            ASSERT_EQ(store.given.size(), 1u);
            EXPECT_LE(store.given[0].expiry, close);
        }
        EXPECT_EQ(log.waiting(), 0u);
    }
}

namespace {

// A hand-fed source whose prices' clock the test sets.
class ClockedSource : public HandSource {
public:
    ClockedSource(std::vector<BarEvent> warmUp, std::int64_t clock)
        : HandSource(std::move(warmUp)), m_clock(static_cast<double>(clock)) {}
    std::optional<double> priceClock() const override { return m_clock.load(); }
    void setClock(std::int64_t t) { m_clock = static_cast<double>(t); }

private:
    std::atomic<double> m_clock;
};

std::vector<BarEvent> euroUpTo(std::int64_t close) {
    std::vector<BarEvent> bars;
    for (std::int64_t m = 100; m > 0; --m) {
        const double price = 1.08 + 0.0001 * static_cast<double>(100 - m);
        bars.push_back(
            {kEuro, {close - 60 * m, price - 0.0001, price + 0.0002, price - 0.0002, price}});
    }
    return bars;
}

std::string firstLine(const SeenMessage& seen) {
    const std::string log = seen.tradeLog();
    return log.substr(0, log.find('|'));
}

} // namespace

// EUR/USD's last bars on the Friday before the currency week ends, a trade restored that
// expires after the close: at the close EUR/USD goes out all "0" and named closed, the feed is
// not dead however long no bar comes, the trade is unsettled; at Sunday's opening it counts as
// fresh, and goes stale once it has been open for the stale time without a bar.
TEST(TradingHours, AClosedMarketIsNotStaleAndStalenessCountsFromItsOpening) {
    constexpr auto kStaleAfter = 1500ms;
    const std::int64_t friday = utc("2026-03-13T20:55Z");
    auto owned = std::make_unique<ClockedSource>(euroUpTo(friday), friday);
    ClockedSource& source = *owned;
    ServiceConfig config;
    config.server.path = "/signals";
    config.server.threads = 1;
    config.staleAfter = kStaleAfter;
    config.covered = {};
    config.covered[kEuro] = config.covered[kApple] = true;
    config.calendar = std::make_shared<const TradingCalendar>(standard());
    RecordingStore store;
    const std::int64_t close = utc("2026-03-13T21:00Z");
    const Trade acrossTheClose{1,    kEuro,       friday - 60,   Signal::Call,
                               1.08, close + 120, Outcome::Open, 0,
                               15,   "replay",    friday - 180};
    std::string error;
    auto service = startService(config, std::move(owned), error, &store, {acrossTheClose});
    ASSERT_TRUE(service) << error;
    const std::uint16_t port = service->port();

    // The currency week ends; no bar comes for longer than the stale time.
    source.setClock(close + 30);
    SeenMessage seen = waitForMessage(
        port,
        [](const SeenMessage& s) {
            return s.status == 200 && firstLine(s).starts_with("Closed: EUR/USD until Sun 21:00 "
                                                               "UTC, APPLE until Mon 13:30 UTC. ");
        },
        5s);
    EXPECT_TRUE(firstLine(seen).starts_with("Closed: EUR/USD until Sun 21:00 UTC"))
        << seen.describe();
    EXPECT_EQ(seen.items(kEuro), "000000");
    std::this_thread::sleep_for(kStaleAfter * 2);
    seen = getMessage(port);
    EXPECT_EQ(seen.status, 200) << seen.describe();
    EXPECT_EQ(firstLine(seen).find("No new bar"), std::string::npos) << seen.describe();
    const auto settled = store.settledSoFar();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, Outcome::Unsettled);
    const StaleView closedView = service->status().at(std::chrono::steady_clock::now());
    EXPECT_TRUE(closedView.allClosed());
    EXPECT_FALSE(closedView.dead);

    // Sunday's opening: news for EUR/USD, whose last bar is two days old, then stale.
    source.setClock(utc("2026-03-15T21:00:01Z"));
    const auto opened = std::chrono::steady_clock::now();
    seen = waitForMessage(
        port,
        [](const SeenMessage& s) {
            return s.status == 200 &&
                   firstLine(s).starts_with("Closed: APPLE until Mon 13:30 UTC. ");
        },
        5s);
    EXPECT_TRUE(firstLine(seen).starts_with("Closed: APPLE until Mon 13:30 UTC. "))
        << seen.describe();
    seen = waitForMessage(
        port, [](const SeenMessage& s) { return s.status == 503; }, 5s);
    EXPECT_EQ(seen.status, 503) << seen.describe();
    EXPECT_GE(std::chrono::steady_clock::now() - opened, kStaleAfter);
}

TEST(TradingHours, HealthSaysWhatIsClosedUntilWhen) {
    MetricsSnapshot s;
    s.ready = true;
    s.hoursAt = utc("2026-03-14T12:00Z");
    const auto closeAll = [&] {
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            s.open[i] = false;
            s.opens[i] = i < 6            ? utc("2026-03-15T21:00Z")
                         : i == kBarclays ? utc("2026-03-16T08:00Z")
                                          : utc("2026-03-16T13:30Z");
        }
    };
    closeAll();
    EXPECT_EQ(healthAnswer(s).status, 200);
    EXPECT_EQ(healthAnswer(s).text, "ok; closed: every market until Sun 21:00 UTC\n");

    // The pairs open: the stocks named by when they open, an uncovered one not at all.
    for (std::size_t i = 0; i < 6; ++i)
        s.open[i] = true;
    s.covered[7] = false;
    EXPECT_EQ(healthAnswer(s).text,
              "ok; closed: Apple, Coca Cola, Goldman Sachs, Amazon until Mon 13:30 UTC, Barclays "
              "until Mon 08:00 UTC\n");
    s.stale[kEuro] = true;
    EXPECT_EQ(healthAnswer(s).text,
              "ok; stale: EURUSD; closed: Apple, Coca Cola, Goldman Sachs, Amazon until Mon 13:30 "
              "UTC, Barclays until Mon 08:00 UTC\n");

    // A FIX session logged out is closed while every market it serves is, down otherwise.
    s.stale = {};
    s.fix = FixSessionMetrics{};
    s.fix->down = "venue logged out: session time ended";
    EXPECT_EQ(healthAnswer(s).status, 503);
    closeAll();
    EXPECT_EQ(healthAnswer(s).status, 200);
    EXPECT_EQ(healthAnswer(s).text, "ok; closed: every market until Sun 21:00 UTC\n");
}

TEST(TradingHours, OpeningsAsPeopleReadThem) {
    const std::int64_t now = utc("2026-03-14T12:00Z");
    EXPECT_EQ(formatUpcoming(utc("2026-03-15T21:00Z"), now), "Sun 21:00 UTC");
    EXPECT_EQ(formatUpcoming(utc("2026-03-20T11:59Z"), now), "Fri 11:59 UTC");
    // From six days on a weekday would name two days: the date does.
    EXPECT_EQ(formatUpcoming(utc("2026-03-20T12:00Z"), now), "2026-03-20 12:00 UTC");
}

// Sixty trading days of APPLE's random walk: a signal the rules give over a close is held
// back there (no trade fits before it), shown again at the next session's first bar if the
// rules still give it, and given there; the desk without hours gives none of these anew.
TEST(TradingHours, ASignalHeldBackAtACloseIsGivenAtTheNextOpenIfTheRulesStillGiveIt) {
    RecordingStore withHours;
    SignalDesk keeping("replay", 5, &withHours, EntryRule{0});
    keeping.keepHours(standard());
    SimulatedMarket market(11);
    std::array<bool, kInstrumentCount> apple{};
    apple[kApple] = true;
    Signal atTheClose = Signal::None;
    std::int64_t previous = 0;
    std::size_t carried = 0;
    for (std::int64_t t = utc("2026-01-05T00:00Z"); t < utc("2026-04-01T00:00Z"); t += 60) {
        if (!standard().isOpen(kApple, t)) continue;
        const bool sessionStarts = previous != 0 && t - previous > 60;
        previous = t;
        const std::size_t givenBefore = withHours.given.size();
        for (const BarEvent& e : market.minute(t, apple))
            keeping.onBar(e);
        const Signal rules = keeping.engine().criteria()[kApple].signal;
        if (sessionStarts && rules != Signal::None && rules == atTheClose) {
            // Held back at the close, shown and given now.
            ++carried;
            ASSERT_EQ(withHours.given.size(), givenBefore + 1) << formatMinute(t);
            EXPECT_EQ(withHours.given.back().direction, rules);
            EXPECT_EQ(withHours.given.back().time, t + 60);
        }
        atTheClose = rules;
    }
    EXPECT_GT(carried, 3u) << "the walk carried too few signals over a close";
}

// A restart with EUR/USD's bars kept up to Friday 20:55: within the same session the record
// tells of the past (catching up, stale at once); after the weekend's close the kept bars are
// the last of their session, and EUR/USD at Sunday's opening is fresh, as after any opening.
TEST(TradingHours, KeptBarsFromBeforeACloseAreNoCatchingUp) {
    const std::int64_t friday = utc("2026-03-13T20:55Z");
    struct Case {
        const char* name;
        const char* clock;
        bool catchingUp;
    };
    const Case cases[] = {
        {"same-session", "2026-03-13T20:58Z", true},
        {"after-the-weekend", "2026-03-15T21:00:30Z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceConfig config;
        config.server.path = "/signals";
        config.server.threads = 1;
        config.covered = {};
        config.covered[kEuro] = true;
        config.calendar = std::make_shared<const TradingCalendar>(standard());
        std::string error;
        auto service = startService(
            config, std::make_unique<ClockedSource>(std::vector<BarEvent>{}, utc(c.clock)), error,
            nullptr, {}, euroUpTo(friday));
        ASSERT_TRUE(service) << error;
        const StaleView view = service->status().at(std::chrono::steady_clock::now());
        EXPECT_FALSE(view.closed[kEuro]);
        EXPECT_EQ(view.catchingUp[kEuro], c.catchingUp);
        EXPECT_EQ(view.stale[kEuro], c.catchingUp);
        EXPECT_EQ(getMessage(service->port()).status, c.catchingUp ? 503 : 200);
    }
}
