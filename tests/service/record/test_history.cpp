#include "commands/history.h"
#include "record/history.h"
#include "serving/service.h"
#include "signals/signal_desk.h"
#include "signals/signal_message.h"
#include "sources/price_source.h"
#include "sources/simulated_market.h"
#include "sources/simulated_source.h"
#include "start_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zentravo::service;
namespace fs = std::filesystem;

namespace zentravo::service {
// A failed comparison shows the trade as its CSV line.
void PrintTo(const Trade& trade, std::ostream* out) {
    const std::string csv = historyCsv({trade}, {});
    *out << csv.substr(csv.find('\n') + 1, csv.size() - csv.find('\n') - 2);
}
} // namespace zentravo::service

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05 UTC
constexpr std::int64_t kFiveMinutes = 300;
constexpr uid_t kNobody = 65534;

// A history as the first version of the service wrote it, kept literally: a newer build
// must go on reading such files, whatever its own schema has become.
constexpr const char* kVersion1File = R"sql(
CREATE TABLE signals (
    id INTEGER PRIMARY KEY,
    instrument TEXT NOT NULL,
    time INTEGER NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('CALL', 'PUT')),
    entry REAL NOT NULL CHECK (entry > 0),
    expiry INTEGER NOT NULL CHECK (expiry > time),
    UNIQUE (instrument, time)
) STRICT;
CREATE TABLE outcomes (
    signal INTEGER PRIMARY KEY REFERENCES signals (id),
    outcome TEXT NOT NULL CHECK (outcome IN ('WIN', 'LOSS', 'TIE', 'UNSETTLED')),
    exit REAL CHECK ((exit IS NULL) = (outcome = 'UNSETTLED'))
) STRICT;
CREATE TRIGGER signals_are_kept_as_given BEFORE UPDATE ON signals
BEGIN SELECT RAISE(ABORT, 'a history never changes a signal'); END;
CREATE TRIGGER signals_are_never_removed BEFORE DELETE ON signals
BEGIN SELECT RAISE(ABORT, 'a history never removes a signal'); END;
CREATE TRIGGER outcomes_are_kept_as_known BEFORE UPDATE ON outcomes
BEGIN SELECT RAISE(ABORT, 'a history never changes an outcome'); END;
CREATE TRIGGER outcomes_are_never_removed BEFORE DELETE ON outcomes
BEGIN SELECT RAISE(ABORT, 'a history never removes an outcome'); END;
PRAGMA application_id = 1515476552;
PRAGMA user_version = 1;
)sql";

// A history as the second version wrote it: each signal's source, and the newest bars.
constexpr const char* kVersion2Steps = R"sql(
ALTER TABLE signals ADD COLUMN source TEXT CHECK (source IN ('simulated', 'replay', 'stdin'));
CREATE TABLE bars (
    instrument TEXT NOT NULL,
    time INTEGER NOT NULL CHECK (time % 60 = 0),
    open REAL NOT NULL,
    high REAL NOT NULL,
    low REAL NOT NULL CHECK (low > 0),
    close REAL NOT NULL,
    CHECK (low <= open AND low <= close AND high >= open AND high >= close),
    PRIMARY KEY (instrument, time)
) STRICT, WITHOUT ROWID;
CREATE TRIGGER bars_are_kept_as_closed BEFORE UPDATE ON bars
BEGIN SELECT RAISE(ABORT, 'a history never changes a bar'); END;
PRAGMA user_version = 2;
)sql";

// The third: each signal's entry delay.
constexpr const char* kVersion3Steps = R"sql(
ALTER TABLE signals ADD COLUMN entry_delay INTEGER NOT NULL DEFAULT 0 CHECK (entry_delay >= 0);
PRAGMA user_version = 3;
)sql";

// The fourth: the kind of record the file holds, and when each trade entered.
constexpr const char* kVersion4Steps = R"sql(
CREATE TABLE record (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    kind TEXT NOT NULL CHECK (kind IN ('simulated', 'replay', 'live'))
) STRICT;
CREATE TRIGGER record_kind_is_kept BEFORE UPDATE ON record
BEGIN SELECT RAISE(ABORT, 'a history never changes its kind of record'); END;
CREATE TRIGGER record_kind_is_never_removed BEFORE DELETE ON record
BEGIN SELECT RAISE(ABORT, 'a history never removes its kind of record'); END;
ALTER TABLE signals ADD COLUMN entered INTEGER CHECK (entered IS NULL OR entered >= time);
PRAGMA user_version = 4;
)sql";
constexpr const char* kVersion5Steps = R"sql(
PRAGMA writable_schema = ON;
UPDATE sqlite_schema SET sql = replace(sql, '''stdin'')', '''stdin'', ''fix'')')
WHERE type = 'table' AND name = 'signals';
PRAGMA writable_schema = OFF;
PRAGMA user_version = 5;
)sql";

// The sixth: a signal kept from when it is given, its entry filled in once when it comes.
constexpr const char* kVersion6Steps = R"sql(
DROP TRIGGER signals_are_kept_as_given;
CREATE TRIGGER signals_are_kept_as_given BEFORE UPDATE ON signals
WHEN OLD.entry IS NOT NULL OR NEW.entry IS NULL OR NEW.expiry IS NULL OR NEW.entered IS NULL
    OR NEW.id IS NOT OLD.id OR NEW.instrument IS NOT OLD.instrument OR NEW.time IS NOT OLD.time
    OR NEW.direction IS NOT OLD.direction OR NEW.entry_delay IS NOT OLD.entry_delay
    OR NEW.source IS NOT OLD.source OR EXISTS (SELECT 1 FROM outcomes WHERE signal = OLD.id)
BEGIN SELECT RAISE(ABORT, 'a history never changes a signal'); END;
PRAGMA writable_schema = ON;
UPDATE sqlite_schema SET sql = replace(replace(sql, 'entry REAL NOT NULL', 'entry REAL'),
    'expiry INTEGER NOT NULL', 'expiry INTEGER') WHERE type = 'table' AND name = 'signals';
PRAGMA writable_schema = OFF;
PRAGMA user_version = 6;
)sql";

// Six signals: EUR/USD won twice and lost once, an APPLE signal whose price at expiry is
// unknown, a tie and one still open.
constexpr const char* kKnownRows = R"sql(
INSERT INTO signals VALUES (1, 'EURUSD', 1704204300, 'CALL', 1.08452, 1704204600);
INSERT INTO signals VALUES (2, 'Apple', 1704204360, 'PUT', 230.12, 1704204660);
INSERT INTO signals VALUES (3, 'USDJPY', 1704204420, 'CALL', 150.121, 1704204720);
INSERT INTO signals VALUES (4, 'GBPUSD', 1704204600, 'PUT', 1.2701, 1704204900);
INSERT INTO signals VALUES (5, 'EURUSD', 1704204720, 'PUT', 1.0849, 1704205020);
INSERT INTO signals VALUES (6, 'EURUSD', 1704205200, 'CALL', 1.085, 1704205500);
INSERT INTO outcomes VALUES (1, 'WIN', 1.0847);
INSERT INTO outcomes VALUES (2, 'UNSETTLED', NULL);
INSERT INTO outcomes VALUES (3, 'TIE', 150.121);
INSERT INTO outcomes VALUES (5, 'LOSS', 1.0851);
INSERT INTO outcomes VALUES (6, 'WIN', 1.0852);
)sql";

