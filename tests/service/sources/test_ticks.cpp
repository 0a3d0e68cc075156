#include "sources/tick_source.h"
#include "sources/ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <unistd.h>

using namespace zentravo::service;

TEST(TickLine, ParsesGoodLinesAndSaysWhatIsWrongWithBadOnes) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::size_t> instrument; // nullopt: no tick
        double time;
        double price;
        std::string error;
    };
    const Case cases[] = {
        {"plain", "EURUSD,1704204300,1.08452", 0, 1704204300, 1.08452, ""},
        {"fraction-and-spaces", " AAPL , 1704204300.25 , 230.5 \r", 6, 1704204300.25, 230.5, ""},
        {"display-name", "EUR/USD,1704204300,1.1", 0, 1704204300, 1.1, ""},
        {"iso-time", "KO,2024-01-02T14:05:00Z,62", 8, 1704204300, 62, ""},
        {"blank", "   ", std::nullopt, 0, 0, ""},
        {"two-fields", "EURUSD,1704204300", std::nullopt, 0, 0, "expected SYMBOL,unix_time,price"},
        {"four-fields", "EURUSD,1,2,3", std::nullopt, 0, 0, "expected SYMBOL,unix_time,price"},
        {"unknown", "XAUUSD,1704204300,2000", std::nullopt, 0, 0, "unknown instrument 'XAUUSD'"},
        {"bad-time", "EURUSD,yesterday,1.1", std::nullopt, 0, 0, "bad time 'yesterday'"},
        {"negative-time", "EURUSD,-5,1.1", std::nullopt, 0, 0, "bad time '-5'"},
        {"no-number", "EURUSD,1704204300,1.1.1", std::nullopt, 0, 0, "bad price '1.1.1'"},
        // A number, for the bars to judge as a price (TickBars.RejectsNoPriceAndAJump).
        {"zero-price", "EURUSD,1704204300,0", 0, 1704204300, 0, ""},
        {"negative-price", "EURUSD,1704204300,-1.1", 0, 1704204300, -1.1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TickLine t = parseTickLine(c.line);
        EXPECT_EQ(t.error, c.error);
        ASSERT_EQ(t.tick.has_value(), c.instrument.has_value());
        if (!t.tick) continue;
        EXPECT_EQ(t.tick->instrument, *c.instrument);
        EXPECT_DOUBLE_EQ(t.tick->time, c.time);
        EXPECT_DOUBLE_EQ(t.tick->price, c.price);
    }
}

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05:00
// How far behind its ticks' stamps a recorded stream in these tests comes.
constexpr double kRecordedLag = 20;

std::map<std::size_t, std::vector<Bar>> byInstrument(const std::vector<BarEvent>& events) {
    std::map<std::size_t, std::vector<Bar>> bars;
    for (const BarEvent& e : events)
        bars[e.instrument].push_back(e.bar);
    return bars;
}

} // namespace

TEST(TickBars, ClosesAnInstrumentsBarOnlyWithItsOwnLaterTickOrItsClock) {
    TickBars bars;
    bars.levelAt(0, 1.10);
    bars.levelAt(6, 230.0);
    std::vector<BarEvent> closed;
    const double m = k1405;
    // A live feed: each tick arrives a quarter second after its time.
    const auto add = [&](std::size_t instrument, double time, double price) {
        return bars.add({instrument, time, price}, time + 0.25, closed).verdict;
    };
    EXPECT_EQ(add(0, m + 1, 1.10), TickVerdict::Used);
    EXPECT_EQ(add(0, m + 20, 1.115), TickVerdict::Used);
    EXPECT_EQ(add(6, m + 30, 230.0), TickVerdict::Used);
    EXPECT_EQ(add(0, m + 59.9, 1.095), TickVerdict::Used);
    EXPECT_EQ(bars.add({0, m + 52, 1.12}, m + 60, closed).verdict, TickVerdict::Used)
        << "late within its minute is fine: it counts for the high, not for the close";
    // EUR/USD's next minute closes EUR/USD's bar and nobody else's, even stamped a little
    // early by a fast clock.
    EXPECT_EQ(bars.add({0, m + 60.5, 1.13}, m + 58, closed).verdict, TickVerdict::Used);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], (BarEvent{0, Bar{k1405, 1.10, 1.12, 1.095, 1.095}}));
    EXPECT_EQ(add(6, m + 59, 231.0), TickVerdict::Used) << "APPLE's minute is still open";

    // The wall clock closes APPLE's quiet bar once its minute has ended plus the grace.
    bars.closeQuiet(m + 60 + kTickCloseGraceSeconds - 0.5, closed);
    EXPECT_EQ(closed.size(), 1u);
    bars.closeQuiet(m + 60 + kTickCloseGraceSeconds + 0.5, closed);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1], (BarEvent{6, Bar{k1405, 230.0, 231.0, 230.0, 231.0}}));
    EXPECT_EQ(add(6, m + 59.5, 232.0), TickVerdict::Late);

    bars.closeQuiet(m + 180, closed);
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[2], (BarEvent{0, Bar{k1405 + 60, 1.13, 1.13, 1.13, 1.13}}));
}

