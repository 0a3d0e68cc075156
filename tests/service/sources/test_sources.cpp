#include "sources/replay_source.h"
#include "sources/simulated_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace zentravo::service;
using namespace std::chrono_literals;

namespace {

ReplayData minutes(int count) {
    ReplayData data;
    for (int m = 0; m < count; ++m)
        for (std::size_t i : {0u, 6u})
            data.bars.push_back({i, Bar{1704204000 + 60 * m, 1, 1, 1, 1}});
    return data;
}

// next() from another thread, so a test can bound how long it blocks.
std::future<bool> nextAsync(PriceSource& source, std::vector<BarEvent>& bars) {
    return std::async(std::launch::async, [&] { return source.next(bars); });
}

} // namespace

TEST(ReplaySource, WarmsUpOnTheFirstHalfThenPlaysAMinuteAtATime) {
    ReplaySource source(minutes(10), 60.0 * 1000); // a minute of bars per millisecond
    const auto warm = source.warmUp();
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
    EXPECT_LE(bars.back().bar.closeTime(), now + 1);
    EXPECT_GT(bars.back().bar.closeTime(), now - 61);
    for (std::size_t i = kInstrumentCount; i < bars.size(); ++i)
        ASSERT_EQ(bars[i].bar.time, bars[i - kInstrumentCount].bar.time + kBarSeconds);
}
