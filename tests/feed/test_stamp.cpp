#include "stamp.h"

#include <gtest/gtest.h>

using zentravo::feed::LocalTime;
using zentravo::feed::RequestStamp;

TEST(RequestStamp, WholeSecondsTruncatedTowardZero) {
    struct Case {
        const char* name;
        LocalTime t;
        std::int64_t expected;
    };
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
        EXPECT_EQ(RequestStamp(c.t), c.expected);
    }
}

TEST(RequestStamp, NowIsLocalWallClock) {
    const auto now = zentravo::feed::LocalNow();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.nanosecond, 0);
    EXPECT_LT(now.nanosecond, 1'000'000'000);
}
