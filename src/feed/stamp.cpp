#include "feed/stamp.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace zentravo::feed {

std::int64_t daysFromCivil(int year, int month, int day) {
    const std::chrono::year_month_day ymd{std::chrono::year{year},
                                          std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

std::int64_t requestStamp(const LocalTime& t) {
    const std::int64_t whole = daysFromCivil(t.year, t.month, t.day) * 86400 +
                               std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
    // `whole` is the floor of the exact value; before 1970 a fraction moves it toward zero.
    return (whole < 0 && t.nanosecond > 0) ? whole + 1 : whole;
}

LocalTime localNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = floor<seconds>(now);
    const std::time_t tt = system_clock::to_time_t(secs);
    // std::localtime is the one local-time call both C libraries the board is built with
    // have (MinGW's has no localtime_r). Its result lives in one static buffer: it is copied
    // out under a lock, so callers on several threads each get their own time.
    static std::mutex bufferGuard;
    std::tm tm{};
    {
        const std::lock_guard lock(bufferGuard);
        if (const std::tm* local = std::localtime(&tt)) tm = *local;
    }
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(duration_cast<nanoseconds>(now - secs).count())};
}

} // namespace zentravo::feed
