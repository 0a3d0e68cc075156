/*
 * Lays out the plain text of a message: a header, one record per instrument in index order, then
 * the trade log record. The log text is made first, by tradeLogText, and passed in: heading and
 * tally line, then trades from the newest back. Free text is sanitized piece by piece before
 * separators are put between the pieces, so no piece can break the layout.
 */
#include "signals/signal_message.h"

#include "feed/instruments.h"
#include "feed/message.h"
#include "market/source_kind.h"
#include "text/numbers.h"
#include "text/utc_time.h"

namespace zentravo::service {
namespace {

constexpr std::string_view kNoBarYet = "-";

} // namespace

std::string signalMessage(const SignalHeader& header,
                          const std::array<Criteria, kInstrumentCount>& criteria,
                          std::string_view tradeLog,
                          const std::array<bool, kInstrumentCount>& stale) {
    std::vector<feed::FeedRecord> records;
    records.reserve(kInstrumentCount + 1);
    // The conditional yields a temporary Criteria, which the reference keeps alive until the end
    // of the pass.
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // No criterion, trend or signal on old data.
        const Criteria& c = stale[i] ? Criteria{} : criteria[i];
        records.push_back(feed::encodeRecord(feed::kInstruments[i].key, c.values()));
    }
    records.push_back(feed::tradeLogRecord(tradeLog));
    const std::string sequence = std::to_string(header.sequence);
    const std::string barTime =
        header.barTime > 0 ? formatMinute(header.barTime) : std::string(kNoBarYet);
    const std::string source = sanitizedLogLine(header.source);
    const std::string expiry = std::to_string(header.expiryMinutes) + "m";
    return feed::buildMessage({sequence, barTime, source, expiry}, records);
}

std::string recordedHeading(std::int64_t from, std::int64_t to) {
    std::string heading(kRecordedMarker);
    // The span is named only when both ends are known and in order; otherwise the marker stands
    // alone. The closing space separates the heading from the text that follows it.
    if (from > 0 && to >= from) heading += " of " + formatMinute(from) + " to " + formatMinute(to);
    return heading + ", not live. ";
}

std::string tradeLogText(const TradeLog& log, std::string_view tallyNote,
                         std::string_view heading) {
    // Sanitized before any line separator is appended: done on the finished text, it would turn
    // the separators into spaces and merge the lines.
    std::string out = sanitizedLogLine(std::string(heading) +
                                       tallyLine(log.tally(), log.entryRule().delaySeconds) +
                                       std::string(tallyNote));
    std::size_t lines = 0;
    for (auto it = log.trades().rbegin(); it != log.trades().rend() && lines < kTradeLogLines;
         ++it, ++lines) {
        out.push_back(feed::kLogLineSeparator);
        out += sanitizedLogLine(tradeLine(*it));
    }
    return out;
}

// Open and unsettled counts appear only when above zero. With no decided trade the rate reads "hit
// rate -", so hitRate() is not asked for a share of nothing. A delay of 2 adds ", entry 2 s after
// signal".
std::string tallyLine(const Tally& tally, std::int64_t entryDelaySeconds) {
    std::string line = "Since start: " + counted(tally.signals, "signal", "signals") + ", " +
                       std::to_string(tally.wins) + " won, " + std::to_string(tally.losses) +
                       " lost, " + counted(tally.ties, "tie", "ties");
    if (tally.open > 0) line += ", " + std::to_string(tally.open) + " open";
    if (tally.unsettled > 0) line += ", " + std::to_string(tally.unsettled) + " unsettled";
    line += ", hit rate " + (tally.decided() > 0 ? percent(tally.hitRate()) : "-");
    if (entryDelaySeconds > 0)
        line += ", entry " + std::to_string(entryDelaySeconds) + " s after signal";
    return line + " (times UTC)";
}

// An entry price of 0 stands for no entry, so an unsettled trade without one ends in "never
// entered unsettled". Outcomes other than Open and Unsettled print the exit price.
std::string tradeLine(const Trade& trade) {
    std::string line = formatClock(trade.time) + " " +
                       std::string(feed::kInstruments[trade.instrument].displayName) + " " +
                       std::string(directionName(trade.direction)) + " " +
                       (trade.entry != 0 ? formatPrice(trade.instrument, trade.entry)
                                         : std::string("never entered"));
    switch (trade.outcome) {
    case Outcome::Open:
        return line + " open until " + formatClock(trade.expiry);
    case Outcome::Unsettled:
        return line + " unsettled";
    default:
        return line + " -> " + formatPrice(trade.instrument, trade.exit) + " " +
               std::string(outcomeName(trade.outcome));
    }
}

// Replaces byte for byte, so the length stays the same: a two-byte UTF-8 letter becomes two
// spaces. Bytes above 0x7e are caught whether char is signed (negative, below 0x20) or unsigned.
std::string sanitizedLogLine(std::string_view line) {
    std::string out(line);
    for (char& c : out)
        if (c < 0x20 || c > 0x7e || c == feed::kItemSeparator || c == feed::kLogLineSeparator)
            c = ' ';
    return out;
}

} // namespace zentravo::service
