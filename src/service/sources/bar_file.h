#pragma once
// One-minute OHLC bar files for the replay source and the backtest. Two layouts:
//   time,open,high,low,close[,volume]       comma separated, ISO or unix time, with or without
//                                           a header line naming the columns (a "symbol"
//                                           column names the instrument on every line)
//   YYYYMMDD HHMMSS;open;high;low;close;volume   the common download layout
// Without a symbol column the instrument comes from the file name. Times are UTC and mark
// the start of the minute. Any bad line makes the whole file unusable: the service will
// not trade on a file it only half understands.

#include "sources/bar.h"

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
