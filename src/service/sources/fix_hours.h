#pragma once
// The hours of a FIX session as its settings give them (QuickFIX's StartTime and EndTime, each
// day or from StartDay to EndDay, in UTC or with UseLocalTime=Y the machine's zone): outside
// them the engine keeps the session logged out, so no quote comes. The service trades an
// instrument of the session only where these hours and its trading calendar's both hold.

#include "market/calendar.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentravo::service {

// How far ahead the session's hours and the calendar's are compared at start.
inline constexpr int kFixHoursCompareDays = 7;

struct FixSessionHours {
    // None: the session is up at every hour (00:00:00 to 00:00:00 each day).
    std::optional<MarketHours> hours;
    std::string text; // as the settings say it: "daily 21:05-21:00 UTC"
};

// The session's hours from its settings' keys (any case); none, with the reason in `error`,
// when a time or a day is not one QuickFIX reads.
std::optional<FixSessionHours>
fixSessionHours(const std::vector<std::pair<std::string, std::string>>& keys, std::string& error);

// What the start says of the session's hours against the calendar's for the instruments in
// `served`, over the week from `now`: empty when the session is up whenever they trade, else
// which of them the session leaves without quotes while their market is open, and that there
// they count as closed.
std::string compareFixHours(const TradingCalendar& calendar, const FixSessionHours& session,
                            const std::array<bool, kInstrumentCount>& served, std::int64_t now);

} // namespace zentravo::service