// After a restart the minutes whose bars the history keeps are closed: their ticks, given
// again, are late, and the next minute's make its bar as they would have.
TEST(TickBars, MinutesAHistoryKeepsAreClosed) {
    TickBars bars;
    std::vector<BarEvent> closed;
    bars.closedUntil(0, k1405, 1.10);
    bars.levelAt(6, 230.0);
    const auto add = [&](std::size_t instrument, double time, double price) {
        return bars.add({instrument, time, price}, time + 0.25, closed).verdict;
    };
    EXPECT_EQ(add(0, k1405 - 30, 1.10), TickVerdict::Late);
    EXPECT_EQ(add(0, k1405 + 30, 1.10), TickVerdict::Late);
    EXPECT_EQ(add(6, k1405 + 30, 230.0), TickVerdict::Used) << "another instrument's are open";
    EXPECT_EQ(add(0, k1405 + 61, 1.11), TickVerdict::Used);
    EXPECT_EQ(add(0, k1405 + 121, 1.12), TickVerdict::Used);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], (BarEvent{0, Bar{k1405 + 60, 1.11, 1.11, 1.11, 1.11}}));
    bars.closedUntil(0, k1405 - 600); // never reopens a minute
    EXPECT_EQ(add(0, k1405 + 90, 1.10), TickVerdict::Late);
}

TEST(TickBars, RejectsTicksFromAFaultyClockOrForAClosedMinuteAndChangesNothing) {
    const double now = k1405 + 5;
    struct Case {
        const char* name;
        Tick tick;
        TickVerdict verdict;
        std::string reason;
    };
    const Case cases[] = {
        // The full time, and how far ahead: cut to the minute, 14:05:13 read as before 14:05:05.
        {"year-9999",
         {0, 253402300799.0, 1.1},
         TickVerdict::Ahead,
         "tick at 9999-12-31T23:59:59Z is 251698096494 s ahead of the clock (at most 5 s)"},
        {"an-hour-ahead",
         {6, now + 3600, 231},
         TickVerdict::Ahead,
         "tick at 2024-01-02T15:05:05Z is 3600 s ahead of the clock (at most 5 s)"},
        {"eight-seconds-ahead",
         {0, now + 8.25, 1.1},
         TickVerdict::Ahead,
         "tick at 2024-01-02T14:05:13.25Z is 8.3 s ahead of the clock (at most 5 s)"},
        {"closed-minute",
         {0, k1405 - 3, 1.1},
         TickVerdict::Late,
         "tick at 2024-01-02T14:04Z is for a minute already closed"},
        {"four-seconds-ahead", {6, now + 4, 231}, TickVerdict::Used, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickBars bars;
        bars.levelAt(0, 1.09);
        bars.levelAt(6, 231);
        std::vector<BarEvent> closed;
        ASSERT_EQ(bars.add({0, k1405 - 50, 1.09}, k1405 - 50, closed).verdict, TickVerdict::Used);
        ASSERT_EQ(bars.add({0, k1405 + 1, 1.1}, k1405 + 1, closed).verdict, TickVerdict::Used);
        ASSERT_EQ(closed.size(), 1u);
        const TickResult r = bars.add(c.tick, now, closed);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.reason, c.reason);
        // Good ticks go on as if the bad one had never come: the next minute's tick closes
        // the 14:05 bar as it was.
        ASSERT_EQ(bars.add({0, k1405 + 61, 1.11}, k1405 + 61, closed).verdict, TickVerdict::Used);
        ASSERT_EQ(closed.size(), 2u);
        EXPECT_EQ(closed[1], (BarEvent{0, Bar{k1405, 1.1, 1.1, 1.1, 1.1}}));
    }
}

