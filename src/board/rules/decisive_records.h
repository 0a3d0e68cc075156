#pragma once
// Which records of a message reach the board, and which of them decide what it shows. A record
// reaches a row only on the page shown and only in a row shown. A message may repeat records
// at will and each record of a row overwrites everything the one before set there, so only the
// last record of each shown row and the last trade log record have to reach the window. The
// signal changes are still counted as a walk through every record counts them: the alert
// depends on them.

#include "feed/instruments.h"
#include "feed/record.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zentravo::board {

// The row (1..6) that the record of `key` sets while `page` is shown with rows 1 to
// `rowsShown`; none for a key outside the table, another page's key or a hidden row.
std::optional<int> shownRow(std::string_view key, int page, int rowsShown);

struct DecisiveRecords {
    // Indexes into the records, in message order.
    std::vector<std::size_t> indexes;
    // How many times a walk through every record would change a shown signal.
    int signalChanges = 0;
};

// `page` is the page shown, rows 1 to `rowsShown` of it are visible (the others take no
// record), and `shown` holds the signal each row of the page shows now, row 1 first.
DecisiveRecords findDecisiveRecords(const std::vector<feed::FeedRecord>& records, int page,
                                    int rowsShown,
                                    const std::array<feed::Signal, feed::kRowsPerPage>& shown);

} // namespace zentravo::board
