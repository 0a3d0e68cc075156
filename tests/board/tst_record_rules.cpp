// The board's record rules without a window: which records reach which row of the page shown,
// what a row then shows (also when the notices say its instrument has no data), which messages
// count, and how many signal changes a message makes (the alert sounds for any). Each case is a
// message applied as the window applies one.
#include "feed/message.h"
#include "rules/board_state.h"
#include "rules/decisive_records.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zentravo::feed;
using namespace zentravo::board;

namespace {

constexpr std::string_view kHeader = "v1.7v;a;b;c;d;";

// The board's state as the window's updates leave it: each message applied as the window
// applies one, its rows made by the board's own rule.
struct Rows {
    int page = kCurrencyPage;
    int rowsShown = kRowsPerPage;
    BoardState state;
    std::optional<std::string> log;

    // Applies a message as the window does; the signal changes it made, none if it was no
    // message.
    std::optional<int> apply(std::string_view text) {
        const ParsedMessage m = parseMessage(text);
        if (!m.tagged) return std::nullopt;
        const DecisiveRecords d =
            findDecisiveRecords(m.records, page, rowsShown, state.shownSignals());
        state.withoutData = {};
        for (const std::size_t i : d.indexes)
            if (m.records[i].symbol == kTradeLogSymbol)
                state.withoutData = namedWithoutData(m.records[i].c1);
        for (const std::size_t i : d.indexes) {
            const FeedRecord& r = m.records[i];
            if (r.symbol == kTradeLogSymbol) log = r.c1;
            if (const auto row = shownRow(r.symbol, page, rowsShown))
                state.rows[static_cast<std::size_t>(*row - 1)] = boardRow(r, state.withoutData);
        }
        return d.signalChanges;
    }

    const BoardRow& at(int row) const { return state.rows[static_cast<std::size_t>(row - 1)]; }
    // '+' met, '-' not met, '.' an empty cell (no record yet, or no data).
    std::string marks(int row) const {
        std::string marks;
        for (const Mark m : at(row).marks)
            marks.push_back(m == Mark::Met ? '+' : m == Mark::NotMet ? '-' : '.');
        return marks;
    }
    std::optional<Trend> trend(int row) const { return at(row).trend; }
    Signal signal(int row) const { return at(row).signal; }
};

} // namespace

