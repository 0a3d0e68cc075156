#pragma once
// The calendar file (--calendar FILE): what a provider changes in the standard trading hours,
// market by market. A section amends one of the standard markets ([FX], [NYSE], [LSE]) or
// makes a new one (`like = NYSE` to start from another), and names the instruments that
// follow it. deploy/zentravo-calendar.conf shows every key.

#include "market/calendar.h"

#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

// The longest calendar file read: far more than any set of markets needs.
inline constexpr std::size_t kMaxCalendarFileBytes = 1024 * 1024;

// `base` amended by the text of a calendar file called `name` in its messages; none, with
// "name:line: reason" in `error`, at the first line it cannot take.
std::optional<TradingCalendar> amendCalendar(TradingCalendar base, std::string_view text,
                                             const std::string& name, std::string& error);

// The standard calendar amended by the file at `path`.
std::optional<TradingCalendar> readCalendarFile(const std::string& path, std::string& error);

// "Mon-Fri 09:30-16:00", "Sun 17:00 - Fri 17:00", "Mon,Wed 10:00-12:00": the spans of the
// week they give; none when the text is none of those forms.
std::optional<std::vector<WeeklySpan>> parseWeeklyHours(std::string_view text);

} // namespace zentravo::service
