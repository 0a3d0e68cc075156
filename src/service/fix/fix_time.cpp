/*
 * Turns the date and time text of FIX messages into seconds. dateDays() and splitTimeOfDay() check
 * the text strictly and give whole numbers, and joinSeconds() makes the double only at the end, so
 * that the fraction is rounded once. The public functions combine these and return false on
 * malformed text; entryTime() first falls back on the message's sending time.
 */
#include "fix/fix_time.h"

#include <cmath>
#include <cstdlib>

namespace zentravo {
namespace fix {
namespace {

constexpr long kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // 1970-01-01 has become year 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
    // On false `out` may hold a part of the number, so callers use it only after true.
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool dateDays(const std::string& s, long& days) {
    int y, m, d;
    // The month is checked before daysInMonth(), which uses it as an index.
    if (s.size() != 8 || !digits(s, 0, 4, y) || !digits(s, 4, 2, m) || !digits(s, 6, 2, d) ||
        m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return false;
    days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// "HH:MM:SS[.fff...]": whole seconds into the day, and the fraction's digits. A leap second
// (:60) is allowed, as UTC has them.
bool splitTimeOfDay(const std::string& s, long& whole, std::string& fraction) {
    int h, m, sec;
    // The length comes first, so the fixed positions read after it exist.
    if (s.size() < 8 || !digits(s, 0, 2, h) || s[2] != ':' || !digits(s, 3, 2, m) || s[5] != ':' ||
        !digits(s, 6, 2, sec) || h > 23 || m > 59 || sec > 60)
        return false;
    fraction.clear();
    if (s.size() > 8) {
        // A point with no digits after it, as in "12:00:00.", is refused.
        if (s[8] != '.' || s.size() == 9) return false;
        fraction = s.substr(9);
        if (fraction.find_first_not_of("0123456789") != std::string::npos) return false;
    }
    // 23:59:60 gives 86400, the same second as the next day's midnight.
    whole = h * 3600L + m * 60L + sec;
    return true;
}

// Whole seconds and a fraction's digits as one number, read as the decimal text it is, so a
// time comes out exactly as the same time written in a tick line does.
double joinSeconds(long whole, const std::string& fraction) {
    // 12:34:56.250 becomes the text "45296.250".
    const std::string text = std::to_string(whole) + (fraction.empty() ? "" : "." + fraction);
    return std::strtod(text.c_str(), nullptr);
}

bool dateAndTime(const std::string& date, const std::string& time, double& out) {
    long days, whole;
    std::string fraction;
    if (!dateDays(date, days) || !splitTimeOfDay(time, whole, fraction)) return false;
    out = joinSeconds(days * kSecondsPerDay + whole, fraction);
    return true;
}

} // namespace

bool parseUtcTimestamp(const std::string& s, double& seconds) {
    // 17 is 8 characters of date, the hyphen and the shortest time, "HH:MM:SS".
    return s.size() >= 17 && s[8] == '-' && dateAndTime(s.substr(0, 8), s.substr(9), seconds);
}

bool parseUtcDate(const std::string& s, double& seconds) {
    long days;
    if (!dateDays(s, days)) return false;
    seconds = static_cast<double>(days * kSecondsPerDay);
    return true;
}

bool parseUtcTimeOfDay(const std::string& s, double& seconds) {
    long whole;
    std::string fraction;
    if (!splitTimeOfDay(s, whole, fraction)) return false;
    seconds = joinSeconds(whole, fraction);
    return true;
}

bool entryTime(const std::string& date, const std::string& time, double sendingTime,
               double& seconds) {
    double ofDay;
    // An unreadable time skips to the sending time even when the date is good.
    if (parseUtcTimeOfDay(time, ofDay)) {
        if (dateAndTime(date, time, seconds)) return true;
        if (sendingTime > 0) {
            const double midnight =
                std::floor(sendingTime / kSecondsPerDay) * static_cast<double>(kSecondsPerDay);
            // Sent at 86401 (00:00:01), an entry of 23:59:59 first gives 86400 + 86399 = 172799.
            // That is past 86401 + 43200, so a day comes off and 86399 is left.
            seconds = midnight + ofDay;
            if (seconds > sendingTime + kTimeOnlyLeadSeconds) seconds -= kSecondsPerDay;
            return true;
        }
    }
    if (sendingTime <= 0) return false;
    seconds = sendingTime;
    return true;
}

} // namespace fix
} // namespace zentravo