// One record after, maybe, an earlier one: the row it reaches, what that row shows and the
// changes; every other row stays empty.
TEST(RecordRules, OneRecord) {
    constexpr auto kNoTrend = std::nullopt;
    struct Case {
        const char* name;
        std::string prior; // applied in an update before, if not empty
        std::string record;
        int row;
        std::string marks;
        std::optional<Trend> trend; // none: the row shows no trend text
        Signal signal;
        int changes;
    };
    using T = Trend;
    using S = Signal;
    const Case cases[] = {
        {"call-up", "", "EURUSD;1;0;1;0;1;1", 1, "+-+-+", T::Up, S::Call, 1},
        {"put-down", "", "EURCHF;0;1;0;1;0;2", 2, "-+-+-", T::Down, S::Put, 1},
        {"no-trend", "", "AUDUSD;1;1;0;0;1;0", 3, "++--+", T::None, S::None, 0},
        {"both-trends-is-up", "", "USDJPY;0;0;1;1;0;1", 4, "--++-", T::Up, S::Call, 1},
        {"c6-3-no-trade", "", "GBPJPY;1;1;1;1;1;3", 5, "+++++", T::Up, S::None, 0},
        {"same-signal-again", "GBPUSD;1;1;1;1;1;1", "GBPUSD;0;0;0;1;0;1", 6, "---+-", T::Down,
         S::Call, 0},
        {"call-to-put", "EURUSD;1;1;1;1;1;1", "EURUSD;1;1;1;1;1;2", 1, "+++++", T::Up, S::Put, 1},
        {"call-to-none", "EURUSD;1;1;1;1;1;1", "EURUSD;1;1;1;1;1;x", 1, "+++++", T::Up, S::None, 1},
        {"not-trimmed", "", "EURUSD; 1;1 ;1; 1;1; 1", 1, "--+-+", T::Up, S::None, 0},
        {"empty-fields", "", "EURUSD;;;;;;0", 1, "-----", T::None, S::None, 0},
        // A separator at the very end gives no empty last item: six items, no record.
        {"empty-last-field", "", "EURUSD;1;1;1;1;1;", 1, ".....", kNoTrend, S::None, 0},
        {"other-page-key", "", "Apple;1;1;1;1;1;1", 1, ".....", kNoTrend, S::None, 0},
        {"lower-case-key", "", "eurusd;1;1;1;1;1;1", 1, ".....", kNoTrend, S::None, 0},
        {"unknown-key", "", "XAUUSD;1;1;1;1;1;1", 1, ".....", kNoTrend, S::None, 0},
        {"trade-log-never-counts", "", "trade_log;a|b;1;1;1;1;1", 1, ".....", kNoTrend, S::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows board;
        if (!c.prior.empty()) board.apply(std::string(kHeader) + c.prior);
        EXPECT_EQ(board.apply(std::string(kHeader) + c.record), c.changes);
        EXPECT_EQ(board.marks(c.row), c.marks);
        EXPECT_EQ(board.trend(c.row), c.trend);
        EXPECT_EQ(board.signal(c.row), c.signal);
        for (int other = 1; other <= kRowsPerPage; ++other)
            if (other != c.row) EXPECT_EQ(board.marks(other), ".....") << "row " << other;
    }
}

// Whole messages: which count at all, which records they hold, and the changes they make.
TEST(RecordRules, Messages) {
    struct Case {
        const char* name;
        std::string text;
        std::string signals;        // rows 1..6: C call, P put, - no trade
        std::optional<int> changes; // none: not a message
    };
    const Case cases[] = {
        {"example", "v1.7v;x;x;x;x;EURUSD;1;0;1;0;1;1;trade_log;first line|second line;0;0;0;0;0",
         "C-----", 1},
        {"twelve-items", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", "C-----", 1},
        {"eleven-items", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1", "------", 0},
        {"incomplete-second", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;2;EURCHF;1;1;1;1;1", "P-----", 1},
        {"line-feed-shifts", "v1.7v;a;b;c;d;\nEURUSD;1;1;1;1;1;1", "------", 0},
        {"upper-case-tag", "V1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", "------", std::nullopt},
        {"space-before-tag", " v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", "------", std::nullopt},
        {"tag-then-more", "v1.7v2;a;b;c;d;EURUSD;1;1;1;1;1;1", "C-----", 1},
        {"three-changes",
         "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1;AUDUSD;0;0;0;0;0;2;GBPUSD;0;0;0;0;0;1;"
         "EURCHF;0;0;0;0;0;0",
         "C-P--C", 3},
        {"same-symbol-twice", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1;EURUSD;1;1;1;1;1;2", "P-----", 2},
        {"header-only", "v1.7v;a;b;c;d", "------", 0},
        {"empty", "", "------", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows board;
        EXPECT_EQ(board.apply(c.text), c.changes);
        std::string signals;
        for (int row = 1; row <= kRowsPerPage; ++row)
            signals.push_back(board.signal(row) == Signal::Call  ? 'C'
                              : board.signal(row) == Signal::Put ? 'P'
                                                                 : '-');
        EXPECT_EQ(signals, c.signals);
    }
}

// The page shown and the rows shown decide which records land; hidden rows keep what they had.
TEST(RecordRules, PageAndRowsShown) {
    Rows board;
    board.apply(std::string(kHeader) + "GBPJPY;1;0;1;0;0;1;EURUSD;1;1;1;1;1;1");
    board.rowsShown = 4;
    EXPECT_EQ(board.apply(std::string(kHeader) + "GBPJPY;0;1;0;1;1;2"), 0);
    EXPECT_EQ(board.marks(5), "+-+--");
    EXPECT_EQ(board.signal(5), Signal::Call);

    // The stock row compares with the currency signal still shown in it.
    board.rowsShown = 6;
    board.page = kStockPage;
    EXPECT_EQ(board.apply(std::string(kHeader) +
                          "EURUSD;0;0;0;0;0;2;Apple;0;1;0;1;0;2;Barclays;1;1;1;1;1;0"),
              1);
    EXPECT_EQ(board.marks(1), "-+-+-");
    EXPECT_EQ(board.trend(1), Trend::Down);
    EXPECT_EQ(board.signal(1), Signal::Put);
    EXPECT_EQ(board.marks(6), "+++++");
}

// An all-"0" record is a row without data only where this message's notices name its
// instrument stale or closed; a record with anything in it, or one the notices do not name,
// is the market's word.
TEST(RecordRules, RowsWithoutData) {
    const std::string live = "EURUSD;1;0;1;0;1;1;EURCHF;1;0;1;0;1;1;";
    const std::string quiet = "EURUSD;0;0;0;0;0;0;";
    struct Case {
        const char* name;
        std::string message; // after the header and the live records
        std::string marks;   // row 1
        std::optional<Trend> trend;
        Signal signal;
        bool withoutData;
        int changes;
    };
    const Case cases[] = {
        {"stale", quiet + "trade_log;No new bar: EUR/USD for 4 min. Tally|x;0;0;0;0;0", ".....",
         std::nullopt, Signal::None, true, 1},
        {"closed", quiet + "trade_log;Closed: EUR/CHF, EUR/USD until Sun 22:00 UTC. x;0;0;0;0;0",
         ".....", std::nullopt, Signal::None, true, 1},
        {"log-before-record", "trade_log;No new bar: EUR/USD for 75 s. x;0;0;0;0;0;" + quiet,
         ".....", std::nullopt, Signal::None, true, 1},
        {"other-instrument-named", quiet + "trade_log;No new bar: EUR/CHF for 4 min. x;0;0;0;0;0",
         "-----", Trend::None, Signal::None, false, 1},
        {"no-notice", quiet + "trade_log;SIMULATED PRICES. x;0;0;0;0;0", "-----", Trend::None,
         Signal::None, false, 1},
        {"not-offered-is-live", quiet + "trade_log;Not offered by the venue: EUR/USD. x;0;0;0;0;0",
         "-----", Trend::None, Signal::None, false, 1},
        {"named-with-data",
         "EURUSD;0;0;0;0;0;2;trade_log;No new bar: EUR/USD for 4 min. ;0;0;0;0;0", "-----",
         Trend::None, Signal::Put, false, 1},
        {"notice-not-in-first-line",
         quiet + "trade_log;Tally|No new bar: EUR/USD for 4 min. ;0;0;0;0;0", "-----", Trend::None,
         Signal::None, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows board;
        board.apply(std::string(kHeader) + live);
        EXPECT_EQ(board.apply(std::string(kHeader) + c.message), c.changes);
        EXPECT_EQ(board.marks(1), c.marks);
        EXPECT_EQ(board.trend(1), c.trend);
        EXPECT_EQ(board.signal(1), c.signal);
        EXPECT_EQ(board.at(1).withoutData, c.withoutData);
        EXPECT_EQ(board.state.greySignal(0), c.withoutData);
        // Row 2 keeps its live record.
        EXPECT_EQ(board.marks(2), "+-+-+");
    }

    // The next message's notices judge its records afresh: named no more, the row is live.
    Rows board;
    board.apply(std::string(kHeader) + quiet +
                "trade_log;No new bar: EUR/USD for 4 min. ;0;0;0;0;0");
    EXPECT_TRUE(board.at(1).withoutData);
    board.apply(std::string(kHeader) + quiet);
    EXPECT_FALSE(board.at(1).withoutData);
    EXPECT_EQ(board.marks(1), "-----");
    // A dead feed greys every row's signal.
    board.state.feedDead = true;
    EXPECT_TRUE(board.state.greySignal(0));
}

// What the log box shows of a trade log: its lines one a line, the first kMaxLogLines of them,
// each cut at kMaxLogLineChars characters.
TEST(RecordRules, ShownLog) {
    const std::string longLine(static_cast<std::size_t>(kMaxLogLineChars) + 5, 'x');
    std::string manyLines;
    for (int i = 0; i < kMaxLogLines + 3; ++i)
        manyLines += std::to_string(i) + "|";
    std::string firstLines;
    for (int i = 0; i < kMaxLogLines; ++i)
        firstLines += std::to_string(i) + (i + 1 < kMaxLogLines ? "\n" : "");
    struct Case {
        const char* name;
        std::string log;
        std::string shown;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"one-line", "Tally 3 of 4", "Tally 3 of 4"},
        {"lines", "a|b|c", "a\nb\nc"},
        {"empty-line-between", "a||c", "a\n\nc"},
        {"trailing-separator", "a|b|", "a\nb"},
        {"long-line-cut", longLine + "|b", longLine.substr(0, kMaxLogLineChars) + "\nb"},
        {"first-lines-only", manyLines, firstLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownLog(c.log), c.shown);
    }
}

TEST(RecordRules, ShownRowOfAKey) {
    struct Case {
        const char* key;
        int page;
        int rowsShown;
        std::optional<int> row;
    };
    const Case cases[] = {
        {"EURUSD", 1, 6, 1},
        {"GBPUSD", 1, 6, 6},
        {"GBPUSD", 1, 5, std::nullopt},
        {"Coca Cola", 2, 3, 3},
        {"Coca Cola", 2, 2, std::nullopt},
        {"Apple", 1, 6, std::nullopt},
        {"EURUSD", 2, 6, std::nullopt},
        {"eurusd", 1, 6, std::nullopt},
        {"trade_log", 1, 6, std::nullopt},
        {"", 1, 6, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(shownRow(c.key, c.page, c.rowsShown), c.row);
    }
}
