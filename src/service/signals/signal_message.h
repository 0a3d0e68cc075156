#pragma once
// The message the service sends: the version tag, four header items (sequence number,
// UTC time of the newest bar's close, source, expiry), a record for each of the twelve
// instruments in board order, and the trade log record. docs/PROTOCOL.md describes it.

#include "market/markets.h"
#include "record/trade_log.h"
#include "signals/criteria.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::service {

// What the service says in the message's header items (feed::MessageHeader), as values.
struct SignalHeader {
    std::uint64_t sequence = 0;
    std::int64_t barTime = 0; // close of the newest bar, UTC seconds; 0 before the first bar
    std::string_view source;  // "simulated", "replay", "stdin", "fix"
    std::int64_t expiryMinutes = 0;
};

// The plain (unscrambled) message, built by feed::buildMessage. `tradeLog` is the log text, lines
// joined with '|'; nothing in it may be ';' or a line break (tradeLogText() ensures that). A
// `stale` instrument's record has every item "0", whatever its criteria.
std::string signalMessage(const SignalHeader& header,
                          const std::array<Criteria, kInstrumentCount>& criteria,
                          std::string_view tradeLog,
                          const std::array<bool, kInstrumentCount>& stale = {});

// What heads the trade log's first line of a record of a recorded tick stream: "RECORDED
// PRICES of 2024-03-01T09:00Z to 2024-03-01T14:00Z, not live. ", the span of its prices from
// `from` to `to` (UTC seconds; left out before it has one).
std::string recordedHeading(std::int64_t from, std::int64_t to);

// Trade lines sent to boards, newest first, after the tally line.
inline constexpr std::size_t kTradeLogLines = 50;

// The trade_log record's text: `heading` and the tally line with `tallyNote` after it, then
// up to kTradeLogLines of the log's trades, newest first, joined with '|'.
std::string tradeLogText(const TradeLog& log, std::string_view tallyNote = {},
                         std::string_view heading = {});

// "Since start: 12 signals, 7 won, 4 lost, 1 tie, hit rate 63.6% (times UTC)"; with an
// entry delay "..., hit rate 63.6%, entry 15 s after signal (times UTC)".
std::string tallyLine(const Tally& tally, std::int64_t entryDelaySeconds = 0);

// "14:05 EUR/USD CALL 1.08452 -> 1.08470 WIN", "14:05 EUR/USD CALL 1.08452 open until 14:10"
std::string tradeLine(const Trade& trade);

// Printable ASCII with no ';' (the message's separator) or '|' (the log's): anything else
// becomes a space.
std::string sanitizedLogLine(std::string_view line);

} // namespace zentravo::service