// A tick with no price, or one its market cannot have moved to in a tick or in a minute, is
// rejected and changes nothing; a jump two more ticks confirm is the market's.
TEST(TickBars, RejectsNoPriceAndAJump) {
    constexpr std::size_t kEuro = 0, kApple = 6;
    struct Case {
        const char* name;
        Tick tick;
        TickVerdict verdict;
        std::string reason;
    };
    const double t = k1405 + 20;
    const Case cases[] = {
        {"huge", {kEuro, t, 1e308}, TickVerdict::BadPrice, "price 1e+308 is no price of EURUSD"},
        {"denormal", {kEuro, t, 1e-320}, TickVerdict::BadPrice, "price 1e-320 is no price"},
        {"zero", {kEuro, t, 0}, TickVerdict::BadPrice, "price 0 is no price"},
        {"negative", {kEuro, t, -1.1}, TickVerdict::BadPrice, "price -1.1 is no price"},
        {"infinite", {kEuro, t, INFINITY}, TickVerdict::BadPrice, "price inf is no price"},
        {"nan", {kEuro, t, NAN}, TickVerdict::BadPrice, "price nan is no price"},
        {"a-thousandth-of-its-level",
         {kApple, t, 0.2},
         TickVerdict::BadPrice,
         "price 0.2 is no price of Apple"},
        {"currency-six-percent",
         {kEuro, t, 1.166},
         TickVerdict::Jump,
         "price 1.166 is 6 % from the recent 1.1 (at most 5 % a tick)"},
        {"currency-four-percent", {kEuro, t, 1.1 * 1.04}, TickVerdict::Used, ""},
        {"stock-fifteen-percent", {kApple, t, 230 * 0.85}, TickVerdict::Used, ""},
        {"stock-halved",
         {kApple, t, 115},
         TickVerdict::Jump,
         "price 115 is 50 % from the recent 230 (at most 20 % a tick)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickBars bars;
        std::vector<BarEvent> closed;
        const double recent = c.tick.instrument == kApple ? 230 : 1.1;
        bars.levelAt(c.tick.instrument, recent);
        ASSERT_EQ(bars.add({c.tick.instrument, k1405 + 10, recent}, t, closed).verdict,
                  TickVerdict::Used);
        const TickResult r = bars.add(c.tick, t, closed);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.reason, c.reason);
        ASSERT_EQ(bars.add({c.tick.instrument, k1405 + 30, recent}, t + 10, closed).verdict,
                  TickVerdict::Used);
        bars.closeQuiet(t + 120, closed);
        ASSERT_EQ(closed.size(), 1u);
        const double low = c.verdict == TickVerdict::Used ? std::min(recent, c.tick.price) : recent;
        const double high =
            c.verdict == TickVerdict::Used ? std::max(recent, c.tick.price) : recent;
        EXPECT_EQ(closed[0], (BarEvent{c.tick.instrument, Bar{k1405, recent, high, low, recent}}));
    }

    // EUR/CHF's peg breaks: the first two ticks at the new level are rejected, the third, near
    // them, confirms the move. A misprint echoed once is not enough, and a staircase of jumps
    // each within the bound of the one before goes no further than the bound in a minute.
    struct Run {
        const char* name;
        std::vector<std::pair<double, TickVerdict>> ticks; // price, verdict; a tick a second
    };
    const auto used = TickVerdict::Used, jump = TickVerdict::Jump;
    std::vector<std::pair<double, TickVerdict>> staircase{{1.085, used}, {1.085 * 1.049, used}};
    for (int step = 2; step < 30; ++step)
        staircase.emplace_back(1.085 * std::pow(1.049, step), jump);
    const Run runs[] = {
        {"peg-breaks", {{1.20, used}, {0.90, jump}, {0.88, jump}, {0.87, used}, {0.86, used}}},
        {"misprint-echoed-once", {{1.20, used}, {1.40, jump}, {1.40, jump}, {1.20, used}}},
        {"misprint-echoed-twice", {{1.20, used}, {1.40, jump}, {1.40, jump}, {1.40, used}}},
        {"a-good-tick-between-echoes",
         {{1.20, used}, {1.40, jump}, {1.40, jump}, {1.20, used}, {1.40, jump}, {1.20, used}}},
        {"staircase", staircase},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        TickBars bars;
        bars.levelAt(1, run.ticks.front().first);
        std::vector<BarEvent> closed;
        for (std::size_t k = 0; k < run.ticks.size(); ++k) {
            const double time = k1405 + static_cast<double>(k);
            const TickResult r = bars.add({1, time, run.ticks[k].first}, time, closed);
            EXPECT_EQ(r.verdict, run.ticks[k].second) << k << ": " << r.reason;
        }
    }
    // The window's bound names the price it is counted from.
    TickBars bars;
    bars.levelAt(0, 1.0);
    std::vector<BarEvent> closed;
    ASSERT_EQ(bars.add({0, k1405 + 1, 1.0}, k1405 + 1, closed).verdict, TickVerdict::Used);
    ASSERT_EQ(bars.add({0, k1405 + 2, 1.04}, k1405 + 2, closed).verdict, TickVerdict::Used);
    EXPECT_EQ(bars.add({0, k1405 + 3, 1.08}, k1405 + 3, closed).reason,
              "price 1.08 is 8 % from 1, a price of its last minute (at most 5 % in a minute)");
    // A minute on, the window has moved past 1.0.
    EXPECT_EQ(bars.add({0, k1405 + 63, 1.08}, k1405 + 63, closed).verdict, TickVerdict::Used);
}

