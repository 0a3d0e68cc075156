/*
 * Checks the whole-second number made from a local date and time. requestStamp counts from
 * 1970-01-01 00:00 on the wall clock it is given and applies no zone, so the table holds in any
 * time zone. localNow supplies that wall clock, and the second test does depend on the zone it
 * runs in.
 */
#include "feed/stamp.h"

#include <gtest/gtest.h>

#include <chrono>

using zentravo::feed::LocalTime;
using zentravo::feed::requestStamp;

TEST(RequestStamp, WholeSecondsTruncatedTowardZero) {
    struct Case {
        const char* name;
        LocalTime t;
        std::int64_t expected;
    };
    // Half a second before the epoch is -0.5, which truncates to 0 where rounding down would give
    // -1; likewise -1.5 gives -1. The 2040 value is above 2'147'483'647, so it needs more than 32
    // signed bits.
    const Case cases[] = {
        {"epoch", {1970, 1, 1, 0, 0, 0, 0}, 0},
        {"epoch-plus-fraction", {1970, 1, 1, 0, 0, 0, 999'999'999}, 0},
        {"half-second-before", {1969, 12, 31, 23, 59, 59, 500'000'000}, 0},
        {"one-second-before", {1969, 12, 31, 23, 59, 59, 0}, -1},
        {"one-and-a-half-before", {1969, 12, 31, 23, 59, 58, 500'000'000}, -1},
        {"1960", {1960, 3, 1, 12, 0, 0, 0}, -310'392'000},
        {"2026", {2026, 12, 15, 3, 4, 5, 250'000'000}, 1'797'303'845},
        {"leap-day", {2024, 2, 29, 0, 0, 0, 0}, 1'709'164'800},
        {"past-2038", {2040, 1, 1, 0, 0, 0, 0}, 2'208'988'800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestStamp(c.t), c.expected);
    }
}

// CTest runs this under TZ=Asia/Kolkata: local time is UTC+05:30 all year, so a stamp taken
// from UTC, or off by the zone in either direction, cannot pass.
TEST(RequestStamp, NowIsLocalWallClock) {
    constexpr std::int64_t kKolkataOffsetSeconds = 5 * 3600 + 30 * 60;
    const auto utcSeconds = [] {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    };
    // The clock is read before and after localNow, so the stamp less 19'800 s must lie between the
    // two readings, however slowly the test runs.
    const std::int64_t before = utcSeconds();
    const auto now = zentravo::feed::localNow();
    const std::int64_t after = utcSeconds();
    EXPECT_GE(now.nanosecond, 0);
    EXPECT_LT(now.nanosecond, 1'000'000'000);
    const std::int64_t stamp = requestStamp(now);
    EXPECT_GE(stamp - kKolkataOffsetSeconds, before)
        << "not UTC+05:30; is TZ=Asia/Kolkata set (CTest sets it) and tzdata installed?";
    EXPECT_LE(stamp - kKolkataOffsetSeconds, after)
        << "not UTC+05:30; is TZ=Asia/Kolkata set (CTest sets it) and tzdata installed?";
}
