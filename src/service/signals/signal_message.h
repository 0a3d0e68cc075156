#pragma once
// The message the service sends: the version tag, four header items (sequence number,
// UTC time of the newest bar's close, source, expiry), a record for each of the twelve
// instruments in board order, and the trade log record. docs/PROTOCOL.md describes it.

#include "signals/criteria.h"
#include "sources/markets.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::service {

struct MessageHeader {
    std::uint64_t sequence = 0;
    std::int64_t barTime = 0; // close of the newest bar, UTC seconds; 0 before the first bar
    std::string_view source;  // "simulated", "replay", "stdin"
    std::int64_t expiryMinutes = 0;
};

// The plain (unscrambled) message. `tradeLog` is the log text, lines joined with '|';
// nothing in it may be ';' or a line break (TradeLog::text() ensures that). A `stale`
// instrument's record has every item "0", whatever its criteria.
std::string buildMessage(const MessageHeader& header,
                         const std::array<Criteria, kInstrumentCount>& criteria,
                         std::string_view tradeLog,
                         const std::array<bool, kInstrumentCount>& stale = {});

} // namespace zentravo::service
