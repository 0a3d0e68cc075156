// FIX times as a venue writes them: SendingTime, and an entry's date and time.
#include "fix/fix_time.h"

#include <gtest/gtest.h>

using namespace zentravo::fix;

namespace {

constexpr double kDay = 1704153600; // 2024-01-02T00:00Z

// Fractions of 3 and 9 digits are read, but a dot with no digit after it is refused. The date must
// exist in the calendar: 29 February passes for 2024 and not for 2023.
TEST(FixTime, ReadsTimestampsAsUtcSeconds) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    };
    // 10:00:30.250 is 36000 + 30 + 0.25 = 36030.25 seconds after kDay. The leap second 23:59:60
    // gives 1483228800, the same number as the midnight that follows it.
    const Case cases[] = {
        {"20240102-00:00:00", true, kDay},
        {"20240102-10:00:30.250", true, kDay + 36030.25},
        {"20240102-10:00:30.123456789", true, kDay + 36030.123456789},
        {"20161231-23:59:60", true, 1483228800}, // a leap second
        {"20240229-12:00:00", true, 1709208000},
        {"20230229-12:00:00", false, 0},
        {"20240431-00:00:00", false, 0},
        {"20241301-00:00:00", false, 0},
        {"20240100-00:00:00", false, 0},
        {"20240102-24:00:00", false, 0},
        {"20240102-10:60:00", false, 0},
        {"20240102-10:00:61", false, 0},
        {"20240102-10:00:30.", false, 0},
        {"20240102-10:00:30.5x", false, 0},
        {"20240102 10:00:30", false, 0},
        {"2024012-10:00:30", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = -1;
        EXPECT_EQ(parseUtcTimestamp(c.text, seconds), c.ok);
        if (c.ok) EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

TEST(FixTime, AnEntrysTimeComesFromWhatItCarries) {
    const double sent = kDay + 36030; // 10:00:30
    struct Case {
        const char* name;
        const char* date;
        const char* time;
        double sent;
        bool ok;
        double seconds;
    };
    // With a readable time but no usable date, the day comes from the sending time. 23:59:59 sent
    // at 00:00:01 would lie almost a day ahead, so it is put on the day before, at kDay - 1. If
    // the time cannot be read, a good date does not help and the sending time is used; a sending
    // time of 0 counts as none.
    const Case cases[] = {
        {"date-and-time", "20240101", "23:59:59.5", sent, true, kDay - 0.5},
        {"time-on-the-sending-day", "", "09:59:00", sent, true, kDay + 35940},
        {"bad-date-is-no-date", "2024-01-01", "09:59:00", sent, true, kDay + 35940},
        {"just-before-midnight-sent-after-it", "", "23:59:59", kDay + 1, true, kDay - 1},
        {"sending-time", "", "", sent, true, sent},
        {"bad-time-takes-the-sending-time", "20240101", "9:59", sent, true, sent},
        {"nothing", "", "", 0, false, 0},
        {"time-without-any-day", "", "10:00:00", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds = -1;
        EXPECT_EQ(entryTime(c.date, c.time, c.sent, seconds), c.ok);
        if (c.ok) EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
}

} // namespace
