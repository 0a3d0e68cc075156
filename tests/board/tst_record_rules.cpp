// The board's record rules without a window: which records reach which row of the page shown,
// what a row then shows, which messages count, and how many signal changes a message makes
// (the alert sounds for any). Each case is a message applied as the window applies one.
#include "feed/message.h"
#include "rules/decisive_records.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zentravo::feed;
using namespace zentravo::board;

namespace {

constexpr std::string_view kHeader = "v1.7v;a;b;c;d;";

// What the window's rows hold: per row the values of the last record it took, none before its
// first; and the trade log.
struct Rows {
    int page = kCurrencyPage;
    int rowsShown = kRowsPerPage;
    std::array<std::optional<RecordValues>, kRowsPerPage> rows;
    std::optional<std::string> log;

    // Applies a message as the window does; the signal changes it made, none if it was no
    // message.
    std::optional<int> apply(std::string_view text) {
        const ParsedMessage m = parseMessage(text);
        if (!m.tagged) return std::nullopt;
        std::array<Signal, kRowsPerPage> shown{};
        for (std::size_t r = 0; r < rows.size(); ++r)
            shown[r] = rows[r] ? rows[r]->signal : Signal::None;
        const DecisiveRecords d = findDecisiveRecords(m.records, page, rowsShown, shown);
        for (const std::size_t i : d.indexes) {
            const FeedRecord& r = m.records[i];
            if (r.symbol == kTradeLogSymbol) log = r.c1;
            if (const auto row = shownRow(r.symbol, page, rowsShown))
                rows[static_cast<std::size_t>(*row - 1)] = decodeRecord(r);
        }
        return d.signalChanges;
    }

    // '+' met, '-' not met, '.' an empty cell (no record yet).
    std::string marks(int row) const {
        const auto& values = rows[static_cast<std::size_t>(row - 1)];
        if (!values) return ".....";
        std::string marks;
        for (const bool met : values->criteria)
            marks.push_back(met ? '+' : '-');
        return marks;
    }
    std::optional<Trend> trend(int row) const {
        const auto& values = rows[static_cast<std::size_t>(row - 1)];
        return values ? std::optional(values->trend()) : std::nullopt;
    }
    Signal signal(int row) const {
        const auto& values = rows[static_cast<std::size_t>(row - 1)];
        return values ? values->signal : Signal::None;
    }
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
