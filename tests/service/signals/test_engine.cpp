/*
 * Checks the signal rules at three levels: one indicator reading passed to evaluate, whole bar
 * series run through SignalEngine, and the trades SignalDesk records from such a series. The
 * readings and series are made by hand so that the expected signal is known beforehand. Engine
 * tests read criteria() after onBar, since it holds the state as of the last bar fed. One test
 * uses simulated market bars instead, to compare indicators rebuilt from a limited stretch of bars
 * with an uninterrupted run.
 */
#include "record/history.h"
#include "signals/engine.h"
#include "signals/signal_desk.h"
#include "sources/simulated_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace zentravo::service;

namespace {

constexpr int kBars = 200;

// A ready reading with a clear up trend that meets every criterion; cases bend one value.
IndicatorReading upReading() {
    IndicatorReading r;
    // The order close > fast > slow > trend EMA makes the up trend; a case that breaks one of
    // these steps loses the trend altogether.
    r.close = 101;
    r.fastEma = 100.5;
    r.slowEma = 100.2;
    r.trendEma = 99;
    r.adx = 25;
    r.rsi = 60;
    r.macdHistogram = 0.05;
    return r;
}

// The same, mirrored: a down trend meeting every criterion.
IndicatorReading downReading() {
    IndicatorReading r = upReading();
    // Prices are mirrored around 100 and RSI around 50. ADX keeps its 25, as it measures a trend's
    // strength and not its direction.
    r.close = 99;
    r.fastEma = 99.5;
    r.slowEma = 99.8;
    r.trendEma = 101;
    r.rsi = 40;
    r.macdHistogram = -0.05;
    return r;
}

// Closes that rise (or fall, or wander) in steps with pullbacks, like a market trending:
// `drift` per bar, and a pullback of `wave` every third bar.
std::vector<Bar> series(double drift, double wave, double accel) {
    std::vector<Bar> bars;
    double close = 100;
    for (int i = 0; i < kBars; ++i) {
        // The wave adds up to zero over three bars (+0.25, +0.25, -0.5 for 0.5), so only drift and
        // accel move the price in the long run. With 0.01, 0.5 and 0.0003, bar 0 steps +0.26 and
        // bar 2 steps -0.4894. A negative wave turns the pullbacks into rallies for a falling
        // series.
        const double step = drift + accel * i + (i % 3 == 2 ? -wave : wave / 2);
        const double open = close;
        close = open + step;
        const double spread = 0.05;
        bars.push_back({i * kBarSeconds, open, std::max(open, close) + spread,
                        std::min(open, close) - spread, close});
    }
    return bars;
}

} // namespace

