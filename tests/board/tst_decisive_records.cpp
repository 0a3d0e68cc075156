#include "feed/message.h"
#include "rules/decisive_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace zentravo::feed;
using namespace zentravo::board;

namespace {

std::vector<FeedRecord> recordsOf(const std::string& items) {
    return parseMessage("v1.7v;a;b;c;d;" + items).records;
}

// A board as the record rules describe it, one record at a time: what each row of the page
// shows, the log text and the signal changes counted by text.
struct BoardModel {
    struct Row {
        std::array<bool, 5> criteria{};
        std::string trend;
        std::string signal = "NO TRADE";
        bool operator==(const Row&) const = default;
    };
    int page = 1;
    int rowsShown = 6;
    std::array<Row, kRowsPerPage> rows;
    std::optional<std::string> log;
    int changes = 0;

    void apply(const FeedRecord& r) {
        if (r.symbol == kTradeLogSymbol) log = r.c1;
        const auto instrument = findInstrument(r.symbol);
        if (!instrument || instrument->page != page || instrument->row > rowsShown) return;
        Row& row = rows[static_cast<std::size_t>(instrument->row - 1)];
        const std::array<const std::string*, 5> c{&r.c1, &r.c2, &r.c3, &r.c4, &r.c5};
        for (std::size_t k = 0; k < c.size(); ++k)
            row.criteria[k] = *c[k] == "1";
        row.trend = r.c3 == "1" ? "UP" : r.c4 == "1" ? "DOWN" : "N/A";
        const std::string before = row.signal;
        row.signal = r.c6 == "1" ? "CALL" : r.c6 == "2" ? "PUT" : "NO TRADE";
        if (row.signal != before) ++changes;
    }

    std::array<Signal, kRowsPerPage> shown() const {
        std::array<Signal, kRowsPerPage> signals{};
        for (std::size_t i = 0; i < rows.size(); ++i)
            signals[i] = rows[i].signal == "CALL"  ? Signal::Call
                         : rows[i].signal == "PUT" ? Signal::Put
                                                   : Signal::None;
        return signals;
    }
};

} // namespace

TEST(DecisiveRecords, LastRecordOfEachShownRowAndTheLastLog) {
    using S = Signal;
    struct Case {
        const char* name;
        std::string items;
        int page;
        int rowsShown;
        std::array<Signal, kRowsPerPage> shown;
        std::vector<std::size_t> indexes;
        int changes;
    };
    const std::string twelve = "EURUSD;1;1;1;1;1;1;EURCHF;0;0;0;0;0;2;AUDUSD;0;0;0;0;0;0;"
                               "USDJPY;0;0;0;0;0;0;GBPJPY;0;0;0;0;0;1;GBPUSD;0;0;0;0;0;0;"
                               "Apple;0;0;0;0;0;1;Dell;0;0;0;0;0;0;Coca Cola;0;0;0;0;0;0;"
                               "Goldman Sachs;0;0;0;0;0;0;Amazon;0;0;0;0;0;2;Barclays;0;0;0;0;0;0;"
                               "trade_log;a|b;0;0;0;0;0";
    const std::array<Signal, kRowsPerPage> none{};
    const Case cases[] = {
        {"service-message", twelve, 1, 6, none, {0, 1, 2, 3, 4, 5, 12}, 3},
        {"service-message-stocks", twelve, 2, 6, none, {6, 7, 8, 9, 10, 11, 12}, 2},
        {"four-rows-shown", twelve, 1, 4, none, {0, 1, 2, 3, 12}, 2},
        {"same-signal-shown",
         twelve,
         1,
         6,
         {S::Call, S::Put, S::None, S::None, S::Call},
         {0, 1, 2, 3, 4, 5, 12},
         0},
        {"same-symbol-twice", "EURUSD;1;1;1;1;1;1;EURUSD;1;1;1;1;1;2", 1, 6, none, {1}, 2},
        {"there-and-back", "EURUSD;1;1;1;1;1;1;EURUSD;1;1;1;1;1;0", 1, 6, none, {1}, 2},
        {"two-logs",
         "trade_log;a;0;0;0;0;0;EURUSD;0;0;0;0;0;0;trade_log;b;0;0;0;0;0",
         1,
         6,
         none,
         {1, 2},
         0},
        {"skipped-symbols",
         "eurusd;1;1;1;1;1;1;XAUUSD;1;1;1;1;1;1;;1;1;1;1;1;1",
         1,
         6,
         none,
         {},
         0},
        {"hidden-row", "GBPJPY;1;1;1;1;1;1", 1, 4, none, {}, 0},
        {"other-page", "Apple;1;1;1;1;1;1", 1, 6, none, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecisiveRecords d =
            findDecisiveRecords(recordsOf(c.items), c.page, c.rowsShown, c.shown);
        EXPECT_EQ(d.indexes, c.indexes);
        EXPECT_EQ(d.signalChanges, c.changes);
    }
}

// Applying the decisive records alone leaves the board as applying every record does, and
// counts the same changes, whatever the records repeat, skip or hide.
TEST(DecisiveRecords, LeaveTheBoardAsTheWholeWalkDoes) {
    const std::vector<std::string> symbols{"EURUSD",    "EURCHF",        "AUDUSD", "USDJPY",
                                           "GBPJPY",    "GBPUSD",        "Apple",  "Dell",
                                           "Coca Cola", "Goldman Sachs", "Amazon", "Barclays",
                                           "trade_log", "eurusd",        "",       "XAUUSD"};
    const std::vector<std::string> values{"0", "1", "2", " 1", "x", ""};
    std::mt19937 random(20261215);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int run = 0; run < 2000; ++run) {
        BoardModel start;
        start.page = std::uniform_int_distribution(1, 2)(random);
        start.rowsShown = std::uniform_int_distribution(1, kRowsPerPage)(random);
        // Rows that already show something from an earlier message.
        for (int i = 0; i < 8; ++i)
            start.apply(FeedRecord{pick(symbols), pick(values), pick(values), pick(values),
                                   pick(values), pick(values), pick(values)});
        start.changes = 0;

        std::vector<FeedRecord> records(std::uniform_int_distribution(0, 40)(random));
        for (FeedRecord& r : records) {
            r = FeedRecord{pick(symbols), pick(values), pick(values), pick(values),
                           pick(values),  pick(values), pick(values)};
            if (r.symbol == kTradeLogSymbol) r.c1 = "log " + std::to_string(random() % 100);
        }

        BoardModel whole = start;
        for (const FeedRecord& r : records)
            whole.apply(r);
        const DecisiveRecords d =
            findDecisiveRecords(records, start.page, start.rowsShown, start.shown());
        BoardModel decided = start;
        for (std::size_t i : d.indexes)
            decided.apply(records[i]);

        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(decided.rows, whole.rows);
        ASSERT_EQ(decided.log, whole.log);
        ASSERT_EQ(d.signalChanges, whole.changes);
        ASSERT_LE(d.indexes.size(), static_cast<std::size_t>(kRowsPerPage + 1));
    }
}