Trade trade(std::uint64_t id, std::size_t instrument, std::int64_t time, Signal direction,
            double entry, Outcome outcome = Outcome::Open, double exit = 0) {
    return Trade{id, instrument, time, direction, entry, time + kFiveMinutes, outcome, exit};
}

std::vector<Trade> knownTrades() {
    return {
        trade(1, 0, k1405, Signal::Call, 1.08452, Outcome::Win, 1.0847),
        trade(2, 6, k1405 + 60, Signal::Put, 230.12, Outcome::Unsettled),
        trade(3, 3, k1405 + 120, Signal::Call, 150.121, Outcome::Tie, 150.121),
        trade(4, 5, k1405 + 300, Signal::Put, 1.2701),
        trade(5, 0, k1405 + 420, Signal::Put, 1.0849, Outcome::Loss, 1.0851),
        trade(6, 0, k1405 + 900, Signal::Call, 1.085, Outcome::Win, 1.0852),
    };
}

// Runs SQL on a file directly, as another program (or an older service) would.
std::string runSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
    } else {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

// The first value the query gives, or "?".
std::string valueOf(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value = "?";
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return value;
}

std::string pragma(const fs::path& file, const std::string& name) {
    return valueOf(file, "PRAGMA " + name);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RecordingStore : public TradeStore {
public:
    void signalAwaited(const Trade& t) override { awaited.push_back(t); }
    void signalGiven(const Trade& t) override { given.push_back(t); }
    void outcomeKnown(const Trade& t) override { settled.push_back(t); }
    void barClosed(const BarEvent& e) override { bars.push_back(e); }
    std::vector<Trade> awaited, given, settled;
    std::vector<BarEvent> bars;
};

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zentravo-history-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::permissions(m_dir, fs::perms(0755));
    }
    void TearDown() override {
        fs::permissions(m_dir, fs::perms(0755));
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path file(const char* name = "history.sqlite") const { return m_dir / name; }

    std::unique_ptr<History> open(const fs::path& path, History::Access access, std::string& error,
                                  std::chrono::milliseconds checkLimit = kHistoryCheckLimit) {
        return History::open(
            path.string(), access, [this](const std::string& line) { reports.push_back(line); },
            error, checkLimit);
    }

    // A history with the known rows, as the first version wrote it.
    fs::path knownFile() {
        const fs::path path = file("known.sqlite");
        EXPECT_EQ(runSql(path, std::string(kVersion1File) + kKnownRows), "");
        return path;
    }

    fs::path m_dir;
    std::vector<std::string> reports;
};

// The closed bars of `minutes` minutes of the simulated market, all twelve instruments.
std::vector<BarEvent> marketBars(int minutes) {
    SimulatedMarket market(3);
    std::vector<BarEvent> bars;
    for (std::int64_t m = 0; m < minutes; ++m)
        for (const BarEvent& e : market.minute(k1405 + m * kBarSeconds))
            bars.push_back(e);
    return bars;
}

// Feeds bars `from` to `to` to a desk that starts from what the history keeps, as the
// service does after a restart, in one batch so the test does not wait for a sync per
// signal.
void runDesk(History& history, const std::vector<BarEvent>& bars, std::size_t to,
             std::size_t from = 0) {
    SignalDesk desk("replay", kFiveMinutes / kBarSeconds, &history);
    history.batchBegins();
    desk.log().restore(history.takeKept());
    desk.rebuild(history.takeKeptBars());
    for (std::size_t i = from; i < to; ++i)
        desk.onBar(bars[i]);
    history.batchEnds();
}

// Overwrites page `page` (1 is the first) of an SQLite file with random bytes.
void overwritePage(const fs::path& file, std::int64_t page) {
    const std::int64_t size = std::stoll(pragma(file, "page_size"));
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((page - 1) * size);
    std::mt19937 random(11);
    for (std::int64_t i = 0; i < size; ++i)
        out.put(static_cast<char>(random()));
}

} // namespace

TEST_F(HistoryTest, RebuildsTheTradeLogFromAKeptFile) {
    std::string error;
    const auto history = open(knownFile(), History::Access::Write, error);
    ASSERT_TRUE(history) << error;
    EXPECT_TRUE(history->writing());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(history->kept(), knownTrades());

    TradeLog log(kFiveMinutes, history.get());
    log.restore(history->takeKept());
    EXPECT_EQ(tallyLine(log.tally()), "Since start: 6 signals, 2 won, 1 lost, 1 tie, 1 open, 1 "
                                      "unsettled, hit rate 66.7% (times UTC)");
    EXPECT_EQ(tradeLogText(log),
              "Since start: 6 signals, 2 won, 1 lost, 1 tie, 1 open, 1 unsettled, "
              "hit rate 66.7% (times UTC)|"
              "14:20 EUR/USD CALL 1.08500 -> 1.08520 WIN|"
              "14:12 EUR/USD PUT 1.08490 -> 1.08510 LOSS|"
              "14:10 GBP/USD PUT 1.27010 open until 14:15|"
              "14:07 USD/JPY CALL 150.121 -> 150.121 TIE|"
              "14:06 APPLE PUT 230.12 unsettled|"
              "14:05 EUR/USD CALL 1.08452 -> 1.08470 WIN");

    // The open trade settles at its expiry and the next signal follows the highest id; both
    // are written to the file.
    log.onBar(5, Bar{k1405 + 540, 1.2705, 1.2706, 1.2690, 1.2695});
    const Bar later{k1405 + 960, 1.2695, 1.2699, 1.2690, 1.2698};
    log.onBar(5, later);
    EXPECT_EQ(log.record(5, Signal::Call, later).id, 7u);
    const auto reopened = open(file("known.sqlite"), History::Access::Read, error);
    ASSERT_TRUE(reopened) << error;
    ASSERT_EQ(reopened->kept().size(), 7u);
    EXPECT_EQ(reopened->kept()[3].outcome, Outcome::Win);
    EXPECT_DOUBLE_EQ(reopened->kept()[3].exit, 1.2695);
    EXPECT_EQ(reopened->kept()[6], log.trades().back());
}

