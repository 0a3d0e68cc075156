/*
 * Tests the way from bar files to ordered bars, and the text helpers around it. parseBarFile turns
 * one file's text into bars, taking the instrument from a symbol column or the file name, and
 * reports a bad line as an error text. loadReplay reads several files and merges their bars by
 * time. The later tests cover time parsing and formatting, instrument lookup and price formatting.
 * Most tests walk a table of cases, with SCOPED_TRACE naming the failing row.
 */
#include "market/markets.h"
#include "sources/bar_file.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace zentravo::service;

namespace {

// This is 14:05:00 UTC on 2 January 2024, a whole minute as bar times must be. The literal
// 1704204300 in the texts below is the same instant.
constexpr std::int64_t k20240102_1405 = 1704204300;

} // namespace

TEST(BarFile, ReadsBothLayouts) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        // Expected index in the instrument table, whether it was found through the file name or a
        // symbol column.
        std::size_t instrument;
        std::size_t count;
        Bar first;
    };
    // Fields are time, open, high, low and close. The five values differ, so a mix-up of columns,
    // as in the reordered header case, would show.
    const Bar bar{k20240102_1405, 1.1, 1.3, 1.0, 1.2};
    // The offset case is 15:05 at +01:00, which is 14:05 UTC. The byte order mark stands in its
    // own literal before the digits because a \x escape takes in every hex digit that follows;
    // before "Time" no split is needed. The gap case jumps 86400 seconds, a full day, and must
    // still pass.
    const Case cases[] = {
        {"iso-no-header", "EURUSD.csv", "2024-01-02T14:05:00Z,1.1,1.3,1.0,1.2\n", 0, 1, bar},
        {"iso-space-no-seconds", "eurusd.csv", "2024-01-02 14:05,1.1,1.3,1.0,1.2,500\n", 0, 1, bar},
        {"iso-offset", "EURUSD.csv", "2024-01-02T15:05:00+01:00,1.1,1.3,1.0,1.2\n", 0, 1, bar},
        {"unix", "data/AAPL-1m.csv",
         "1704204300,1.1,1.3,1.0,1.2,10\r\n1704204360,1.2,1.2,1.2,1.2,0\r\n", 6, 2, bar},
        {"header", "DELL.csv", "time,open,high,low,close,volume\n1704204300,1.1,1.3,1.0,1.2,7\n", 7,
         1, bar},
        // As spreadsheets save UTF-8 text.
        {"header-after-byte-order-mark", "DELL.csv",
         "\xEF\xBB\xBFTime,Open,High,Low,Close\n1704204300,1.1,1.3,1.0,1.2\n", 7, 1, bar},
        {"byte-order-mark-no-header", "DELL.csv",
         "\xEF\xBB\xBF"
         "1704204300,1.1,1.3,1.0,1.2\n",
         7, 1, bar},
        {"header-reordered-symbol", "bars.csv",
         "Symbol,Close,Low,High,Open,Date\nKO,1.2,1.0,1.3,1.1,2024-01-02T14:05Z\n", 8, 1, bar},
        {"symbol-first-no-header", "mixed.csv", "GS,1704204300,1.1,1.3,1.0,1.2\n", 9, 1, bar},
        {"compact", "DAT_ASCII_EURCHF_M1_2024.csv",
         "20240102 140500;1.1;1.3;1.0;1.2;0\n20240102 140600;1.2;1.2;1.2;1.2;0\n", 1, 2, bar},
        {"blank-lines", "Coca Cola.csv", "\n1704204300,1.1,1.3,1.0,1.2\n\n", 8, 1, bar},
        {"gap-is-fine", "AMZN.csv", "1704204300,1.1,1.3,1.0,1.2\n1704290700,1.1,1.3,1.0,1.2\n", 10,
         2, bar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BarFileResult r = parseBarFile(c.text, c.file);
        // Without this stop, a failed parse could leave no bars[0] to read below.
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_EQ(r.bars.size(), c.count);
        EXPECT_EQ(r.bars[0].event.instrument, c.instrument);
        EXPECT_EQ(r.bars[0].event.bar, c.first);
    }
}

