#pragma once
// The texts the board window shows, each written once: captions, the words of the signal and
// trend columns, the notices, and the fixed texts of the layout. The notices it reads in the
// trade log (stale instruments, closed markets) are the feed's (notice.h).

#include "feed/record.h"

#include <string_view>

namespace zentravo::board {

inline constexpr char kCaption[] = "Zentravo";
inline constexpr char kCaptionUpdating[] = "Zentravo - updating ...";
inline constexpr char kNoTrade[] = "NO TRADE";
inline constexpr char kCall[] = "CALL";
inline constexpr char kPut[] = "PUT";
inline constexpr char kTrendUp[] = "UP";
inline constexpr char kTrendDown[] = "DOWN";
inline constexpr char kTrendNone[] = "N/A";
inline constexpr char kSearching[] = "Searching ...";
inline constexpr char kSearchingWord[] = "Searching";
inline constexpr char kNoSignalFeed[] = "No signal feed";
inline constexpr char kSwitchingNotice[] = "Switching to ...";
inline constexpr char kSwitchingToStocks[] = "Switching to Stocks ...";
inline constexpr char kSwitchingToCurrencies[] = "Switching to Currencies ...";
inline constexpr char kMessageText[] =
    "Trades only valid if there is less than 10 minutes until the option is locked";
inline constexpr char kHelpText[] = "Help";
inline constexpr char kContactText[] = "Contact";
inline constexpr char kLinkSeparatorText[] = "|";
inline constexpr char kAlertOnText[] = "On";
inline constexpr char kAlertOffText[] = "Off";

// The signal column's word for a record's signal.
constexpr std::string_view signalText(feed::Signal signal) {
    switch (signal) {
    case feed::Signal::Call:
        return kCall;
    case feed::Signal::Put:
        return kPut;
    case feed::Signal::None:
        break;
    }
    return kNoTrade;
}

// The trend column's word for a record's trend.
constexpr std::string_view trendText(feed::Trend trend) {
    switch (trend) {
    case feed::Trend::Up:
        return kTrendUp;
    case feed::Trend::Down:
        return kTrendDown;
    case feed::Trend::None:
        break;
    }
    return kTrendNone;
}

} // namespace zentravo::board