// With no kept close, an instrument's first tick is no level: its first ticks wait until three
// agree (within its market's bound of one another), and are then judged by the first of
// those, so that a first tick in pence for pounds is rejected and the right ones are used.
TEST(TickBars, AnInstrumentsLevelIsSetByAgreeingTicksNotByItsFirst) {
    constexpr std::size_t kBarclays = 11;
    struct Case {
        const char* name;
        std::vector<double> prices;        // a tick a second from 14:05:00
        std::vector<TickVerdict> verdicts; // as add() gives them, one by one
        std::vector<TickVerdict> settled;  // what became of each, once decided
        std::optional<double> kept;        // a kept close: no waiting
    };
    const auto W = TickVerdict::Waiting, U = TickVerdict::Used, J = TickVerdict::Jump;
    const Case cases[] = {
        {"pence-first", {240.50, 2.405, 2.406, 2.404}, {W, W, W, U}, {J, U, U, U}, {}},
        {"agreeing-from-the-first", {2.40, 2.41, 2.42}, {W, W, U}, {U, U, U}, {}},
        {"after-a-restart-the-kept-close-judges",
         {240.50, 2.405, 2.406},
         {J, U, U},
         {J, U, U},
         2.40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickBars bars;
        if (c.kept) bars.closedUntil(kBarclays, k1405 - 60, *c.kept);
        std::vector<BarEvent> closed;
        std::vector<TickOutcome> decided;
        for (std::size_t k = 0; k < c.prices.size(); ++k) {
            const Tick tick{kBarclays, k1405 + static_cast<double>(k), c.prices[k]};
            const std::size_t before = decided.size();
            bars.add(tick, tick.time, static_cast<long>(k), closed, decided);
            EXPECT_EQ(decided.size() > before ? decided.back().result.verdict
                                              : TickVerdict::Waiting,
                      c.verdicts[k])
                << k;
        }
        ASSERT_EQ(decided.size(), c.prices.size());
        for (std::size_t k = 0; k < decided.size(); ++k) {
            EXPECT_EQ(decided[k].tag, static_cast<long>(k));
            EXPECT_EQ(decided[k].result.verdict, c.settled[k])
                << k << ": " << decided[k].result.reason;
        }
        bars.closeQuiet(k1405 + 600, closed);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_LT(closed[0].bar.high, 2.5) << "the pence reached the bar";
    }

    // Ticks that never agree give way one by one, each reported unconfirmed.
    TickBars bars;
    std::vector<BarEvent> closed;
    std::vector<TickOutcome> decided;
    for (std::size_t k = 0; k <= kMaxWaitingTicks; ++k)
        bars.add({kBarclays, k1405 + static_cast<double>(k), 2.0 * std::pow(1.3, k)},
                 k1405 + static_cast<double>(k), static_cast<long>(k), closed, decided);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].result.verdict, TickVerdict::Unconfirmed);
    EXPECT_EQ(decided[0].tag, 0);
}

