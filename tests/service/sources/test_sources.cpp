/*
 * Drives the replay and the simulated price source the way the service does: a warm start first,
 * then next() for the bars that follow, until it returns false. The replay gets bars made up here,
 * so the split between warm start and play can be counted out. The simulated source runs once on
 * the machine's clock and once on a clock the test sets, which makes the trading hours checkable
 * at a chosen moment. Waiting calls run on a second thread, so that a source that fails to stop
 * shows as a timeout.
 */
#include "market/calendar.h"
#include "sources/replay_source.h"
#include "sources/simulated_source.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>

using namespace zentravo::service;
using namespace std::chrono_literals;

namespace {

// Flat bars for instruments 0 and 6, in time order with both bars of a minute side by side, so
// `count` minutes make 2 * count bars.
ReplayData minutes(int count) {
    ReplayData data;
    for (int m = 0; m < count; ++m)
        for (std::size_t i : {0u, 6u})
            data.bars.push_back({i, Bar{1704204000 + 60 * m, 1, 1, 1, 1}});
    return data;
}

// next() from another thread, so a test can bound how long it blocks.
std::future<bool> nextAsync(PriceSource& source, std::vector<BarEvent>& bars) {
    // The async policy forces a thread; a deferred call would never start under wait_for. The
    // source and `bars` are captured by reference and must outlive the future, whose destructor
    // waits for the call to end.
    return std::async(std::launch::async, [&] { return source.next(bars); });
}

} // namespace

TEST(ReplaySource, WarmsUpOnTheFirstHalfThenPlaysAMinuteAtATime) {
    ReplaySource source(minutes(10), 60.0 * 1000); // a minute of bars per millisecond
    const auto warm = source.warmUp();
    // Ten minutes of two instruments are 20 bars; the first half is minutes 0 to 4, ten bars, and
    // play starts at minute 5.
    ASSERT_EQ(warm.size(), 10u);
    EXPECT_EQ(warm.back().bar.time, 1704204000 + 60 * 4);
    std::vector<BarEvent> bars;
    for (int m = 5; m < 10; ++m) {
        bars.clear();
        ASSERT_TRUE(source.next(bars));
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0].bar.time, 1704204000 + 60 * m);
        EXPECT_EQ(bars[1].instrument, 6u);
    }
    bars.clear();
    EXPECT_FALSE(source.next(bars)) << "the replay has ended";
}

TEST(PriceSources, StopEndsAWaitingNext) {
    // Half of the four minutes go to the warm start, so bars are left and next() waits for their
    // time instead of reporting the end.
    ReplaySource replay(minutes(4), 1.0); // a minute per minute
    SimulatedSource simulated(3);
    for (PriceSource* source :
         {static_cast<PriceSource*>(&replay), static_cast<PriceSource*>(&simulated)}) {
        SCOPED_TRACE(source->name());
        source->warmUp();
        std::vector<BarEvent> bars;
        auto waiting = nextAsync(*source, bars);
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        source->stop();
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
    }
}

TEST(SimulatedSource, WarmsUpOnADayOfMinutesEndingNow) {
    SimulatedSource source(3);
    const auto before = std::chrono::system_clock::now();
    const auto bars = source.warmUp();
    ASSERT_EQ(bars.size(), static_cast<std::size_t>(kWarmUpMinutes) * kInstrumentCount);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // `now` is cut to the second and taken before the call, hence the second's leeway. The last
    // whole minute ended less than 60 s before, hence the lower bound.
    EXPECT_LE(bars.back().bar.closeTime(), now + 1);
    EXPECT_GT(bars.back().bar.closeTime(), now - 61);
    // The bars come minute by minute with every instrument in each, so the bar kInstrumentCount
    // places back is one minute older.
    for (std::size_t i = kInstrumentCount; i < bars.size(); ++i)
        ASSERT_EQ(bars[i].bar.time, bars[i - kInstrumentCount].bar.time + kBarSeconds);
}

// The market's clock, not the machine's, says which markets trade: on the Friday after
// Thanksgiving at 17:59:30 UTC its warm start is each instrument's last open day (Barclays'
// ends at the London close), and with the clock moved on past the NYSE's early close at 18:00
// the US stocks' bars stop while the currency pairs' go on.
TEST(SimulatedSource, KeepsTheHoursOfItsOwnClock) {
    std::string error;
    const auto standard = TradingCalendar::standard(error);
    ASSERT_TRUE(standard) << error;
    const std::int64_t friday = 1795802370;                            // 2026-11-27T17:59:30Z
    const std::int64_t usClose = 1795802400, londonClose = 1795797000; // 18:00, 16:30 UTC
    double clock = static_cast<double>(friday);
    // The clock is captured by reference: setting `clock` further down moves the source's time
    // without any waiting.
    SimulatedSource source(3, [&] { return clock; });
    // Set before warmUp(), whose bars must already keep to these hours.
    source.keepHours(std::make_shared<const TradingCalendar>(*standard));
    std::array<std::int64_t, kInstrumentCount> lastWarm{};
    std::array<std::size_t, kInstrumentCount> warmCount{};
    for (const BarEvent& e : source.warmUp()) {
        ASSERT_TRUE(standard->isOpen(e.instrument, e.bar.time))
            << e.instrument << " " << e.bar.time;
        lastWarm[e.instrument] = std::max(lastWarm[e.instrument], e.bar.time);
        ++warmCount[e.instrument];
    }
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(warmCount[i], static_cast<std::size_t>(kWarmUpMinutes));
        // At 17:59:30 the last finished minute ended at 17:59:00, which is friday - 30.
        EXPECT_EQ(lastWarm[i] + kBarSeconds, i == 11 ? londonClose : friday - 30);
    }

    // The clock now reads 18:02, so three more minutes have ended: those starting at 17:59, 18:00
    // and 18:01.
    clock = static_cast<double>(usClose + 2 * kBarSeconds);
    std::vector<BarEvent> bars;
    ASSERT_TRUE(source.next(bars));
    std::array<std::vector<std::int64_t>, kInstrumentCount> minutes;
    for (const BarEvent& e : bars)
        minutes[e.instrument].push_back(e.bar.time);
    const std::vector<std::int64_t> all{usClose - 60, usClose, usClose + 60};
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(i);
        // Pairs get all three minutes, the US stocks only the one that ended at their close, and
        // Barclays none, London having shut at 16:30.
        const std::vector<std::int64_t> wanted = i < 6    ? all
                                                 : i < 11 ? std::vector<std::int64_t>{usClose - 60}
                                                          : std::vector<std::int64_t>{};
        EXPECT_EQ(minutes[i], wanted);
    }
}
