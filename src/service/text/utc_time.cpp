/*
 * Converts between UTC seconds and their text forms, using the calendar types of std::chrono. The
 * parsers read fixed-width fields with digits(), check them and join them in fromParts(), then
 * pass the result through inRange(); a failure at any step gives an empty optional. The formatters
 * split a time with civil() and print its fields. Nothing here depends on the locale or the
 * machine's time zone, and the only state is constant tables.
 */
#include "text/utc_time.h"

#include "text/parsing.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace zentravo::service {
namespace {

using namespace std::chrono;

// Sunday comes first to match weekday::c_encoding(), which counts from 0 for Sunday.
constexpr std::array<const char*, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
    // A field that runs past the end gives nothing, so a successful read also proves the text is
    // that long; the parsers lean on this before they index separators.
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<std::int64_t> fromParts(int y, int mo, int d, int h, int mi, int s) {
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // ok() refuses days the month does not have, such as 30 February. A leap second written as 60
    // is refused too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    return days * 86400 + h * 3600 + mi * 60 + s;
}

std::optional<std::int64_t> inRange(std::optional<std::int64_t> t) {
    // The lower bound is included and the upper one is not, which keeps years to four digits.
    if (t && (*t < kEarliestTime || *t >= kLatestTime)) return std::nullopt;
    return t;
}

struct Civil {
    int year, month, day, hour, minute, second, weekday;
};

Civil civil(std::int64_t time) {
    const sys_seconds at{seconds{time}};
    // floor rounds towards the past, so a time before 1970 lands in its own day: -1 gives 31
    // December 1969 and a clock of 23:59:59, where truncation would leave a negative clock.
    const sys_days date = floor<days>(at);
    const year_month_day ymd{date};
    const hh_mm_ss clock{at - date};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count()),
            static_cast<int>(weekday{date}.c_encoding())};
}

} // namespace

std::int64_t nowSeconds() {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

double nowExactSeconds() {
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> parseTime(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Text of digits alone is always unix seconds, so "20240102" is a moment in 1970 and not a
    // date. A minus sign fails this test and then the date layout as well.
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        const auto seconds = parseNumber<std::int64_t>(text);
        return seconds ? inRange(*seconds) : std::nullopt;
    }

    // YYYY-MM-DD?HH:MM[:SS][Z|+HH:MM|-HH:MM]
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2);
    // The missing-field tests must stay first: `mi` ends at index 15, so once it is present every
    // index used here lies within the text.
    if (!y || !mo || !d || !h || !mi || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':')
        return std::nullopt;
    std::size_t pos = 16;
    int s = 0;
    if (pos < text.size() && text[pos] == ':') {
        const auto sec = digits(text, pos + 1, 2);
        if (!sec) return std::nullopt;
        s = *sec;
        pos += 3;
    }
    int offset = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
        // `om` being present proves that the colon's index exists, so it has to be tested before
        // the colon.
        if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // Local time is ahead of UTC for a '+' offset, so the offset is subtracted at the end:
        // 14:05+01:00 gives 3600 here and becomes 13:05Z.
        offset = (text[pos] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        pos += 6;
    }
    // Anything left over makes the whole text invalid.
    if (pos != text.size()) return std::nullopt;
    const auto local = fromParts(*y, *mo, *d, *h, *mi, s);
    if (!local) return std::nullopt;
    // The range applies to the UTC result, not the local time: 1970-01-01T00:30+01:00 is -1800 and
    // is refused.
    return inRange(*local - offset);
}

std::optional<std::int64_t> parseCompactTime(std::string_view text) {
    const auto y = digits(text, 0, 4), mo = digits(text, 4, 2), d = digits(text, 6, 2);
    const auto h = digits(text, 9, 2), mi = digits(text, 11, 2), s = digits(text, 13, 2);
    // Eight date digits, a space and six time digits make 15 characters, so a longer text is
    // refused even if its start fits.
    if (!y || !mo || !d || !h || !mi || !s || text.size() != 15 || text[8] != ' ')
        return std::nullopt;
    return inRange(fromParts(*y, *mo, *d, *h, *mi, *s));
}

std::string formatMinute(std::int64_t time) {
    const Civil c = civil(time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02dZ", c.year, c.month, c.day, c.hour,
                  c.minute);
    return text;
}

std::string formatSecond(std::int64_t time) {
    const Civil c = civil(time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

std::string formatClock(std::int64_t time) {
    const Civil c = civil(time);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", c.hour, c.minute);
    return text;
}

std::string formatUpcoming(std::int64_t when, std::int64_t now) {
    // A weekday names one day only within the week ahead.
    constexpr std::int64_t kWeekdayNamesItWithin = 6 * 86400;
    const Civil c = civil(when);
    char text[40];
    // Six days rather than seven: from Monday 14:30 the limit falls on Sunday 14:30, so today's
    // weekday cannot stand for the same day next week. A `when` already past takes this form too.
    if (when - now < kWeekdayNamesItWithin)
        std::snprintf(text, sizeof text, "%s %02d:%02d UTC", kDayNames[c.weekday], c.hour,
                      c.minute);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", c.year, c.month, c.day,
                      c.hour, c.minute);
    return text;
}

std::string formatHttpDate(std::int64_t time) {
    const Civil c = civil(time);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[c.weekday],
                  c.day, kMonthNames[c.month - 1], c.year, c.hour, c.minute, c.second);
    return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // "Tue, 15 Dec 2026 14:05:00 GMT"
    constexpr std::size_t kLength = 29;
    // The length is compared first, which keeps the fixed positions after it within the text.
    if (text.size() != kLength || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    const auto named = [](std::string_view name, const auto& names) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (name == names[i]) return static_cast<int>(i);
        return -1;
    };
    const int month = named(text.substr(8, 3), kMonthNames);
    const auto d = digits(text, 5, 2), y = digits(text, 12, 4);
    const auto h = digits(text, 17, 2), mi = digits(text, 20, 2), s = digits(text, 23, 2);
    // The weekday only has to be one of the known names; the time is worked out from the other
    // fields.
    if (named(text.substr(0, 3), kDayNames) < 0 || month < 0 || !d || !y || !h || !mi || !s)
        return std::nullopt;
    // `month` is an index from 0, while fromParts() counts months from 1.
    return inRange(fromParts(*y, month + 1, *d, *h, *mi, *s));
}

} // namespace zentravo::service
