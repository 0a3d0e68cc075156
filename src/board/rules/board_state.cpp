/*
 * Turns a message's raw text into what the board shows: records into rows, and a trade log into
 * per-instrument flags and the cut text of its box. The flags from namedWithoutData are an input
 * of boardRow, so a log's notices have to be read before records become rows. Nothing here changes
 * a BoardState; callers get new values.
 */
#include "rules/board_state.h"

#include "feed/message.h"
#include "feed/notice.h"

#include <algorithm>

namespace zentravo::board {

using namespace feed;

InstrumentFlags namedWithoutData(std::string_view log) {
    const NamedInstruments named = readNotices(log);
    InstrumentFlags out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = named.stale[i] || named.closed[i];
    return out;
}

BoardRow boardRow(const FeedRecord& record, const InstrumentFlags& withoutData) {
    const std::optional<Instrument> instrument = findInstrument(record.symbol);
    const bool allZero =
        std::ranges::all_of(std::array{&record.c1, &record.c2, &record.c3, &record.c4, &record.c5},
                            [](const std::string* c) { return *c == kNotMetItem; }) &&
        record.c6 == kNoTradeItem;
    BoardRow row;
    // All three must hold: a record with any other item is decoded even if the notices name its
    // instrument. The row returned early keeps its defaults: empty marks, no trend, Signal::None.
    if (instrument && allZero && withoutData[instrument->index()]) {
        row.withoutData = true;
        return row;
    }
    const RecordValues values = decodeRecord(record);
    for (std::size_t k = 0; k < row.marks.size(); ++k)
        row.marks[k] = values.criteria[k] ? Mark::Met : Mark::NotMet;
    row.trend = values.trend();
    row.signal = values.signal;
    return row;
}

std::string shownLog(std::string_view log) {
    std::string shown;
    for (const std::string& line : SplitFields(kLogLineSeparator, log, kMaxLogLines)) {
        shown += std::string_view(line).substr(0, kMaxLogLineChars);
        shown += '\n';
    }
    // Every line ended with a break; the box has none after its last line.
    if (!shown.empty()) shown.pop_back();
    return shown;
}

std::array<Signal, kRowsPerPage> BoardState::shownSignals() const {
    std::array<Signal, kRowsPerPage> out{};
    for (std::size_t r = 0; r < out.size(); ++r)
        out[r] = rows[r].signal;
    return out;
}

} // namespace zentravo::board
