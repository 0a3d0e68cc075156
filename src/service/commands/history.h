#pragma once
// The history command: the signals a history file keeps, as CSV or as a summary with the hit
// rate per instrument.

#include "record/history.h"
#include "record/track_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentravo::service {

// Which part of a history the command shows.
struct HistoryFilter {
    std::optional<std::int64_t> since;     // signals given at or after this time
    std::optional<std::size_t> instrument; // of this instrument only
    bool matches(const Trade& trade) const;
};

// One header line, then one line per trade:
// id,instrument,time,direction,entry,expiry,outcome,exit,source
std::string historyCsv(const std::vector<Trade>& trades, const HistoryFilter& filter);

// Signals, outcomes and the hit rate with its 95 % interval, per instrument and overall,
// after simulatedNote's line when there is one.
std::string historySummary(const std::vector<Trade>& trades, const HistoryFilter& filter);

// "SIMULATED PRICES: 40 of these 103 signals were given on the simulated market, ..." when
// any trade the filter takes came from it; empty otherwise.
std::string simulatedNote(const std::vector<Trade>& trades, const HistoryFilter& filter);

// What the file says of its record besides its trades, a line each: a record of a recorded tick
// stream with its span ("RECORDED PRICES: ..."), a kind only taken from the first start on it,
// the terms it keeps, and the trades made under other terms; empty when there is nothing to say.
std::string recordNotes(const History& history);

struct HistoryConfig {
    std::string file = std::string(kDefaultHistoryFile);
    HistoryFilter filter;
    bool summary = false; // the summary instead of the CSV
};

// Reads the file and writes the CSV or the summary to `out`. Returns the exit status; a file
// that cannot be read is reported on `err`, and so are, beside the CSV, simulatedNote and
// recordNotes, which head the summary.
int runHistory(const HistoryConfig& config, std::string& out, std::string& err);

} // namespace zentravo::service
