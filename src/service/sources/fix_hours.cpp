/*
 * Turns a FIX session's start and end settings into spans of minutes of the week, and tells where
 * those spans cut off quotes while the trading calendar has a market open. fixSessionHours()
 * parses the times and days, picks the zone and builds one weekly span or seven daily ones, with a
 * text form beside them. compareFixHours() takes that result, narrows a copy of the calendar by it
 * and walks the coming week minute by minute through both. A session without hours counts as
 * unrestricted.
 */
#include "sources/fix_hours.h"

#include "feed/instruments.h"
#include "text/parsing.h"
#include "text/utc_time.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace zentravo::service {
namespace {

constexpr std::int64_t kMinuteSeconds = 60;
// Sunday is 0: the index times kMinutesPerDay is where the day begins in the week.
constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The last of several matching keys wins. A missing key gives none, while a key with an empty
// value gives an empty text.
std::optional<std::string> valueOf(const std::vector<std::pair<std::string, std::string>>& keys,
                                   std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : keys)
        if (sameKey(k, key)) found = std::string(trimmed(v));
    return found;
}

// "21:05:00" as whole minutes of the day: a start with seconds rounds up, an end down, so that
// the minutes kept are all inside the session.
std::optional<int> minuteOf(std::string_view text, bool start) {
    // Exactly eight characters, so "9:05:00" fails. "21:05:30" gives 1266 as a start and 1265 as
    // an end; a start of "23:59:30" gives 1440, the next day's first minute.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    const auto h = parseNumber<int>(text.substr(0, 2));
    const auto m = parseNumber<int>(text.substr(3, 2));
    const auto s = parseNumber<int>(text.substr(6, 2));
    if (!h || !m || !s || *h < 0 || *h > 23 || *m < 0 || *m > 59 || *s < 0 || *s > 59)
        return std::nullopt;
    return *h * 60 + *m + (start && *s > 0 ? 1 : 0);
}

// QuickFIX reads a day by its first two letters: "Mo", "monday", "MON".
std::optional<int> dayOf(std::string_view text) {
    // Two letters are enough to tell the seven days apart, and what follows them is not looked at.
    if (text.size() < 2) return std::nullopt;
    for (std::size_t d = 0; d < kDayNames.size(); ++d)
        if (std::tolower(static_cast<unsigned char>(text[0])) ==
                std::tolower(static_cast<unsigned char>(kDayNames[d][0])) &&
            std::tolower(static_cast<unsigned char>(text[1])) ==
                std::tolower(static_cast<unsigned char>(kDayNames[d][1])))
            return static_cast<int>(d);
    return std::nullopt;
}

std::string clock(int minute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
}

} // namespace

// None means a bad setting, with `error` filled. A session without hours is a valid answer: a time
// key is missing, or the daily start and end are the same.
std::optional<FixSessionHours>
fixSessionHours(const std::vector<std::pair<std::string, std::string>>& keys, std::string& error) {
    FixSessionHours session;
    const auto startText = valueOf(keys, "StartTime");
    const auto endText = valueOf(keys, "EndTime");
    // The engine refuses a session without them; it says so itself.
    if (!startText || !endText) return session;
    const auto start = minuteOf(*startText, true);
    const auto end = minuteOf(*endText, false);
    if (!start || !end) {
        error =
            "StartTime=" + *startText + ", EndTime=" + *endText + ": expected times as HH:MM:SS";
        return std::nullopt;
    }
    const auto startDayText = valueOf(keys, "StartDay");
    const auto endDayText = valueOf(keys, "EndDay");
    if (startDayText.has_value() != endDayText.has_value()) {
        error = "StartDay and EndDay come together: a weekly session needs both";
        return std::nullopt;
    }
    // Only Y, in either case, selects the machine's zone; a missing key or another value means
    // UTC.
    const bool local = sameKey(valueOf(keys, "UseLocalTime").value_or("N"), "Y");
    std::string zone = "UTC";
    if (local) {
        zone = TradingCalendar::machineZone();
        if (zone.empty()) {
            error = "UseLocalTime=Y: the machine's time zone is unknown";
            return std::nullopt;
        }
    }
    MarketHours hours;
    hours.name = "FIX session";
    hours.zoneName = zone;
    hours.zone = TradingCalendar::findZone(zone);
    if (startDayText) {
        const auto startDay = dayOf(*startDayText);
        const auto endDay = dayOf(*endDayText);
        if (!startDay || !endDay) {
            error = "StartDay=" + *startDayText + ", EndDay=" + *endDayText +
                    ": expected days of the week";
            return std::nullopt;
        }
        // Minutes from Sunday 00:00: a start on Sunday at 21:05 is 1265.
        const int from = *startDay * kMinutesPerDay + *start;
        int to = *endDay * kMinutesPerDay + *end;
        // A span that runs over the week's end gets an end past it: Friday 22:00 to Monday 01:00
        // is 8520 to 1500, which becomes 11580. The same day and time at both ends gives the whole
        // week.
        if (to <= from) to += kMinutesPerWeek;
        hours.week.push_back({from, to});
        session.text = "weekly " + std::string(kDayNames[static_cast<std::size_t>(*startDay)]) +
                       " " + clock(*start) + " - " +
                       std::string(kDayNames[static_cast<std::size_t>(*endDay)]) + " " +
                       clock(*end) + " " + zone;
    } else {
        session.text = "daily " + clock(*start) + "-" + clock(*end) + " " + zone;
        // The same start and end: a session that never stops (it only begins a new day).
        if (*start == *end) return session;
        // A session that ends before it starts runs over midnight: for 21:05 to 21:00 Sunday's
        // span is 1265 to 2700, and Saturday's ends past the week.
        for (int day = 0; day < 7; ++day)
            hours.week.push_back(
                {day * kMinutesPerDay + *start,
                 day * kMinutesPerDay + *end + (*end < *start ? kMinutesPerDay : 0)});
    }
    session.hours = std::move(hours);
    return session;
}

std::string compareFixHours(const TradingCalendar& calendar, const FixSessionHours& session,
                            const std::array<bool, kInstrumentCount>& served, std::int64_t now) {
    if (!session.hours) return {};
    // A copy, so that the narrowing for this comparison does not reach the caller's calendar.
    TradingCalendar both = calendar;
    both.restrict(served, *session.hours);
    HoursCursor market(calendar), quoted(both);
    std::string names;
    std::optional<std::int64_t> first;
    std::int64_t minutes = 0;
    // Down to the whole minute, the step in which both calendars are compared.
    const std::int64_t from = now - now % kMinuteSeconds;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!served[i]) continue;
        bool missing = false;
        for (std::int64_t t = from; t < from + kFixHoursCompareDays * 86400; t += kMinuteSeconds)
            if (market.isOpen(i, t) && !quoted.isOpen(i, t)) {
                // `names` gets its first entry only after the inner loop, so the first time and
                // the count of minutes describe the first instrument affected; later ones add just
                // their names.
                if (!missing && names.empty()) first = t;
                minutes += names.empty() ? 1 : 0;
                missing = true;
            }
        if (missing)
            names += (names.empty() ? "" : ", ") + std::string(feed::kInstruments[i].displayName);
    }
    // Past this point some instrument was missing a minute, so `first` is set and may be read.
    if (names.empty()) return {};
    return "the FIX session's hours (" + session.text + ") leave " + names +
           " without quotes while their market is open (" + std::to_string(minutes) +
           " min in the week ahead, first " + formatMinute(*first) +
           "): there they count as closed; elsewhere the trading calendar's hours hold";
}

} // namespace zentravo::service
