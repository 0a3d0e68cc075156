#pragma once
// UTC times as the service reads them from data files and tick lines and writes them into
// the message, the trade log and HTTP headers. Seconds since 1970, no time zones beyond a
// numeric offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

// Times before this or from this on are taken as a typing error rather than a price bar.
inline constexpr std::int64_t kEarliestTime = 0;          // 1970-01-01
inline constexpr std::int64_t kLatestTime = 253402300800; // 10000-01-01

// Now, in whole UTC seconds since 1970.
std::int64_t nowSeconds();
// Now, in UTC seconds since 1970 with their fraction.
double nowExactSeconds();

// "2024-01-02T14:05:00Z", "2024-01-02 14:05", with 'Z', "+01:00" or no offset (UTC), or
// whole unix seconds ("1704204300").
std::optional<std::int64_t> parseTime(std::string_view text);

// "20240102 140500", the layout of common one-minute bar downloads; read as UTC.
std::optional<std::int64_t> parseCompactTime(std::string_view text);

// "2026-12-15T14:05Z"
std::string formatMinute(std::int64_t time);

// "2026-12-15T14:05:07Z"
std::string formatSecond(std::int64_t time);

// "14:05"
std::string formatClock(std::int64_t time);

// When something comes, as people read it: "Mon 14:30 UTC" within the six days after `now`,
// where the weekday alone names the day; further ahead "2026-12-28 14:30 UTC".
std::string formatUpcoming(std::int64_t when, std::int64_t now);

// "Tue, 15 Dec 2026 14:05:00 GMT", as HTTP dates are written.
std::string formatHttpDate(std::int64_t time);

// The form formatHttpDate writes, which is what caches send back. The two obsolete HTTP
// date forms are not read: a caller takes them as no date at all.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

} // namespace zentravo::service