TEST(Rules, CriteriaFromIndicatorValues) {
    struct Case {
        const char* name;
        IndicatorReading reading;
        Criteria expected;
    };
    // Takes the reading by value, so a case changes its own copy.
    const auto bent = [](IndicatorReading r, const std::function<void(IndicatorReading&)>& f) {
        f(r);
        return r;
    };
    const Criteria call{true, true, true, Trend::Up, Signal::Call};
    const Criteria put{true, true, true, Trend::Down, Signal::Put};
    // The three flags follow ADX, RSI and the MACD histogram in that order. Thresholds differ in
    // kind: ADX passes at exactly 20, while RSI fails at exactly 50, 70 and, for a down trend, 30.
    // Without a trend there is no direction for RSI and MACD to agree with, so both flags are
    // false while the ADX flag stays true. A single missing value gives the default Criteria.
    const Case cases[] = {
        {"call", upReading(), call},
        {"put", downReading(), put},
        {"weak-trend",
         bent(upReading(), [](auto& r) { r.adx = 19.9; }),
         {false, true, true, Trend::Up, Signal::None}},
        {"adx-at-threshold", bent(upReading(), [](auto& r) { r.adx = 20; }), call},
        {"rsi-overbought",
         bent(upReading(), [](auto& r) { r.rsi = 70; }),
         {true, false, true, Trend::Up, Signal::None}},
        {"rsi-below-middle",
         bent(upReading(), [](auto& r) { r.rsi = 50; }),
         {true, false, true, Trend::Up, Signal::None}},
        {"rsi-oversold",
         bent(downReading(), [](auto& r) { r.rsi = 30; }),
         {true, false, true, Trend::Down, Signal::None}},
        {"macd-against",
         bent(upReading(), [](auto& r) { r.macdHistogram = -0.01; }),
         {true, true, false, Trend::Up, Signal::None}},
        {"close-below-ema50",
         bent(upReading(), [](auto& r) { r.close = 98; }),
         {true, false, false, Trend::None, Signal::None}},
        {"emas-crossed",
         bent(upReading(), [](auto& r) { r.fastEma = 100.1; }),
         {true, false, false, Trend::None, Signal::None}},
        {"warming-up", bent(upReading(), [](auto& r) { r.adx = kNoValue; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(c.reading), c.expected);
    }
}

TEST(Rules, HandMadeSeriesGiveTheirSignal) {
    struct Case {
        const char* name;
        std::vector<Bar> bars;
        Signal last;
        bool callsSeen;
        bool putsSeen;
    };
    // The flat series closes at 100.25, 100.5 and 100 over and over, so it never builds a trend.
    const Case cases[] = {
        {"up-trend", series(0.01, 0.5, 0.0003), Signal::Call, true, false},
        {"down-trend", series(-0.01, -0.5, -0.0003), Signal::Put, false, true},
        {"flat", series(0, 0.5, 0), Signal::None, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalEngine engine;
        int calls = 0, puts = 0;
        for (const Bar& b : c.bars) {
            engine.onBar(0, b);
            calls += engine.criteria()[0].signal == Signal::Call;
            puts += engine.criteria()[0].signal == Signal::Put;
        }
        EXPECT_EQ(engine.criteria()[0].signal, c.last);
        // Only whether a signal was ever seen matters here, not on how many bars; a trending
        // series must not give the opposite signal even once.
        EXPECT_EQ(calls > 0, c.callsSeen);
        EXPECT_EQ(puts > 0, c.putsSeen);
    }
}

TEST(Rules, ASignalIsNewOnlyWhenItBegins) {
    SignalEngine engine;
    int started = 0;
    int barsWithCall = 0;
    for (const Bar& b : series(0.01, 0.5, 0.0003)) {
        // A CALL that lasts n bars adds one to started and n to barsWithCall, so the two differ as
        // soon as one CALL outlasts its first bar.
        if (engine.onBar(0, b)) ++started;
        barsWithCall += engine.criteria()[0].signal == Signal::Call;
    }
    EXPECT_GT(barsWithCall, started) << "a lasting CALL must not start again every bar";
    EXPECT_GE(started, 1);
}

TEST(Rules, InstrumentsKeepTheirOwnIndicators) {
    const std::vector<Bar> bars = series(0.01, 0.5, 0.0003);
    SignalEngine a, b;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        a.onBar(0, bars[i]);
        b.onBar(0, bars[i]);
        // Instrument 1 gets the same bars from last to first, a falling market, so any shared
        // state would soon show in instrument 0's criteria.
        b.onBar(1, bars[bars.size() - 1 - i]); // another instrument does not interfere
        EXPECT_EQ(a.criteria()[0], b.criteria()[0]) << i;
    }
}

// A restart rebuilds the indicators from the newest kKeptBars bars a history keeps, not from
// the first bar the run ever read. The indicators forget where they started (EMA 50, the
// slowest, keeps (49/51)^n of it), so from far enough back the rebuilt values are the very
// doubles of the run that never stopped, and so are the criteria and the signals.
TEST(Rules, IndicatorsRebuiltFromTheKeptBarsAreThoseOfARunThatNeverStopped) {
    constexpr std::int64_t kMinutes = static_cast<std::int64_t>(kKeptBars) + 3000;
    constexpr std::int64_t kFollowed = 600; // bars compared after each restart
    // Indexed by instrument, then by minute. The loops below use the minute as the index, so the
    // market must give one bar per instrument for every minute.
    std::vector<std::vector<Bar>> bars(kInstrumentCount);
    SimulatedMarket market(17);
    for (std::int64_t m = 0; m < kMinutes; ++m)
        for (const BarEvent& e : market.minute(m * kBarSeconds))
            bars[e.instrument].push_back(e.bar);

    // Compares bits, not values: there is no tolerance, 0.0 differs from -0.0, and a NaN matches a
    // NaN with the same bits, which == would refuse.
    const auto same = [](const IndicatorReading& a, const IndicatorReading& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(i);
        InstrumentIndicators whole;
        // expected[k] is the uninterrupted run's reading after bar k.
        std::vector<IndicatorReading> expected;
        for (const Bar& b : bars[i])
            expected.push_back(whole.update(b));
        // Restarts at several points past the first kKeptBars, each one's rebuild starting
        // from a different bar.
        for (std::int64_t cut = static_cast<std::int64_t>(kKeptBars); cut + kFollowed <= kMinutes;
             cut += 571) {
            // The cuts lie 0, 571, 1142, 1713 and 2284 bars past kKeptBars; the next, 2855, would
            // leave fewer than 600 bars to follow. The first rebuild starts at bar 0 like the
            // whole run, and the later ones really drop older bars.
            InstrumentIndicators rebuilt;
            for (std::int64_t k = cut - static_cast<std::int64_t>(kKeptBars); k < cut; ++k)
                rebuilt.update(bars[i][static_cast<std::size_t>(k)]);
            for (std::int64_t k = cut; k < cut + kFollowed; ++k) {
                const auto at = static_cast<std::size_t>(k);
                if (!same(rebuilt.update(bars[i][at]), expected[at])) {
                    ADD_FAILURE() << "restart at bar " << cut << ": bar " << k << " differs";
                    // One difference is enough for this restart; the next cut is still tried.
                    break;
                }
            }
        }
    }
}

TEST(SignalDesk, RecordsEachNewSignalWithItsBarsClose) {
    SignalDesk desk("simulated", 5);
    const std::vector<Bar> bars = series(0.01, 0.5, 0.0003);
    // A separate engine fed the same bars tells when signals begin, so the desk is checked against
    // the rules and not against fixed times.
    SignalEngine reference;
    std::vector<std::int64_t> starts;
    for (const Bar& b : bars) {
        desk.onBar({2, b});
        if (reference.onBar(2, b)) starts.push_back(b.closeTime());
    }
    // Must stop the test on a mismatch, because the loop below indexes trades() by the positions
    // in starts.
    ASSERT_EQ(desk.log().tally().signals, starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Trade& t = desk.log().trades()[i];
        EXPECT_EQ(t.instrument, 2u);
        EXPECT_EQ(t.time, starts[i]);
        // The desk was made with an expiry of 5 minutes, which is 300 s, counted here from the
        // signal bar's close.
        EXPECT_EQ(t.expiry, starts[i] + 300);
        EXPECT_EQ(t.direction, Signal::Call);
    }
    // Follows the last bar fed, whether or not a signal began on it.
    EXPECT_EQ(desk.newestBarClose(), bars.back().closeTime());
}
