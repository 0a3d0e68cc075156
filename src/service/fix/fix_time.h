#pragma once
// The times a FIX 4.4 market-data message carries, as UTC seconds: its SendingTime (52) and
// each entry's MDEntryDate and MDEntryTime (272, 273). Plain C++ without the engine's types,
// tested and fuzzed on its own; C++14, as the engine's side is built.

#include <string>

namespace zentravo {
namespace fix {

// A time of day given alone lies on the day of the message that carries it, unless it would
// then be this far ahead of the message: an entry of 23:59:59 sent at 00:00:01 is yesterday's.
constexpr double kTimeOnlyLeadSeconds = 12 * 60 * 60;

// "YYYYMMDD-HH:MM:SS" with any fraction of a second (UTCTimestamp).
bool parseUtcTimestamp(const std::string& text, double& seconds);
// "YYYYMMDD" (UTCDateOnly): seconds of its midnight.
bool parseUtcDate(const std::string& text, double& seconds);
// "HH:MM:SS" with any fraction of a second (UTCTimeOnly): seconds into the day.
bool parseUtcTimeOfDay(const std::string& text, double& seconds);

// An entry's time: its own date and time; its time alone (or with a date that is no date) on
// the day of `sendingTime`; else `sendingTime` itself when the message had one (> 0). False
// when none of them is readable.
bool entryTime(const std::string& date, const std::string& time, double sendingTime,
               double& seconds);

} // namespace fix
} // namespace zentravo