TEST(BarFile, StopsAtTheFirstBadLineWithFileAndLine) {
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::string error; // the whole message
    };
    const std::string ok = "1704204300,1.1,1.3,1.0,1.2\n";
    const Case cases[] = {
        {"few-fields", "EURUSD.csv", ok + "1704204360,1.1,1.3,1.0\n",
         "EURUSD.csv:2: expected 5 or 6 fields, found 4"},
        {"many-fields", "EURUSD.csv", "1704204300,1,1,1,1,1,1\n",
         "EURUSD.csv:1: expected 5 or 6 fields, found 7"},
        {"bad-time", "EURUSD.csv", ok + "2024-13-02T14:05Z,1,1,1,1\n",
         "EURUSD.csv:2: bad time '2024-13-02T14:05Z'"},
        {"bad-price", "EURUSD.csv", ok + "1704204360,1.1,x,1.0,1.2\n",
         "EURUSD.csv:2: a price is not a number"},
        {"negative-price", "EURUSD.csv", "1704204300,-1,1,1,1\n",
         "EURUSD.csv:1: prices must be positive numbers"},
        {"high-below-close", "EURUSD.csv", "1704204300,1.1,1.15,1.0,1.2\n",
         "EURUSD.csv:1: high and low do not enclose open and close"},
        {"not-whole-minute", "EURUSD.csv", "1704204301,1.1,1.3,1.0,1.2\n",
         "EURUSD.csv:1: time is not on a whole minute"},
        {"out-of-order", "EURUSD.csv", ok + ok,
         "EURUSD.csv:2: time 2024-01-02T14:05Z is not after the previous bar's"},
        {"bad-volume", "EURUSD.csv", "1704204300,1.1,1.3,1.0,1.2,lots\n",
         "EURUSD.csv:1: volume is not a number"},
        {"no-instrument", "prices.csv", ok,
         "prices.csv:1: the file name names no instrument and no column does"},
        {"two-instruments-in-name", "EURUSD_vs_GBPUSD.csv", ok,
         "EURUSD_vs_GBPUSD.csv:1: the file name names no instrument and no column does"},
        {"unknown-symbol", "bars.csv", "symbol,time,open,high,low,close\nXYZ,1704204300,1,1,1,1\n",
         "bars.csv:2: unknown instrument 'XYZ'"},
        {"header-lacks-close", "EURUSD.csv", "time,open,high,low\n",
         "EURUSD.csv:1: the header lacks a time, open, high, low or close column"},
        {"garbage-first-line", "EURUSD.csv", "hello,world\n",
         "EURUSD.csv:1: neither a bar nor a header line"},
        {"compact-bad-time", "EURUSD.csv", "20240102 1405;1;1;1;1;0\n",
         "EURUSD.csv:1: bad time '20240102 1405'"},
        {"compact-fields", "EURUSD.csv", "20240102 140500;1;1;1;1\n",
         "EURUSD.csv:1: expected 6 fields, found 5"},
        {"empty", "EURUSD.csv", "\n\n", "EURUSD.csv: no bars"},
        {"zero-byte", "EURUSD.csv", std::string("1704204300,1,1,1,1\0\n", 21),
         "EURUSD.csv:1: not a text line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BarFileResult r = parseBarFile(c.text, c.file);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(BarFile, ReplayMergesFilesByTimeAndRefusesOverlaps) {
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zentravo-bars-" + std::to_string(::getpid()));
    // The directory must exist before the first write, as std::ofstream does not create it.
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is handed to loadReplay.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::string eur = write("EURUSD.csv", "1704204300,1,1,1,1\n1704204360,2,2,2,2\n");
    const std::string aapl = write("AAPL.csv", "1704204240,3,3,3,3\n1704204360,4,4,4,4\n");
    // The name still resolves to EUR/USD, and its one bar has the same minute as the second bar of
    // the first file.
    const std::string again = write("EURUSD_2.csv", "1704204360,5,5,5,5\n");

    const ReplayData merged = loadReplay({eur, aapl});
    ASSERT_TRUE(merged.ok()) << merged.error;
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    for (const BarEvent& e : merged.bars)
        order.emplace_back(e.bar.time, e.instrument);
    // Two instruments may share a minute: at 1704204360 instrument 0 comes before 6. The AAPL bar
    // at 1704204240 comes first although its file was passed second.
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::size_t>>{
                         {1704204240, 6}, {1704204300, 0}, {1704204360, 0}, {1704204360, 6}}));

    // The same instrument and minute in two files is an error even though the prices differ. The
    // message gives the file and line of the second bar and the path of the first.
    const ReplayData overlap = loadReplay({eur, again});
    EXPECT_EQ(overlap.error, again + ":1: EUR/USD bar at 2024-01-02T14:06Z is also in " + eur);

    const ReplayData missing = loadReplay({(dir / "none.csv").string()});
    // The message starts with the temporary directory's path, so just its end is matched.
    EXPECT_NE(missing.error.find("none.csv: cannot open"), std::string::npos) << missing.error;
    std::filesystem::remove_all(dir);
}

