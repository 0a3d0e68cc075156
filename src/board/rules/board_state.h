#pragma once
// The board's state, kept here and drawn by the window, never read back from its elements: the
// settings (page, rows shown, risk level, alert), what each row and the trade log box show, and
// what the current message's notices say. A record becomes what its row shows here, once; the
// window draws that.

#include "feed/instruments.h"
#include "feed/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::board {

// The trade log box shows at most this many lines, the first ones of the log (the service
// sends its tally and then the trades, newest first), and of each line at most this many
// characters (the service's own lines are far shorter). Longer logs and lines are cut: laying
// out tens of thousands of lines, or one line of 64 000 characters, stalls the window.
inline constexpr int kMaxLogLines = 500;
inline constexpr int kMaxLogLineChars = 1000;

// One criterion cell of a row: a tick, a cross, or nothing (before the row's first record, and
// while its instrument has no data).
enum class Mark { Empty, Met, NotMet };

// What one row shows.
struct BoardRow {
    std::array<Mark, feed::kCriteria> marks{};
    std::optional<feed::Trend> trend; // none: no trend text
    feed::Signal signal = feed::Signal::None;
    // Its instrument is stale or closed: the row looks as before its first record, with its
    // NO TRADE in grey, so that no cross or "N/A" reads as the market's verdict.
    bool withoutData = false;

    bool operator==(const BoardRow&) const = default;
};

// One flag per instrument, by index into feed::kInstruments.
using InstrumentFlags = std::array<bool, feed::kInstruments.size()>;

// The instruments a trade log's notices name as without data: stale or closed.
InstrumentFlags namedWithoutData(std::string_view log);

// The row an instrument's record makes. Every item "0" is how the service sends a stale or
// closed instrument, and also a live "no trend, no trade" with no criterion met: only the
// notices (`withoutData`, as namedWithoutData gives it) tell them apart.
BoardRow boardRow(const feed::FeedRecord& record, const InstrumentFlags& withoutData);

// The text of the log box for a trade log: its first lines, each cut, one a line.
std::string shownLog(std::string_view log);

// All zero and empty until the window's FormCreate sets the settings, as the window shows
// before its first message.
struct BoardState {
    int CurrentPage = 0; // 1 currencies, 2 stocks
    int PairsCount = 0;  // rows shown, 1..6
    int RiskLevel = 0;   // 1..5
    bool AlertEnabled = false;

    std::array<BoardRow, feed::kRowsPerPage> rows{}; // row 1 first
    std::string tradeLog;                            // as shownLog gives it
    // As the current message's notices name them.
    InstrumentFlags withoutData{};
    bool feedDead = false;

    // The signal each row shows, row 1 first.
    std::array<feed::Signal, feed::kRowsPerPage> shownSignals() const;
    // A row's signal is drawn in grey: its instrument has no data, or the whole feed is dead.
    bool greySignal(std::size_t row) const { return feedDead || rows[row].withoutData; }
};

} // namespace zentravo::board
