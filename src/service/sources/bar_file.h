#pragma once
// One-minute OHLC bar files for the replay source and the backtest. Three layouts:
//   time,open,high,low,close[,volume]       comma separated, ISO or unix time, with or without
//                                           a header line naming the columns (a "symbol"
//                                           column names the instrument on every line)
//   SYMBOL,time,open,high,low,close[,volume]   the same with the instrument first, no header
//   YYYYMMDD HHMMSS;open;high;low;close;volume   the common download layout
// Without a symbol the instrument comes from the file name. Times are UTC (an ISO time may
// carry an offset) and mark the start of the minute; a UTF-8 byte-order mark at the start is
// passed over. Any bad line makes the whole file unusable: the service will not trade on a
// file it only half understands. docs/SIGNALS.md describes the layouts for users.

#include "market/bar.h"

#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

struct BarFileLine {
    BarEvent event;
    int line = 0; // 1-based, for messages
};

struct BarFileResult {
    std::vector<BarFileLine> bars; // in file order; none when the file cannot be used
    std::string error;             // "file:line: reason" when the file cannot be used
    bool ok() const { return error.empty(); }
};

// Parses the text of a file; `fileName` names the instrument (when no column does) and
// prefixes the error.
BarFileResult parseBarFile(std::string_view text, std::string_view fileName);

// Reads and parses a file.
BarFileResult readBarFile(const std::string& path);

struct ReplayData {
    std::vector<BarEvent> bars; // all files merged, by time, then instrument order
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads every file and merges them. Two files with a bar of the same instrument at the same
// minute are an error.
ReplayData loadReplay(const std::vector<std::string>& paths);

} // namespace zentravo::service