// The first tick that tells decides the kind of stream: one that comes more than
// kMaxLiveTickLagSeconds after its stamp is a recorded stream, and then a tick that comes at
// its stamp is rejected, as a tick behind the clock is from a live feed; a live feed's minute
// that began before it was started is dropped as an incomplete one.
TEST(TickBars, ALiveFeedAndARecordedStreamAreToldApartAndNeverMixed) {
    const double now = k1405 + 3 * 86400 + 30.5; // a wall clock three days on
    struct Case {
        const char* name;
        std::optional<RecordKind> keptAs;
        std::vector<std::pair<double, double>> ticks; // stamp, arrival
        RecordKind kind;
        std::vector<TickVerdict> verdicts;
    };
    const auto U = TickVerdict::Used;
    const Case cases[] = {
        {"recorded-then-live",
         {},
         {{k1405 + 1, now}, {k1405 + 2, now}, {now - 1, now + 1}},
         RecordKind::Recorded,
         {U, U, TickVerdict::Live}},
        {"live-then-behind",
         {},
         {{now - 0.5, now}, {now + 1, now + 1.2}, {now - 11, now + 2}},
         RecordKind::Live,
         {U, U, TickVerdict::Behind}},
        {"a-live-record-refuses-a-recorded-stream",
         RecordKind::Live,
         {{k1405 + 1, now}},
         RecordKind::Live,
         {TickVerdict::Behind}},
        {"ten-seconds-late-is-live", {}, {{now - 10, now}}, RecordKind::Live, {U}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickBars bars;
        bars.levelAt(0, 1.1);
        if (c.keptAs) bars.goOnAs(*c.keptAs);
        std::vector<BarEvent> closed;
        for (std::size_t k = 0; k < c.ticks.size(); ++k) {
            const auto [stamp, arrival] = c.ticks[k];
            const TickResult r = bars.add({0, stamp, 1.1}, arrival, closed);
            EXPECT_EQ(r.verdict, c.verdicts[k]) << k << ": " << r.reason;
        }
        EXPECT_EQ(bars.kind(), c.kind);
    }

    // Started at :30 of a minute: that minute's bar is dropped, the next one kept.
    TickBars bars;
    bars.levelAt(0, 1.1);
    bars.startedAt(now);
    std::vector<BarEvent> closed;
    for (const double stamp : {now + 1, now + 20, now + 40, now + 80})
        ASSERT_EQ(bars.add({0, stamp, 1.1}, stamp, closed).verdict, TickVerdict::Used);
    bars.closeQuiet(now + 200, closed);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].bar.time, static_cast<std::int64_t>(now + 40) / 60 * 60);
}

// The property the price rules keep: a run with one tick of no price or an absurd jump
// inserted anywhere gives exactly the bars of the run without it, its own instrument's too.
TEST(TickBars, AnAbsurdPriceAnywhereLeavesEveryBarAsItWas) {
    const double absurd[] = {1e308, 1e-320, 0, -1, NAN, INFINITY, 1e6, 2.0, 0.5};
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        const auto uniform = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(random);
        };
        // EUR/USD and APPLE, ticks a few seconds apart, each arriving at its time.
        std::vector<Tick> ticks;
        double t = k1405;
        std::array<double, 2> price{1.0850, 230.0};
        for (int k = 0; k < 200; ++k) {
            t += uniform(0.1, 9);
            const std::size_t which = random() % 2;
            price[which] *= 1 + uniform(-1e-3, 1e-3);
            ticks.push_back({which == 0 ? 0u : 6u, t, price[which]});
        }
        const auto run = [](const std::vector<Tick>& stream) {
            TickBars bars;
            std::vector<BarEvent> closed;
            for (const Tick& tick : stream)
                bars.add(tick, tick.time, closed);
            bars.closeQuiet(stream.back().time + 600, closed);
            return closed;
        };
        const auto clean = run(ticks);
        for (const double factor : absurd) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", price factor " +
                         std::to_string(factor));
            const std::size_t at = 1 + random() % (ticks.size() - 1);
            Tick bad = ticks[at - 1];
            // A factor of the recent price, or a price of its own for the values with none.
            bad.price = factor >= 0.5 && factor <= 1e6 ? bad.price * factor : factor;
            std::vector<Tick> withBad = ticks;
            withBad.insert(withBad.begin() + static_cast<std::ptrdiff_t>(at), bad);
            ASSERT_EQ(run(withBad), clean);
        }
    }
}

