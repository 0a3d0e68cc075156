/*
 * Reduces a message to the records that decide the board's final look, in one forward pass. Each
 * shown row and the trade log remember their latest index, while a running copy of the shown
 * signals counts the changes.
 */
#include "rules/decisive_records.h"

#include <algorithm>

namespace zentravo::board {

using namespace feed;

std::optional<int> shownRow(std::string_view key, int page, int rowsShown) {
    const std::optional<Instrument> instrument = findInstrument(key);
    if (!instrument || instrument->page != page || instrument->row > rowsShown) return std::nullopt;
    return instrument->row;
}

DecisiveRecords findDecisiveRecords(const std::vector<FeedRecord>& records, int page, int rowsShown,
                                    const std::array<Signal, kRowsPerPage>& shown) {
    std::array<std::optional<std::size_t>, kRowsPerPage> lastOfRow;
    std::optional<std::size_t> lastLog;
    std::array<Signal, kRowsPerPage> signals = shown;
    DecisiveRecords decisive;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FeedRecord& r = records[i];
        if (r.symbol == kTradeLogSymbol) {
            lastLog = i;
            continue;
        }
        const std::optional<int> row = shownRow(r.symbol, page, rowsShown);
        if (!row) continue;
        const auto at = static_cast<std::size_t>(*row - 1);
        const Signal signal = signalOf(r.c6);
        // Compared with the row's previous record, not with its first signal: a row going from
        // None to another signal and back counts 2.
        if (signal != signals[at]) ++decisive.signalChanges;
        signals[at] = signal;
        lastOfRow[at] = i;
    }
    for (const auto& last : lastOfRow)
        if (last) decisive.indexes.push_back(*last);
    if (lastLog) decisive.indexes.push_back(*lastLog);
    // Indexes were gathered by row, then log: 5, 3 and 4 become 3, 4, 5, the message's order.
    std::sort(decisive.indexes.begin(), decisive.indexes.end());
    return decisive;
}

} // namespace zentravo::board
