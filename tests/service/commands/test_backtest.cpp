#include "commands/backtest.h"
#include "market/calendar.h"
#include "sources/simulated_market.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zentravo::service;

// The simulated market is a driftless random walk: no rule can call it. A hit rate whose
// interval excludes 50 % would mean the engine reads bars it could not have had yet.
TEST(Backtest, RandomWalkHitRateIsACoinFlip) {
    const BacktestReport r = backtestSimulated(20261215, 3, kDefaultExpiryMinutes);
    const Tally& all = r.overall;
    const Interval ci = all.interval();
    EXPECT_GT(all.wins + all.losses, 1500u) << "too few signals to say anything";
    EXPECT_LT(ci.high - ci.low, 0.06);
    EXPECT_LE(ci.low, 0.5);
    EXPECT_GE(ci.high, 0.5);
    EXPECT_EQ(all.signals, all.wins + all.losses + all.ties + all.open);
    std::uint64_t sum = 0;
    for (const Tally& o : r.instruments)
        sum += o.signals;
    EXPECT_EQ(sum, all.signals);
}

// A replay's backtest keeps the hours as a serving replay does: of a stock's bars around the
// clock it reads those of its sessions alone, and counts no signal whose trade outlives one.
TEST(Backtest, BarFilesKeepTheirInstrumentsHours) {
    std::string error;
    const auto calendar = TradingCalendar::standard(error);
    ASSERT_TRUE(calendar) << error;
    SimulatedMarket market(3);
    std::array<bool, kInstrumentCount> apple{};
    apple[6] = true;
    std::vector<BarEvent> bars;
    // Monday 2 to Sunday 8 March 2026, every minute: five sessions of 390 minutes.
    const std::int64_t monday = 1772409600;
    for (std::int64_t t = monday; t < monday + 7 * 86400; t += 60)
        for (const BarEvent& e : market.minute(t, apple))
            bars.push_back(e);
    const BacktestReport around = backtestBars(bars, kDefaultExpiryMinutes, "replay");
    const BacktestReport kept = backtestBars(bars, kDefaultExpiryMinutes, "replay", 0, &*calendar);
    EXPECT_EQ(around.bars, 7u * 1440);
    EXPECT_EQ(kept.bars, 5u * 390);
    EXPECT_GT(kept.overall.signals, 0u);
    EXPECT_LT(kept.overall.signals, around.overall.signals);
}

TEST(Backtest, ReportShowsEveryInstrumentAndTheBreakEven) {
    BacktestReport r;
    r.description = "test";
    r.instruments[0] = {3, 2, 1, 0, 0};
    r.overall = {3, 2, 1, 0, 0};
    const std::string text = formatReport(r, 0.80);
    for (const auto& i : zentravo::feed::kInstruments)
        EXPECT_NE(text.find(i.displayName), std::string::npos) << i.displayName;
    EXPECT_NE(text.find("55.6%"), std::string::npos);
    EXPECT_NE(text.find("66.7%"), std::string::npos);
    EXPECT_NE(text.find("includes break-even"), std::string::npos);
}

TEST(Backtest, ReportSaysWhatItCounts) {
    BacktestReport r;
    r.description = "test";
    r.instruments[0] = {5, 2, 1, 0, 2};
    r.overall = {5, 2, 1, 0, 2};
    const std::string text = formatReport(r, 0.80);
    // Signals still open count in the Signals column, not in the hit rate.
    EXPECT_NE(text.find("2 signals had not expired when the bars ran out: counted as signals, "
                        "without an outcome,\nso the hit rate leaves them out."),
              std::string::npos)
        << text;

    struct Case {
        double payout;
        const char* text;
    };
    for (const Case& c : {Case{0.80, "0.80"}, Case{0.85, "0.85"}, Case{1, "1.00"},
                          Case{0.0001, "0.0001"}, Case{0.875, "0.875"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(payoutText(c.payout), c.text);
        EXPECT_NE(formatReport(r, c.payout).find(std::string("Payout ") + c.text + ": "),
                  std::string::npos);
    }
}

TEST(SimulatedMarket, SeededLevelsAndVolatilityAreRealistic) {
    SimulatedMarket a(5), b(5), c(6);
    constexpr int kMinutes = 2000;
    std::array<double, kInstrumentCount> sumSq{};
    std::array<double, kInstrumentCount> previous{};
    bool differs = false;
    for (int m = 0; m < kMinutes; ++m) {
        const auto bars = a.minute(m * kBarSeconds);
        EXPECT_EQ(bars, b.minute(m * kBarSeconds));
        differs |= bars != c.minute(m * kBarSeconds);
        for (const BarEvent& e : bars) {
            EXPECT_EQ(barProblem(e.bar), "");
            if (m > 0) {
                EXPECT_EQ(e.bar.open, previous[e.instrument]);
                sumSq[e.instrument] += std::pow(std::log(e.bar.close / previous[e.instrument]), 2);
            }
            previous[e.instrument] = e.bar.close;
        }
    }
    EXPECT_TRUE(differs) << "another seed, another market";
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(zentravo::feed::kInstruments[i].key);
        const double volatility = std::sqrt(sumSq[i] / (kMinutes - 1));
        EXPECT_NEAR(volatility / kMarkets[i].minuteVolatility, 1.0, 0.1);
        EXPECT_NEAR(previous[i] / kMarkets[i].level, 1.0, 0.25);
    }
}

TEST(EntryDelay, TheBacktestSaysWhichEntryItUsed) {
    const BacktestReport at = backtestSimulated(1, 1, kDefaultExpiryMinutes, 0);
    const BacktestReport later =
        backtestSimulated(1, 1, kDefaultExpiryMinutes, kDefaultEntryDelaySeconds);
    EXPECT_NE(at.description.find("entry at the signal bar's close"), std::string::npos);
    EXPECT_NE(later.description.find("entry 15 s after signal"), std::string::npos);
    // The same signals, entered at other prices; the last ones may still wait for theirs.
    EXPECT_NEAR(static_cast<double>(at.overall.signals), static_cast<double>(later.overall.signals),
                kInstrumentCount);
    EXPECT_NE(at.overall, later.overall);
}