TEST(TickBars, ARecordedStreamPipedFastKeepsItsOwnPace) {
    // An hour of ticks, a tick every 10 s, arriving a millisecond apart a year later.
    TickBars bars;
    bars.levelAt(0, 1.0);
    std::vector<BarEvent> closed;
    const double arrival = k1405 + 365.0 * 86400;
    for (int i = 0; i < 360; ++i)
        ASSERT_EQ(
            bars.add({0, k1405 + 10.0 * i, 1.0 + i * 1e-4}, arrival + i * 1e-3, closed).verdict,
            TickVerdict::Used)
            << i;
    ASSERT_EQ(closed.size(), 59u);
    for (std::size_t i = 0; i < closed.size(); ++i)
        EXPECT_EQ(closed[i].bar.time, k1405 + 60 * static_cast<std::int64_t>(i));
    // The last minute ended at its 14:05 + 60 min; its last tick came at 59:50 of the stream.
    const double last = arrival + 0.359;
    bars.closeQuiet(last + 10 + kTickCloseGraceSeconds - 0.5, closed);
    EXPECT_EQ(closed.size(), 59u);
    bars.closeQuiet(last + 10 + kTickCloseGraceSeconds + 0.5, closed);
    EXPECT_EQ(closed.size(), 60u);
}

// The clock the bars' ages are counted on: the stream's newest tick, run on by the wall clock
// since it came; the instrument furthest on sets it, and a tick not used moves nothing.
TEST(TickBars, TheirClockIsTheFurthestInstrumentsOwn) {
    TickBars bars;
    bars.levelAt(0, 1.0);
    bars.levelAt(6, 150.0);
    std::vector<BarEvent> closed;
    const double wall = k1405 + 365.0 * 86400;
    EXPECT_EQ(bars.clock(wall), std::nullopt) << "no tick, no clock";
    ASSERT_EQ(bars.add({0, k1405 + 10.0, 1.0}, wall, closed).verdict, TickVerdict::Used);
    EXPECT_DOUBLE_EQ(*bars.clock(wall + 2), k1405 + 12.0);
    ASSERT_EQ(bars.add({6, k1405 + 1800.0, 150.0}, wall + 3, closed).verdict, TickVerdict::Used);
    EXPECT_DOUBLE_EQ(*bars.clock(wall + 4), k1405 + 1801.0) << "APPLE's stream is further on";
    ASSERT_EQ(bars.add({6, k1405 + 1801.0, 1e308}, wall + 4, closed).verdict,
              TickVerdict::BadPrice);
    ASSERT_EQ(bars.add({0, wall + 60, 1.0}, wall + 4, closed).verdict, TickVerdict::Ahead);
    EXPECT_DOUBLE_EQ(*bars.clock(wall + 4), k1405 + 1801.0) << "rejected ticks move nothing";
}