TEST_F(HistoryTest, ARestartThatGivesTheSameBarsAgainAddsEachSignalOnce) {
    // One uninterrupted run is the reference.
    const std::vector<BarEvent> bars = marketBars(12 * 60);
    std::string error;
    {
        const auto whole = open(file("whole.sqlite"), History::Access::Write, error);
        ASSERT_TRUE(whole) << error;
        runDesk(*whole, bars, bars.size());
    }
    const auto reference = open(file("whole.sqlite"), History::Access::Read, error);
    ASSERT_TRUE(reference) << error;
    const std::vector<Trade>& expected = reference->kept();
    ASSERT_GT(expected.size(), 100u);

    // A cut right after a signal that has another at the same minute later in the minute's
    // bars: the restart must give that other one, not take it as kept.
    std::size_t splitMinute = 0;
    for (std::size_t i = 1; i < expected.size() && !splitMinute; ++i)
        if (expected[i].time == expected[i - 1].time)
            splitMinute =
                static_cast<std::size_t>((expected[i - 1].time - k1405) / kBarSeconds - 1) *
                    kInstrumentCount +
                expected[i - 1].instrument + 1;
    ASSERT_NE(splitMinute, 0u);

    struct Case {
        const char* name;
        std::size_t cut; // bars the first run read before it stopped
    };
    const Case cases[] = {
        {"nothing-read", 0},          {"first-bar", 1},
        {"mid-minute", 12 * 300 + 5}, {"between-two-signals-of-a-minute", splitMinute},
        {"everything", bars.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        // The first run stops at the cut; the second starts over, as a replay does.
        for (const std::size_t count : {c.cut, bars.size()}) {
            const auto history = open(path, History::Access::Write, error);
            ASSERT_TRUE(history) << error;
            runDesk(*history, bars, count);
        }
        const auto result = open(path, History::Access::Read, error);
        ASSERT_TRUE(result) << error;
        // As CSV, which holds every field here (no trade is unsettled in a replay).
        EXPECT_EQ(historyCsv(result->kept(), {}), historyCsv(expected, {}));
    }
}

TEST_F(HistoryTest, ARestartFromTheKeptBarsGivesTheRecordOfARunThatNeverStopped) {
    // Three instruments for longer than a history keeps bars, so that a late restart
    // rebuilds the indicators from the newest kKeptBars bars alone. As ticks close each
    // instrument's bars on its own, the first runs a few minutes ahead of the others: a
    // restart must not take its newer signals to mean that theirs are kept too.
    constexpr std::int64_t kAhead = 3;
    const auto minutes = static_cast<std::int64_t>(kKeptBars) + 900;
    SimulatedMarket market(9);
    std::vector<std::vector<BarEvent>> byMinute;
    for (std::int64_t m = 0; m < minutes; ++m)
        byMinute.push_back(market.minute(k1405 + m * kBarSeconds));
    std::vector<BarEvent> bars;
    for (std::int64_t m = 0; m < minutes + kAhead; ++m)
        for (std::size_t i : {0, 4, 8}) {
            const std::int64_t at = i == 0 ? m : m - kAhead;
            if (at >= 0 && at < minutes) bars.push_back(byMinute[static_cast<std::size_t>(at)][i]);
        }
    std::string error;
    {
        const auto whole = open(file("whole.sqlite"), History::Access::Write, error);
        ASSERT_TRUE(whole) << error;
        runDesk(*whole, bars, bars.size());
    }
    const auto reference = open(file("whole.sqlite"), History::Access::Read, error);
    ASSERT_TRUE(reference) << error;
    const std::vector<Trade>& expected = reference->kept();
    ASSERT_GT(expected.size(), 300u);
    EXPECT_EQ(reference->keptBars().size(), 3 * kKeptBars + 3 * (900 % kBarPruneStep));

    // A cut between two signals of one minute: the instrument after the cut has not closed
    // that minute's bar, and a restart must still give its signal.
    std::size_t betweenTwo = 0;
    for (std::size_t i = 1; i < expected.size() && !betweenTwo; ++i)
        if (expected[i].time == expected[i - 1].time &&
            expected[i].time > k1405 + static_cast<std::int64_t>(kKeptBars + 100) * kBarSeconds)
            for (std::size_t b = 0; b < bars.size() && !betweenTwo; ++b)
                if (bars[b].instrument == expected[i - 1].instrument &&
                    bars[b].bar.closeTime() == expected[i - 1].time)
                    betweenTwo = b + 1;
    ASSERT_NE(betweenTwo, 0u);

    // Each run stops after a cut (its own bars all written) and the next starts: from the
    // bar after the cut, as a tick feed gives its next bars, or from the first, as a replay
    // goes over its files again.
    const std::vector<std::size_t> cuts{1, 700, 3 * kKeptBars + 2, betweenTwo, bars.size() - 40};
    for (const bool fromTheFirst : {false, true}) {
        SCOPED_TRACE(fromTheFirst ? "replayed from the first bar" : "resumed after the cut");
        const fs::path path = file(fromTheFirst ? "replayed" : "resumed");
        std::size_t from = 0;
        for (std::size_t to : cuts) {
            const auto history = open(path, History::Access::Write, error);
            ASSERT_TRUE(history) << error;
            runDesk(*history, bars, to, fromTheFirst ? 0 : from);
            ASSERT_TRUE(history->writing()) << "stopped writing: " << reports.back();
            from = to;
        }
        const auto history = open(path, History::Access::Write, error);
        ASSERT_TRUE(history) << error;
        runDesk(*history, bars, bars.size(), fromTheFirst ? 0 : from);
        const auto result = open(path, History::Access::Read, error);
        ASSERT_TRUE(result) << error;
        EXPECT_EQ(historyCsv(result->kept(), {}), historyCsv(expected, {}));
        EXPECT_EQ(result->keptBars(), reference->keptBars());
    }
}

TEST_F(HistoryTest, RefusesAFileThatIsNoHistoryOrDamagedAndLeavesItAlone) {
    const std::string v1 = kVersion1File;
    // A page of the signals' unique index overwritten: reading the signals alone never
    // touches it, the check at start does.
    const auto spoilIndex = [](const fs::path& path) {
        overwritePage(path, std::stoll(valueOf(path, "SELECT rootpage FROM sqlite_schema WHERE "
                                                     "name = 'sqlite_autoindex_signals_1'")));
    };
    struct Case {
        const char* name;
        std::string sql;   // run on a fresh file; empty for the random bytes
        std::string error; // what the one line says (its beginning, for a spoiled page)
        std::function<void(const fs::path&)> spoil = {};
    };
    const Case cases[] = {
        {"random-bytes", "", "not a history database (file is not a database)"},
        {"other-database", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');",
         "not a history database (an SQLite database of something else)"},
        {"other-application", "PRAGMA application_id = 42;",
         "not a history database (an SQLite database of something else)"},
        {"newer-schema",
         v1 + kKnownRows + "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion + 1),
         "written by a newer zentravo-service (history schema " +
             std::to_string(kHistorySchemaVersion + 1) + ", this one reads up to " +
             std::to_string(kHistorySchemaVersion) + ")"},
        {"unknown-instrument",
         v1 + "INSERT INTO signals VALUES (1, 'XAUUSD', 1704204300, 'CALL', 2000, 1704204600);",
         "damaged (signal 1: unknown instrument 'XAUUSD')"},
        {"outcome-against-prices",
         v1 + "INSERT INTO signals VALUES (1, 'EURUSD', 1704204300, 'CALL', 1.1, 1704204600);"
              "INSERT INTO outcomes VALUES (1, 'WIN', 1.0);",
         "damaged (signal 1: outcome WIN does not follow from its prices)"},
        {"outcome-of-no-signal", v1 + kKnownRows + "INSERT INTO outcomes VALUES (99, 'WIN', 1.0);",
         "damaged (an outcome of signal 99, which it does not hold)"},
        {"overwritten-index-page", v1 + kKnownRows, "damaged (quick_check: ", spoilIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        if (c.sql.empty()) {
            std::mt19937 random(7);
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < 8192; ++i)
                out.put(static_cast<char>(random()));
        } else {
            ASSERT_EQ(runSql(path, c.sql), "");
        }
        if (c.spoil) c.spoil(path);
        const std::string before = contents(path);
        const std::string expected = "history " + path.string() + ": " + c.error;
        for (const auto access : {History::Access::Write, History::Access::Read}) {
            std::string error;
            EXPECT_FALSE(open(path, access, error));
            if (c.spoil)
                EXPECT_EQ(error.substr(0, expected.size()), expected);
            else
                EXPECT_EQ(error, expected + "; the file is left as it is");
            EXPECT_TRUE(error.ends_with("; the file is left as it is")) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        EXPECT_EQ(contents(path), before);
        EXPECT_FALSE(fs::exists(path.string() + "-wal"));
        EXPECT_FALSE(fs::exists(path.string() + "-journal"));
    }
    EXPECT_TRUE(reports.empty());

    // A file too large to check in the time given is checked as far as it goes, said once,
    // and read: its rows are checked as they are read.
    const fs::path large = file("large.sqlite");
    ASSERT_EQ(runSql(large, v1 + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                 "WHERE i < 20000) INSERT INTO signals SELECT i, 'EURUSD', "
                                 "1704204300 + 60 * i, 'CALL', 1.1, 1704204600 + 60 * i FROM n"),
              "");
    std::string error;
    const auto history = open(large, History::Access::Write, error, std::chrono::milliseconds(0));
    ASSERT_TRUE(history) << error;
    EXPECT_EQ(history->kept().size(), 20000u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("not to its end"), std::string::npos) << reports[0];
}

TEST_F(HistoryTest, BringsEveryOlderFileUpToDate) {
    const std::string version2 = std::string(kVersion1File) + kVersion2Steps;
    const std::string version3 = version2 + kVersion3Steps;
    const std::string version4 = version3 + kVersion4Steps;
    const std::string version5 = version4 + kVersion5Steps;
    const std::string version6 = version5 + kVersion6Steps;
    struct Case {
        const char* name;
        const char* sql;  // run on a fresh file first; null: no file at all
        std::size_t kept; // signals in it
    };
    const Case cases[] = {
        {"missing", nullptr, 0},
        {"empty-file", "", 0},
        {"blank-database", "CREATE TABLE t (x); DROP TABLE t;", 0},
        {"version-0-marked", "PRAGMA application_id = 1515476552;", 0},
        {"version-1", kVersion1File, 0},
        {"version-2", version2.c_str(), 0},
        {"version-3", version3.c_str(), 0},
        {"version-4", version4.c_str(), 0},
        {"version-5", version5.c_str(), 0},
        {"version-6", version6.c_str(), 0},
    };
    // A signal of a FIX price session: a source the older files' CHECK did not name.
    Trade fromFix = knownTrades()[5];
    fromFix.source = "fix";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        if (c.sql && *c.sql) {
            ASSERT_EQ(runSql(path, c.sql), "");
        }
        if (c.sql && !*c.sql) std::ofstream(path, std::ios::binary).flush();
        std::string error;
        {
            const auto history = open(path, History::Access::Write, error);
            ASSERT_TRUE(history) << error;
            EXPECT_TRUE(history->writing());
            EXPECT_EQ(history->kept().size(), c.kept);
            history->signalGiven(knownTrades()[0]);
            history->outcomeKnown(knownTrades()[0]);
            history->signalGiven(fromFix);
            history->outcomeKnown(fromFix);
        }
        EXPECT_EQ(pragma(path, "user_version"), std::to_string(kHistorySchemaVersion));
        EXPECT_EQ(pragma(path, "application_id"), std::to_string(kHistoryApplicationId));
        EXPECT_EQ(pragma(path, "journal_mode"), "wal");
        EXPECT_EQ(pragma(path, "integrity_check"), "ok");
        const auto reopened = open(path, History::Access::Read, error);
        ASSERT_TRUE(reopened) << error;
        EXPECT_EQ(reopened->kept(), (std::vector<Trade>{knownTrades()[0], fromFix}));
        // Schema 7: the terms' table, and a recorded tick stream among the kinds of record.
        EXPECT_EQ(valueOf(path, "SELECT count(*) FROM terms"), "0");
        EXPECT_EQ(runSql(path, "INSERT INTO record VALUES (1, 'recorded')"), "");
    }
    EXPECT_TRUE(reports.empty());

    // The history command reads an empty file as an empty record, and does not create one.
    for (const char* name : {"never-written", "empty-to-read"}) {
        if (std::string(name) == "empty-to-read") std::ofstream(file(name)).flush();
        std::string error;
        const auto history = open(file(name), History::Access::Read, error);
        EXPECT_EQ(bool(history), std::string(name) == "empty-to-read") << error;
    }
    EXPECT_FALSE(fs::exists(file("never-written")));
}

// A history holds one kind of record: a start of another kind, or on a file whose signals
// already mix kinds, is refused before anything is written; a file that tells no kind yet
// takes the starting one's, and keeps it.
TEST_F(HistoryTest, HoldsOneKindOfSourceAndRefusesAStartOfAnother) {
    // Version 2 rows with their sources (the trigger that keeps signals as given goes first).
    const auto withSources = [](const char* first, const char* rest) {
        return std::string(kVersion1File) + kKnownRows + kVersion2Steps +
               "DROP TRIGGER signals_are_kept_as_given; UPDATE signals SET source = '" + rest +
               "'; UPDATE signals SET source = '" + first + "' WHERE id = 1;";
    };
    struct Case {
        const char* name;
        std::string sql; // empty: no file yet
        RecordKind writer;
        const char* refusal; // empty: the start goes on
        std::optional<RecordKind> holds;
        // What a tick feed's ticks tell after the start (the writer of live prices marks none).
        std::optional<RecordKind> told = {};
    };
    const Case cases[] = {
        {"new-file", "", RecordKind::Replay, "", RecordKind::Replay},
        {"new-file-of-a-recorded-tick-stream", "", RecordKind::Live, "", RecordKind::Recorded,
         RecordKind::Recorded},
        {"new-file-of-live-ticks", "", RecordKind::Live, "", RecordKind::Live, RecordKind::Live},
        {"schema-1-no-sources", std::string(kVersion1File) + kKnownRows, RecordKind::Replay, "",
         RecordKind::Replay},
        {"simulated-then-live", withSources("simulated", "simulated"), RecordKind::Live,
         "holds a record of the simulated market, and this start gives live prices: give it a new "
         "history file (--history), or start the source the file holds; the file is left as it is",
         RecordKind::Simulated},
        {"replay-then-replay", withSources("replay", "replay"), RecordKind::Replay, "",
         RecordKind::Replay},
        {"live-then-simulated", withSources("stdin", "stdin"), RecordKind::Simulated,
         "holds a record of live prices, and this start gives the simulated market",
         RecordKind::Live},
        {"mixed", withSources("simulated", "replay"), RecordKind::Replay,
         "holds signals of the simulated market and a replay of bar files, a record of mixed "
         "sources, and this start gives a replay",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        if (!c.sql.empty()) ASSERT_EQ(runSql(path, c.sql), "");
        const std::string before = c.sql.empty() ? "" : contents(path);
        std::string error;
        {
            const auto history = History::open(path.string(), History::Access::Write, {}, error,
                                               kHistoryCheckLimit, c.writer);
            if (*c.refusal) {
                EXPECT_FALSE(history);
                EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
                EXPECT_EQ(contents(path), before) << "a refused start changed the file";
                continue;
            }
            ASSERT_TRUE(history) << error;
            if (c.told) {
                EXPECT_EQ(history->recordKind(), std::nullopt) << "its ticks have told nothing";
                history->recordKindKnown(*c.told);
            }
            EXPECT_EQ(history->recordKind(), c.told.value_or(c.writer));
        }
        // The kind is the file's own now, whatever its signals: a start of another refuses.
        const auto read = open(path, History::Access::Read, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->recordKind(), c.holds);
        const RecordKind other =
            c.writer == RecordKind::Simulated ? RecordKind::Live : RecordKind::Simulated;
        EXPECT_FALSE(History::open(path.string(), History::Access::Write, {}, error,
                                   kHistoryCheckLimit, other));
        EXPECT_NE(error.find("holds a record of " +
                             std::string(recordKindText(c.told.value_or(c.writer)))),
                  std::string::npos)
            << error;
    }
    // A feed of live prices goes on with a recorded record (its ticks must then be recorded
    // too), never the other way round.
    std::string error;
    const auto again =
        History::open(file("new-file-of-a-recorded-tick-stream").string(), History::Access::Write,
                      {}, error, kHistoryCheckLimit, RecordKind::Live);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->recordKind(), RecordKind::Recorded);
}

// A history keeps the terms its trades are made under: a start under others is refused,
// naming both. A file kept before terms were takes them from its trades when they all share
// one expiry and entry delay, and from the first start on it otherwise, which then says which
// of its trades ran under other terms; a file whose signals name no source says its kind is
// only taken from that start.
TEST_F(HistoryTest, KeepsItsTermsAndRefusesAStartUnderOthers) {
    const TradeTerms fiveMinutes{kFiveMinutes, 0, kDefaultPayout, kBarSeconds};
    TradeTerms delayed = fiveMinutes;
    delayed.entryDelaySeconds = kDefaultEntryDelaySeconds;
    TradeTerms paysMore = fiveMinutes;
    paysMore.payout = 0.9;
    // A seventh trade of one minute, as a run with --expiry 1 left it.
    const std::string oneMinute =
        "INSERT INTO signals VALUES (7, 'Apple', 1704205980, 'CALL', 230.5, 1704206040);"
        "INSERT INTO outcomes VALUES (7, 'WIN', 230.6);";
    struct Case {
        const char* name;
        std::string sql; // empty: no file yet
        TradeTerms first, then;
        const char* refusal; // of `then`; empty: it goes on
        std::vector<TimingCount> other;
    };
    const Case cases[] = {
        {"new-file", "", fiveMinutes, fiveMinutes, "", {}},
        {"another-payout",
         "",
         fiveMinutes,
         paysMore,
         "holds a record made under expiry 5 min, entry 0 s after signal, payout 0.80, 1 min "
         "bars, and this start asks for expiry 5 min, entry 0 s after signal, payout 0.90, 1 min "
         "bars: give it a new history file (--history), or start with the terms it holds",
         {}},
        {"older-file-of-one-timing",
         std::string(kVersion1File) + kKnownRows,
         fiveMinutes,
         fiveMinutes,
         "",
         {}},
        {"older-file-of-mixed-timings",
         std::string(kVersion1File) + kKnownRows + oneMinute,
         fiveMinutes,
         fiveMinutes,
         "",
         {{{60, 0}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name);
        if (!c.sql.empty()) ASSERT_EQ(runSql(path, c.sql), "");
        std::string error;
        {
            const auto history = History::open(path.string(), History::Access::Write, {}, error,
                                               kHistoryCheckLimit, RecordKind::Replay, c.first);
            ASSERT_TRUE(history) << error;
            EXPECT_EQ(history->terms(), c.first);
            EXPECT_EQ(history->otherTimings(), c.other);
        }
        const std::string before = contents(path);
        const auto again = History::open(path.string(), History::Access::Write, {}, error,
                                         kHistoryCheckLimit, RecordKind::Replay, c.then);
        if (*c.refusal) {
            EXPECT_FALSE(again);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(contents(path), before) << "a refused start changed the file";
        } else {
            ASSERT_TRUE(again) << error;
        }
    }

    // Its trades' own terms refuse a start under others, before any terms were kept.
    const fs::path older = file("older-file-then-delayed");
    ASSERT_EQ(runSql(older, std::string(kVersion1File) + kKnownRows), "");
    std::string error;
    EXPECT_FALSE(History::open(older.string(), History::Access::Write, {}, error,
                               kHistoryCheckLimit, RecordKind::Replay, delayed));
    EXPECT_NE(error.find("holds a record made under 5 min, entry 0 s after signal (its trades' own "
                         "terms), and this start asks for expiry 5 min, entry 15 s after signal"),
              std::string::npos)
        << error;

    // What the history command says of a record of mixed terms whose kind is only guessed.
    const auto read = open(file("older-file-of-mixed-timings"), History::Access::Read, error);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(read->kindGuessed());
    EXPECT_EQ(recordNotes(*read),
              "The kind of this record (a replay of bar files) is taken from the first start on "
              "it: its oldest signals were kept before each signal named its source\n"
              "Terms kept with this record: expiry 5 min, entry 0 s after signal, payout 0.80, 1 "
              "min bars\n"
              "Mixed terms: 1 trade made under other terms, kept before the history kept its "
              "terms (1 min, entry 0 s after signal: 1)\n");
}

// A file replaced under the history that writes it (copied over, renamed) is no longer its
// record: it writes nothing more, saves the record it held beside the path, and leaves nothing
// of its log for the file the path names now.
TEST_F(HistoryTest, AFileReplacedUnderItStopsItsWritesAndItsRecordIsSaved) {
    const fs::path path = file();
    std::string error;
    auto history = open(path, History::Access::Write, error);
    ASSERT_TRUE(history) << error;
    bool lost = false;
    history->whenItsFileIsLost([&lost] { lost = true; });
    history->batchBegins();
    for (const Trade& t : knownTrades())
        history->signalGiven(t);
    history->batchEnds();
    ASSERT_TRUE(history->holdsItsFile());
    // The file as it stands without its log, copied over itself.
    fs::copy_file(path, file("copy"));
    fs::rename(file("copy"), path);
    history->batchBegins();
    EXPECT_TRUE(lost);
    EXPECT_FALSE(history->writing());
    history->signalGiven(trade(7, 0, k1405 + 3600, Signal::Call, 1.09));
    history->batchEnds();
    const std::string saved = path.string() + ".replaced-" + std::to_string(::getpid());
    EXPECT_EQ(history->savedAs(), saved);
    history.reset();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot write: its path no longer names the file this service "
                              "opened"),
              std::string::npos)
        << reports[0];

    const auto kept = open(saved, History::Access::Read, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->kept().size(), knownTrades().size());
    EXPECT_EQ(pragma(path, "integrity_check"), "ok");
    EXPECT_TRUE(!fs::exists(path.string() + "-wal") || fs::file_size(path.string() + "-wal") == 0);
}

TEST_F(HistoryTest, TheFileItselfRefusesToChangeOrRepeatARow) {
    const fs::path path = knownFile();
    { // Brought up to date, with a bar.
        std::string error;
        const auto history = open(path, History::Access::Write, error);
        ASSERT_TRUE(history) << error;
        history->barClosed({0, Bar{k1405, 1.0845, 1.0847, 1.0844, 1.0846}});
    }
    struct Case {
        const char* name;
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"change-signal", "UPDATE signals SET direction = 'PUT' WHERE id = 1",
         "a history never changes a signal"},
        {"remove-signal", "DELETE FROM signals WHERE id = 4", "a history never removes a signal"},
        {"change-outcome", "UPDATE outcomes SET outcome = 'LOSS' WHERE signal = 1",
         "a history never changes an outcome"},
        {"remove-outcome", "DELETE FROM outcomes", "a history never removes an outcome"},
        {"second-outcome", "INSERT INTO outcomes VALUES (1, 'LOSS', 1.08)",
         "UNIQUE constraint failed: outcomes.signal"},
        {"same-bar-again",
         "INSERT INTO signals (id, instrument, time, direction, entry, expiry) "
         "VALUES (9, 'EURUSD', 1704204300, 'PUT', 1.08452, 1704204600)",
         "UNIQUE constraint failed: signals.instrument, signals.time"},
        {"outcome-of-nothing",
         "PRAGMA foreign_keys = ON; INSERT INTO outcomes VALUES (99, 'WIN', 1.0)",
         "FOREIGN KEY constraint failed"},
        {"unknown-source",
         "INSERT INTO signals VALUES (9, 'EURUSD', 1704300000, 'PUT', 1.08, 1704300300, 'fancy', "
         "0, NULL)",
         "CHECK constraint failed: source IN ('simulated', 'replay', 'stdin', 'fix')"},
        {"change-bar", "UPDATE bars SET close = 1.0847", "a history never changes a bar"},
        {"entered-before-its-signal",
         "INSERT INTO signals VALUES (9, 'EURUSD', 1704300000, 'PUT', 1.08, 1704300300, 'stdin', "
         "15, 1704299999)",
         "CHECK constraint failed: entered IS NULL OR entered >= time"},
        {"bar-kept-twice", "INSERT INTO bars VALUES ('EURUSD', 1704204300, 1, 1, 1, 1)",
         "UNIQUE constraint failed: bars.instrument, bars.time"},
        {"bar-off-the-minute", "INSERT INTO bars VALUES ('EURUSD', 1704204301, 1, 1, 1, 1)",
         "CHECK constraint failed: time % 60 = 0"},
        {"bar-low-above-close", "INSERT INTO bars VALUES ('EURUSD', 1704204360, 1, 1.2, 1.1, 1)",
         "CHECK constraint failed: low <= open AND low <= close AND high >= open AND high >= "
         "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runSql(path, c.sql), c.error);
    }
    // Brought up to date, as the service does, with its rows unchanged.
    std::string error;
    const auto history = open(path, History::Access::Write, error);
    ASSERT_TRUE(history) << error;
    EXPECT_EQ(history->kept(), knownTrades());
    const std::vector<BarEvent> bars{{0, Bar{k1405, 1.0845, 1.0847, 1.0844, 1.0846}}};
    EXPECT_EQ(history->keptBars(), bars);
}

// A read-only file, a read-only folder and a full disk, each in a child process: as root
// the child first becomes nobody, for whom permissions hold (root writes any file).
class HistoryFaultTest : public HistoryTest {
protected:
    static bool becomeNobody() {
        if (geteuid() != 0) return true;
        return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
    }

    // Opens `path` for writing, gives it signals and checks that it reports the fault once,
    // keeps nothing new and still hands out the trades it could read.
    std::string servesFromMemory(const fs::path& path, std::size_t keptSignals,
                                 const char* reportSays) {
        std::string error;
        const auto history = open(path, History::Access::Write, error);
        if (!history) return "not opened: " + error;
        for (const Trade& t : knownTrades()) {
            Trade later = t;
            later.id += 100;
            later.time += 86400;
            later.expiry += 86400;
            history->signalGiven(later);
            history->outcomeKnown(later);
        }
        if (history->writing()) return "still writing";
        if (history->kept().size() != keptSignals)
            return "kept " + std::to_string(history->kept().size()) + " signals";
        if (reports.size() != 1) return std::to_string(reports.size()) + " reports";
        if (reports[0].find(reportSays) == std::string::npos) return "report: " + reports[0];
        return "";
    }

    // Opens `path` for writing and checks that it writes.
    std::string writesAgain(const fs::path& path) {
        std::string error;
        const auto history = open(path, History::Access::Write, error);
        if (!history) return "not opened: " + error;
        Trade later = knownTrades()[0];
        later.id = 7;
        later.time += 86400;
        later.expiry += 86400;
        history->signalGiven(later);
        if (!history->writing() || !reports.empty())
            return "not writing: " + (reports.empty() ? std::string() : reports[0]);
        return "";
    }

    // Writes signals into a fresh history until the disk is full (a file size limit, which
    // holds for root too) and checks that every signal written before that is kept.
    std::string fillsTheDisk(const fs::path& path) {
        constexpr rlim_t kFileLimit = 64 * 1024;
        constexpr std::uint64_t kSignals = 200;
        std::signal(SIGXFSZ, SIG_IGN);
        std::string error;
        const auto history = open(path, History::Access::Write, error);
        if (!history) return "not opened: " + error;
        const rlimit limit{kFileLimit, kFileLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file size limit";
        std::uint64_t written = 0; // signals written before the first failure
        for (std::uint64_t id = 1; id <= kSignals; ++id) {
            const auto t = trade(id, id % kInstrumentCount, k1405 + 60 * std::int64_t(id),
                                 Signal::Call, 1.5, Outcome::Win, 1.6);
            history->signalGiven(t);
            if (history->writing()) written = id;
            history->outcomeKnown(t);
        }
        if (written == 0 || written == kSignals)
            return "wrote " + std::to_string(written) + " of " + std::to_string(kSignals);
        if (reports.size() != 1 || reports[0].find("cannot write") == std::string::npos)
            return std::to_string(reports.size()) + " reports";
        const auto kept = open(path, History::Access::Read, error);
        if (!kept || kept->kept().size() != written) return "a written signal is missing: " + error;
        return "";
    }
};

void exitWith(const std::string& problem) {
    std::fputs(problem.c_str(), stderr);
    std::_Exit(problem.empty() ? 0 : 1);
}

TEST_F(HistoryFaultTest, AReadOnlyFileIsReportedOnceAndItsSignalsStillCount) {
    const fs::path path = knownFile();
    { // Leave it in write-ahead mode, as the service does.
        std::string error;
        ASSERT_TRUE(open(path, History::Access::Write, error)) << error;
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(path, fs::perms(0444));
    fs::permissions(m_dir, fs::perms(0777)); // SQLite could add its side files here
    const std::string before = contents(path);
    // Read by the history command, then served from.
    const auto readAndServe = [&]() -> std::string {
        if (!becomeNobody()) return "cannot become nobody";
        std::string error;
        if (!open(path, History::Access::Read, error)) return "history command: " + error;
        return servesFromMemory(path, 6, "the file is read-only (6 signals restored from it)");
    };
    EXPECT_EXIT(exitWith(readAndServe()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contents(path), before);

    // Nothing is left beside it that would stop a start once the file may be written again.
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
    fs::permissions(path, fs::perms(0644));
    EXPECT_EXIT(exitWith(!becomeNobody() ? "cannot become nobody" : writesAgain(path)),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HistoryFaultTest, AReadOnlyFolderIsReportedOnce) {
    const fs::path path = knownFile();
    { // Leave it in write-ahead mode, as the service does.
        std::string error;
        ASSERT_TRUE(open(path, History::Access::Write, error)) << error;
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(m_dir, fs::perms(0555));
    const std::string before = contents(path);
    // SQLite cannot make its log there, so it reads the file as it stands.
    EXPECT_EXIT(exitWith(becomeNobody() ? servesFromMemory(path, 6,
                                                           "is read-only, so SQLite cannot keep "
                                                           "its log there (6 signals restored")
                                        : "cannot become nobody"),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(contents(path), before);
}

// A file that cannot be made: the reason is the folder's, not a file SQLite looked for.
TEST_F(HistoryFaultTest, AFileThatCannotBeMadeIsReportedWithTheFoldersReason) {
    fs::permissions(m_dir, fs::perms(0555));
    const fs::path path = file("new.sqlite");
    EXPECT_EXIT(exitWith(becomeNobody()
                             ? servesFromMemory(path, 0,
                                                "is read-only, so the file cannot be made "
                                                "there (Permission denied)")
                             : "cannot become nobody"),
                ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EXIT(exitWith(servesFromMemory(m_dir / "gone" / "new.sqlite", 0,
                                          "/gone does not exist; serving from memory")),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HistoryFaultTest, AFullDiskIsReportedOnceAndLeavesEverySignalWrittenBeforeIt) {
    const fs::path path = file();
    EXPECT_EXIT(exitWith(fillsTheDisk(path)), ::testing::ExitedWithCode(0), "");

    // What was written before the disk filled is all there, complete and in order.
    std::string error;
    const auto history = open(path, History::Access::Read, error);
    ASSERT_TRUE(history) << error;
    ASSERT_FALSE(history->kept().empty());
    for (std::size_t i = 0; i < history->kept().size(); ++i) {
        const Trade& t = history->kept()[i];
        EXPECT_EQ(t.id, i + 1);
        EXPECT_EQ(t.outcome, i + 1 < history->kept().size() ? Outcome::Win : t.outcome);
    }
}

// The simulated market's made-up day gives the record nothing: a start counts from its first
// live bar, where a signal that runs on from the day is given (a board sees it then); a restart
// leaves the kept open trades unsettled, as the new day cannot settle them.
TEST_F(HistoryTest, ASimulatedMarketKeepsNoMadeUpPastAndARestartLeavesKeptTradesUnsettled) {
    ServiceConfig config;
    config.server.path = "/signals";
    // The market's clock, set by the test: a start half a second before a minute ends.
    const std::int64_t minute = (std::time(nullptr) / kBarSeconds + 10) * kBarSeconds;
    std::atomic<double> now{static_cast<double>(minute) - 0.5};
    const auto clock = [&now] { return now.load(); };
    const auto messages = [](const Service& s) {
        const auto current = s.publisher().current();
        return current ? current->sequence : 0;
    };
    const auto waitForMessage = [&](const Service& s, std::uint64_t after) {
        for (int i = 0; i < 1000 && messages(s) <= after; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return messages(s) > after;
    };
    std::string error;
    RecordingStore firstStart;
    {
        auto service =
            startService(config, std::make_unique<SimulatedSource>(5, clock), error, &firstStart);
        ASSERT_TRUE(service) << error;
        EXPECT_TRUE(firstStart.awaited.empty() && firstStart.given.empty())
            << "the made-up day gave the record a signal";
        const std::uint64_t before = messages(*service);
        now = static_cast<double>(minute) + 0.5;
        ASSERT_TRUE(waitForMessage(*service, before)) << "no message for the first live bar";
    }
    // Signals that run on from the day are given at the first live bar, which closes at the
    // minute's end.
    ASSERT_FALSE(firstStart.awaited.empty());
    for (const Trade& t : firstStart.awaited) {
        EXPECT_EQ(t.time, minute);
        EXPECT_EQ(t.source, "simulated");
    }
    // Its bars are not kept: the next start takes a new path, which they would not rebuild.
    EXPECT_TRUE(firstStart.bars.empty());

    // A restart with an open trade: the new day the market makes up neither settles it nor
    // adds signals.
    const Trade open = trade(1, 0, k1405, Signal::Call, 1.085);
    RecordingStore restart;
    now = static_cast<double>(minute) + 120.5;
    {
        auto service = startService(config, std::make_unique<SimulatedSource>(5, clock), error,
                                    &restart, {open});
        ASSERT_TRUE(service) << error;
    }
    EXPECT_TRUE(restart.awaited.empty() && restart.given.empty());
    ASSERT_GE(restart.settled.size(), 1u);
    EXPECT_EQ(restart.settled[0].id, 1u);
    EXPECT_EQ(restart.settled[0].outcome, Outcome::Unsettled);
    EXPECT_TRUE(restart.bars.empty());
}

TEST(HistoryExport, CsvHasOneLinePerSignalAndFiltersBySinceAndInstrument) {
    const std::string header =
        "id,instrument,time,direction,entry,expiry,outcome,exit,source,entry_time,entry_delay\n";
    // Kept before entry times were: none; the one entered at a tick expires at its second.
    const std::string rows[] = {
        "1,EURUSD,2024-01-02T14:05:00Z,CALL,1.08452,2024-01-02T14:10:00Z,WIN,1.0847,,,0\n",
        "2,Apple,2024-01-02T14:06:00Z,PUT,230.12,2024-01-02T14:11:00Z,UNSETTLED,,,,0\n",
        "3,USDJPY,2024-01-02T14:07:00Z,CALL,150.121,2024-01-02T14:12:00Z,TIE,150.121,,,0\n",
        "4,GBPUSD,2024-01-02T14:10:00Z,PUT,1.2701,2024-01-02T14:15:00Z,OPEN,,,,0\n",
        "5,EURUSD,2024-01-02T14:12:00Z,PUT,1.0849,2024-01-02T14:17:00Z,LOSS,1.0851,,,0\n",
        "6,EURUSD,2024-01-02T14:20:00Z,CALL,1.085,2024-01-02T14:25:17Z,WIN,1.0852,stdin,"
        "2024-01-02T14:20:17Z,15\n",
    };
    std::vector<Trade> trades = knownTrades();
    trades[5].source = "stdin";
    trades[5].entryDelay = 15;
    trades[5].entered = trades[5].time + 17;
    trades[5].expiry = trades[5].entered + kFiveMinutes;
    struct Case {
        const char* name;
        HistoryFilter filter;
        std::string expected;
    };
    const Case cases[] = {
        {"all", {}, header + rows[0] + rows[1] + rows[2] + rows[3] + rows[4] + rows[5]},
        {"since", {k1405 + 300, {}}, header + rows[3] + rows[4] + rows[5]},
        {"instrument", {{}, 0}, header + rows[0] + rows[4] + rows[5]},
        {"both", {k1405 + 1, 0}, header + rows[4] + rows[5]},
        {"none", {k1405 + 3600, {}}, header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(historyCsv(trades, c.filter), c.expected);
    }
}

TEST(HistoryExport, SummaryGivesTheHitRateAndItsWilsonIntervalPerInstrument) {
    EXPECT_EQ(historySummary(knownTrades(), {}),
              "6 signals given from 2024-01-02T14:05Z to 2024-01-02T14:20Z (times UTC)\n"
              "\n"
              "Instrument      Signals   Wins  Losses  Ties  Open  Unsettled  Hit rate   95% "
              "interval\n"
              "EUR/USD               3      2       1     0     0          0     66.7%   20.8% - "
              "93.9%\n"
              "USD/JPY               1      0       0     1     0          0         -   -\n"
              "GBP/USD               1      0       0     0     1          0         -   -\n"
              "APPLE                 1      0       0     0     0          1         -   -\n"
              "Overall               6      2       1     1     1          1     66.7%   20.8% - "
              "93.9%\n"
              "\n"
              "The hit rate counts wins among wins and losses (a tie returns the stake); open "
              "and\n"
              "unsettled signals are not counted.\n");
    EXPECT_EQ(historySummary(knownTrades(), {k1405 + 3600, {}}), "No signals.\n");
}

TEST_F(HistoryTest, KeepsEachSignalsEntryDelayAndReadsOlderSignalsAsEnteredAtTheirBar) {
    const fs::path path = knownFile(); // as the first version wrote it: no delays
    Trade atBar = trade(7, 0, k1405 + 1200, Signal::Call, 1.0853, Outcome::Win, 1.0856);
    atBar.entryDelay = kDefaultEntryDelaySeconds;
    atBar.expiry = atBar.time + kBarSeconds + kFiveMinutes; // entered one bar later
    // Entered at a tick: the expiry counts from that tick's second.
    Trade atTick = trade(8, 6, k1405 + 1260, Signal::Put, 230.5, Outcome::Loss, 230.6);
    atTick.entryDelay = 20;
    atTick.expiry = atTick.time + 21 + kFiveMinutes;
    atTick.entered = atTick.time + 21;
    std::string error;
    {
        const auto history = open(path, History::Access::Write, error);
        ASSERT_TRUE(history) << error;
        EXPECT_EQ(history->kept(), knownTrades());
        for (const Trade& t : {atBar, atTick}) {
            Trade given = t;
            given.outcome = Outcome::Open;
            given.exit = 0;
            history->signalGiven(given);
            history->outcomeKnown(t);
        }
        EXPECT_TRUE(history->writing());
    }
    const auto reopened = open(path, History::Access::Read, error);
    ASSERT_TRUE(reopened) << error;
    std::vector<Trade> expected = knownTrades();
    expected.push_back(atBar);
    expected.push_back(atTick);
    EXPECT_EQ(reopened->kept(), expected);
    EXPECT_EQ(runSql(path, "UPDATE signals SET entry_delay = 0 WHERE id = 7"),
              "a history never changes a signal");
    EXPECT_EQ(runSql(path, "INSERT INTO signals VALUES (9, 'EURUSD', 1704300000, 'PUT', 1.08, "
                           "1704300300, NULL, -1, NULL)"),
              "CHECK constraint failed: entry_delay >= 0");
    EXPECT_TRUE(reports.empty());
}

// A signal is kept from when it is given, before any message shows it, and its entry is filled
// in once when it comes; one whose entry never came is settled as it stands, without an entry.
// Restored, a signal still waiting keeps its id: a source that gives its prices again enters
// it, a simulated market's restart settles it UNSETTLED.
TEST_F(HistoryTest, KeepsASignalFromWhenItIsGivenAndFillsInItsEntryOnce) {
    const fs::path path = file();
    Trade waiting = trade(1, 0, k1405, Signal::Call, 0);
    waiting.expiry = 0;
    waiting.entryDelay = kDefaultEntryDelaySeconds;
    waiting.source = "replay";
    Trade never = waiting;
    never.id = 2;
    never.instrument = 3;
    Trade entered = waiting;
    entered.entry = 1.0846;
    entered.entered = k1405 + kBarSeconds;
    entered.expiry = entered.entered + kFiveMinutes;
    std::string error;
    {
        const auto history = open(path, History::Access::Write, error);
        ASSERT_TRUE(history) << error;
        history->signalAwaited(waiting);
        history->signalAwaited(never);
    }
    {
        const auto history = open(path, History::Access::Read, error);
        ASSERT_TRUE(history) << error;
        EXPECT_EQ(history->kept(), (std::vector<Trade>{waiting, never}));
        EXPECT_EQ(historyCsv(history->kept(), {}),
                  "id,instrument,time,direction,entry,expiry,outcome,exit,source,entry_time,"
                  "entry_delay\n"
                  "1,EURUSD,2024-01-02T14:05:00Z,CALL,,,OPEN,,replay,,15\n"
                  "2,USDJPY,2024-01-02T14:05:00Z,CALL,,,OPEN,,replay,,15\n");
    }
    // A replay restarted on the file: the waiting signal enters with the next bar, by its id.
    {
        const auto history = open(path, History::Access::Write, error);
        ASSERT_TRUE(history) << error;
        TradeLog log(kFiveMinutes, history.get(), {kDefaultEntryDelaySeconds}, "replay");
        log.restore(history->kept());
        EXPECT_EQ(log.waiting(), 2u);
        EXPECT_EQ(log.tally().open, 2u);
        log.onBar(0, Bar{k1405, 1.0845, 1.0847, 1.0844, 1.0846});
        ASSERT_EQ(log.trades().size(), 1u);
        EXPECT_EQ(log.trades()[0], entered);
        // Its run stops for good: the other one never enters, and is settled as it stands.
        log.unsettleOpen();
        EXPECT_EQ(log.waiting(), 0u);
        EXPECT_EQ(log.tally().unsettled, 2u);
    }
    Trade unsettledEntered = entered;
    unsettledEntered.outcome = Outcome::Unsettled;
    Trade unsettledNever = never;
    unsettledNever.outcome = Outcome::Unsettled;
    const auto reopened = open(path, History::Access::Read, error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->kept(), (std::vector<Trade>{unsettledEntered, unsettledNever}));
    EXPECT_EQ(historyCsv({unsettledNever}, {}).substr(historyCsv({}, {}).size()),
              "2,USDJPY,2024-01-02T14:05:00Z,CALL,,,UNSETTLED,,replay,,15\n");
    // An entry is filled in once, and never for a signal already settled.
    EXPECT_EQ(runSql(path, "UPDATE signals SET entry = 1.2 WHERE id = 1"),
              "a history never changes a signal");
    EXPECT_EQ(runSql(path, "UPDATE signals SET entry = 150.1, expiry = 1704204660, "
                           "entered = 1704204360 WHERE id = 2"),
              "a history never changes a signal");
    EXPECT_TRUE(reports.empty());
}

TEST(HistoryExport, ARecordMadeOnTheSimulatedMarketSaysSoWhereverItIsShown) {
    std::vector<Trade> trades = knownTrades();
    for (std::size_t i = 0; i < trades.size(); ++i)
        trades[i].source = i < 2 ? "stdin" : "simulated";
    const std::string csv = historyCsv(trades, {});
    EXPECT_NE(csv.find("\n1,EURUSD,2024-01-02T14:05:00Z,CALL,1.08452,2024-01-02T14:10:00Z,WIN,"
                       "1.0847,stdin,,0\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\n6,EURUSD,2024-01-02T14:20:00Z,CALL,1.085,2024-01-02T14:25:00Z,WIN,"
                       "1.0852,simulated,,0\n"),
              std::string::npos)
        << csv;

    struct Case {
        const char* name;
        HistoryFilter filter;
        std::string note; // empty: none
    };
    const Case cases[] = {
        {"some",
         {},
         "SIMULATED PRICES: 4 of these 6 signals were given on the simulated market (a "
         "demonstration), not on real prices"},
        {"all",
         {k1405 + 120, {}},
         "SIMULATED PRICES: all these signals were given on the simulated market (a "
         "demonstration), not on real prices"},
        {"none", {{}, 6}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(simulatedNote(trades, c.filter), c.note);
        const std::string summary = historySummary(trades, c.filter);
        if (c.note.empty())
            EXPECT_EQ(summary.find("SIMULATED"), std::string::npos) << summary;
        else
            EXPECT_TRUE(summary.starts_with(c.note + "\n\n")) << summary;
    }
}
