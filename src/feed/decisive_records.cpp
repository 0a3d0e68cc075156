/*
 * Walks a message's records once, noting the last index for each shown row and the trade log while
 * counting signal changes, then returns the indexes in message order.
 */
#include "decisive_records.h"

#include <algorithm>
#include <optional>

namespace zentravo::feed {

Signal signalOf(std::string_view c6) {
    if (c6 == "1") return Signal::Call;
    if (c6 == "2") return Signal::Put;
    return Signal::None;
}

DecisiveRecords findDecisiveRecords(const std::vector<FeedRecord>& records, int page, int rowsShown,
                                    const std::array<Signal, kRowsPerPage>& shown) {
    std::array<std::optional<std::size_t>, kRowsPerPage> lastOfRow;
    std::optional<std::size_t> lastLog;
    // Starts from the signals on show and follows each record: with Call shown, c6 of "2" then "1"
    // counts two changes, though the row ends as it began.
    std::array<Signal, kRowsPerPage> signals = shown;
    DecisiveRecords decisive;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FeedRecord& r = records[i];
        if (r.symbol == kTradeLogSymbol) {
            lastLog = i;
            continue;
        }
        const std::optional<Instrument> instrument = findInstrument(r.symbol);
        if (!instrument || instrument->page != page || instrument->row > rowsShown) continue;
        const auto row = static_cast<std::size_t>(instrument->row - 1);
        const Signal signal = signalOf(r.c6);
        if (signal != signals[row]) ++decisive.signalChanges;
        signals[row] = signal;
        lastOfRow[row] = i;
    }
    for (const auto& last : lastOfRow)
        if (last) decisive.indexes.push_back(*last);
    if (lastLog) decisive.indexes.push_back(*lastLog);
    // Gathered by row, so possibly out of message order: row 1 last at 4 and row 2 at 0 give 4, 0.
    std::sort(decisive.indexes.begin(), decisive.indexes.end());
    return decisive;
}

} // namespace zentravo::feed