// Whatever one instrument's ticks do, and however ticks of different instruments interleave,
// every other instrument gets exactly the bars it gets without them.
TEST(TickBars, OneInstrumentsBadTickNeverChangesAnotherInstrumentsBars) {
    enum class Bad { Year9999, HourAhead, EarlyAcrossTheMinute, Year2001, ClosedMinute, HugePrice };
    const std::pair<Bad, const char*> kinds[] = {
        {Bad::Year9999, "year-9999"},
        {Bad::HourAhead, "hour-ahead"},
        {Bad::EarlyAcrossTheMinute, "early-across-the-minute"},
        {Bad::Year2001, "year-2001"},
        {Bad::ClosedMinute, "closed-minute"},
        {Bad::HugePrice, "huge-price"},
    };
    struct Step {
        Tick tick;
        double arrival;
        bool pollAfter; // look for quiet bars after this tick
    };
    const auto run = [](const std::vector<Step>& steps) {
        TickBars bars;
        std::vector<BarEvent> closed;
        for (const Step& s : steps) {
            bars.add(s.tick, s.arrival, closed);
            if (s.pollAfter) bars.closeQuiet(s.arrival, closed);
        }
        bars.closeQuiet(steps.back().arrival + 600, closed);
        return byInstrument(closed);
    };

    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 random(seed);
        const auto uniform = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(random);
        };
        // Four instruments, each a few minutes of ticks in time order with quiet spells.
        std::vector<std::vector<Tick>> streams(4);
        for (std::size_t s = 0; s < streams.size(); ++s) {
            double t = k1405 + uniform(0, 30);
            double price = 1.0 + static_cast<double>(s);
            const int count = 20 + static_cast<int>(random() % 40);
            for (int k = 0; k < count; ++k) {
                t += random() % 8 == 0 ? uniform(30, 90) : uniform(0.1, 12);
                price *= 1 + uniform(-1e-3, 1e-3);
                streams[s].push_back({s * 3, t, price}); // instruments 0, 3, 6 and 9
            }
        }
        // A random interleaving of the streams, recorded and piped in later: each tick arrives
        // twenty seconds or so after its time, or later still when the interleaving holds it
        // back.
        std::vector<Step> steps;
        std::vector<std::size_t> next(streams.size(), 0);
        double arrival = k1405;
        while (true) {
            std::vector<std::size_t> open;
            for (std::size_t s = 0; s < streams.size(); ++s)
                if (next[s] < streams[s].size()) open.push_back(s);
            if (open.empty()) break;
            const std::size_t s = open[random() % open.size()];
            const Tick& tick = streams[s][next[s]++];
            arrival = std::max(arrival, tick.time + kRecordedLag + uniform(-2, 3));
            steps.push_back({tick, arrival, random() % 3 == 0});
        }

        for (const auto& [kind, name] : kinds) {
            SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
            const std::size_t at = 1 + random() % (steps.size() - 1);
            const Step& before = steps[at - 1];
            const std::size_t victim = before.tick.instrument;
            Step bad{{victim, before.tick.time, before.tick.price}, before.arrival, false};
            switch (kind) {
            case Bad::Year9999:
                bad.tick.time = 253402300799.0;
                break;
            case Bad::HourAhead:
                bad.tick.time = bad.arrival + 3600;
                break;
            case Bad::EarlyAcrossTheMinute: // within the lead allowed, into the next minute
                bad.tick.time =
                    std::min(std::floor(bad.arrival / 60) * 60 + 60.5, bad.arrival + 4.9);
                break;
            case Bad::Year2001:
                bad.tick.time = 978307200;
                break;
            case Bad::ClosedMinute:
                bad.tick.time -= 120;
                break;
            case Bad::HugePrice:
                bad.tick.price = 1e9;
                break;
            }
            std::vector<Step> withBad = steps;
            withBad.insert(withBad.begin() + static_cast<std::ptrdiff_t>(at), bad);
            auto clean = run(steps);
            auto spoilt = run(withBad);
            clean.erase(victim);
            spoilt.erase(victim);
            ASSERT_EQ(spoilt, clean);
        }
    }
}