TEST(UtcTime, ParsesAndFormats) {
    struct Case {
        const char* text;
        // Empty when the text must be refused.
        std::optional<std::int64_t> time;
    };
    // 09:05 at -05:00 is 14:05 UTC. A leap year still has no 30 February, hour 24 is out of range,
    // and neither a cut-off offset nor trailing text is ignored. A plain number is taken as Unix
    // seconds, but not one as large as 99999999999999.
    const Case cases[] = {
        {"2024-01-02T14:05:00Z", k20240102_1405},
        {"2024-01-02 14:05", k20240102_1405},
        {"2024-01-02T09:05:00-05:00", k20240102_1405},
        {"1704204300", k20240102_1405},
        {"2024-02-30T00:00Z", std::nullopt},
        {"2024-01-02T24:00Z", std::nullopt},
        {"2024-01-02T14:05:00+1", std::nullopt},
        {"2024-01-02T14:05:00Zjunk", std::nullopt},
        {"99999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTime(c.text), c.time);
    }
    // The compact form has its own parser and needs the seconds, as the "20240102 1405" case above
    // shows.
    EXPECT_EQ(parseCompactTime("20240102 140500"), k20240102_1405);
    EXPECT_EQ(formatMinute(k20240102_1405), "2024-01-02T14:05Z");
    EXPECT_EQ(formatClock(k20240102_1405), "14:05");
    EXPECT_EQ(formatHttpDate(k20240102_1405), "Tue, 02 Jan 2024 14:05:00 GMT");
}

TEST(Markets, FindsInstrumentsByAnyOfTheirNames) {
    struct Case {
        const char* symbol;
        // Index 0 is a real instrument, so a miss has to be an empty optional and not a zero.
        std::optional<std::size_t> instrument;
    };
    // Case, spaces, slashes, hyphens and underscores make no difference, but a semicolon does. The
    // whole text must match, so "EURUSDX" is not found by its first six letters.
    const Case cases[] = {
        {"EURUSD", 0},
        {"eur/usd", 0},
        {"EUR_USD", 0},
        {"Coca Cola", 8},
        {"coca-cola", 8},
        {"KO", 8},
        {"BARC.L", 11},
        {"Goldman Sachs", 9},
        {"AAPL", 6},
        {"apple", 6},
        {"EURUSDX", std::nullopt},
        {"", std::nullopt},
        {"EUR;USD", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(findInstrumentLoosely(c.symbol), c.instrument);
    }
}

TEST(Prices, ShowThePrecisionTheyHave) {
    struct Case {
        const char* name;
        std::size_t instrument;
        double price;
        const char* shown;  // to a trader
        const char* record; // in the history's CSV
    };
    // The shown form pads to the instrument's usual decimals and allows one more for a mid price:
    // instrument 0 has five, so 1.0850123456 is cut to six. Rounding can carry, as 229.9999
    // becomes 230.000. The recorded form keeps the digits the number has, without padding, and
    // drops binary noise such as the final 1 in 0.6604000000000001.
    const Case cases[] = {
        {"quoted", 0, 1.08452, "1.08452", "1.08452"},
        {"whole", 3, 150.0, "150.000", "150"},
        {"trailing-zero", 0, 1.0847, "1.08470", "1.0847"},
        {"binary-noise", 2, 0.6604000000000001, "0.66040", "0.6604"},
        {"mid-between-two-quotes", 2, (0.66080 + 0.66081) / 2, "0.660805", "0.660805"},
        {"mid-of-a-stock", 6, (229.99 + 230.00) / 2, "229.995", "229.995"},
        {"finer-than-a-mid", 0, 1.0850123456, "1.085012", "1.0850123456"},
        {"rounds-up", 6, 229.9999, "230.000", "229.9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatPrice(c.instrument, c.price), c.shown);
        // No instrument is passed here, so the recorded digits depend on the price alone.
        EXPECT_EQ(recordPrice(c.price), c.record);
    }
}
