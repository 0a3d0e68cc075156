#pragma once
// The request stamp: whole seconds between the local wall-clock time and 1970-01-01
// 00:00:00 read as a local time (no time-zone conversion), truncated toward zero.

#include <cstdint>

namespace zentravo::feed {

// A local calendar time with its fraction of a second.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0; // 0..999'999'999
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), negative before it.
std::int64_t daysFromCivil(int year, int month, int day);

std::int64_t requestStamp(const LocalTime& t);

// The machine's local wall-clock time now.
LocalTime localNow();

} // namespace zentravo::feed
