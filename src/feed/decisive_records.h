#pragma once
// Which records of a message decide what the board shows. A message may repeat records at
// will and each record of a row overwrites everything the one before set there, so only the
// last record of each shown row and the last trade log record have to reach the window. The
// signal changes are still counted as a walk through every record counts them: the alert
// depends on them.

#include "instruments.h"
#include "message.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace zentravo::feed {

enum class Signal { None, Call, Put };

// A record's signal from its c6: "1" call, "2" put, anything else no trade.
Signal signalOf(std::string_view c6);

struct DecisiveRecords {
    // Indexes into the records, in message order.
    std::vector<std::size_t> indexes;
    // How many times a walk through every record would change a shown signal.
    int signalChanges = 0;
};

// `page` is the page shown, rows 1 to `rowsShown` of it are visible (the others take no
// record), and `shown` holds the signal each row of the page shows now, row 1 first.
DecisiveRecords findDecisiveRecords(const std::vector<FeedRecord>& records, int page, int rowsShown,
                                    const std::array<Signal, kRowsPerPage>& shown);

} // namespace zentravo::feed