TEST(TickSource, ReportsBadLinesByNumberAndCarriesOn) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::mutex mutex;
    std::vector<std::string> reports;
    {
        TickSource source(pipeFds[0], "stdin", [&](const std::string& line) {
            std::lock_guard lock(mutex);
            reports.push_back(line);
        });
        EXPECT_TRUE(source.warmUp().empty());
        const std::string input = "EURUSD,1704204300,1.1\n"
                                  "EURUSD,1704204310,oops\n"
                                  "\n"
                                  "EURUSD,1704204320,1.13\n" +
                                  std::string(kMaxTickLineBytes + 10, 'x') + "\n" +
                                  "EURUSD,253402300799,1.12\n"
                                  "EURUSD,1704204330,1e308\n"
                                  "EURUSD,1704204370,1.12\n"
                                  "EURUSD,1704204250,1.11\n";
        ASSERT_EQ(::write(pipeFds[1], input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
        ::close(pipeFds[1]);

        std::vector<BarEvent> bars;
        ASSERT_TRUE(source.next(bars));
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0], (BarEvent{0, Bar{1704204300, 1.1, 1.13, 1.1, 1.13}}))
            << "the tick from year 9999 or the absurd price changed the bar";
        bars.clear();
        // The end of input leaves the last minute open: it may not be complete.
        EXPECT_FALSE(source.next(bars));
        EXPECT_TRUE(bars.empty());
        EXPECT_EQ(source.counts(), (TickCounts{9, 2, 1, 1, 1, 0, 0, 0}));
    }
    ::close(pipeFds[0]);
    ASSERT_EQ(reports.size(), 7u);
    // Stamped years before the test runs: a recorded stream.
    EXPECT_EQ(reports[0], "stdin: its ticks are stamped in the past: a recorded tick stream, kept "
                          "as one (RECORDED PRICES), not as live prices");
    reports.erase(reports.begin());
    // How far ahead depends on the clock the test runs by.
    EXPECT_TRUE(reports[2].starts_with("stdin:6: tick at 9999-12-31T23:59:59Z is ")) << reports[2];
    EXPECT_TRUE(reports[2].ends_with(" s ahead of the clock (at most 5 s) (1 such tick so far), "
                                     "skipped"))
        << reports[2];
    reports.erase(reports.begin() + 2);
    EXPECT_EQ(
        reports,
        (std::vector<std::string>{
            "stdin:2: bad price 'oops', skipped",
            "stdin:5: line longer than 1024 bytes, skipped",
            "stdin:7: price 1e+308 is no price of EURUSD, skipped",
            "stdin:9: tick at 2024-01-02T14:04Z is for a minute already closed, skipped",
            "stdin: end of input after 9 lines (2 unreadable, 1 ahead of the clock, 0 of another "
            "kind than the stream's first, 1 late, 1 no price, 0 too far from the recent price, 0 "
            "not confirmed, 0 outside trading hours)",
        }));
}

// A FIX source pushes its quotes: a skipped one is told by its quote number, not a line's.
TEST(TickSource, ReportsPushedTicksAsQuotes) {
    std::vector<std::string> reports;
    TickSource source(-1, "fix", [&](const std::string& line) { reports.push_back(line); });
    EXPECT_TRUE(source.warmUp().empty());
    source.push(Tick{0, 1704204300, 1.1});
    source.push(Tick{0, 1704204310, 1e308});
    source.stop();
    EXPECT_EQ(source.counts().taken, 2);
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  "fix: its ticks are stamped in the past: a recorded tick stream, kept as one "
                  "(RECORDED PRICES), not as live prices",
                  "fix quote 2: price 1e+308 is no price of EURUSD, skipped"}));
}

// The ticks that came after the last bar to close (a signal's entry among them) go out once
// the input ends, however soon that bar was taken: taken before they were read, it left them
// to nobody, and what a run recorded hung on how busy the machine was.
TEST(TickSource, GivesTheTicksAfterItsLastBarWhenItsInputEnds) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const auto send = [&](const std::string& lines) {
        ASSERT_EQ(::write(pipeFds[1], lines.data(), lines.size()),
                  static_cast<ssize_t>(lines.size()));
    };
    const double m = k1405;
    {
        TickSource source(pipeFds[0], "stdin", [](const std::string&) {});
        EXPECT_TRUE(source.warmUp().empty());
        // Three ticks agree on the level; the third closes the first minute.
        send("EURUSD,1704204310,1.1\nEURUSD,1704204320,1.1\nEURUSD,1704204370,1.101\n");
        std::vector<BarEvent> bars;
        std::vector<Tick> ticks;
        // Taken as soon as the next minute's tick closed it: nothing later has been written.
        ASSERT_TRUE(source.nextWithTicks(bars, ticks));
        EXPECT_EQ(bars, (std::vector<BarEvent>{{0, Bar{k1405, 1.1, 1.1, 1.1, 1.1}}}));
        EXPECT_EQ(ticks.size(), 3u);

        send("EURUSD,1704204385,1.102\nEURUSD,1704204388,1.1015\n");
        ::close(pipeFds[1]);
        bars.clear();
        ticks.clear();
        ASSERT_TRUE(source.nextWithTicks(bars, ticks)) << "the ticks after the last bar were lost";
        EXPECT_TRUE(bars.empty()) << "the end of input leaves the last minute open";
        ASSERT_EQ(ticks.size(), 2u);
        EXPECT_EQ(ticks[0].time, m + 85);
        EXPECT_EQ(ticks[1].price, 1.1015);
        EXPECT_FALSE(source.nextWithTicks(bars, ticks));
        EXPECT_EQ(ticks.size(), 2u);
    }
    ::close(pipeFds[0]);
}
