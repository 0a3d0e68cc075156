#include "record/history.h"

#include "feed/instruments.h"
#include "market/markets.h"
#include "market/source_kind.h"
#include "text/utc_time.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zentravo::service {
namespace {

// How many steps of SQLite's virtual machine the check of a file runs between two looks at
// the clock.
constexpr int kHistoryCheckSteps = 10'000;

// One step per schema version: step n brings a file from version n - 1 to n. Each runs in
// the transaction that also sets the new version, so a file is always at one version.
int addSignalsAndOutcomes(sqlite3* db) {
    // Both tables only grow: a signal as given, and at most one outcome for it. The
    // triggers make the database itself refuse any change or removal.
    static constexpr const char* kSql = R"sql(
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
)sql";
    const std::string sql =
        kSql + std::string("PRAGMA application_id = ") + std::to_string(kHistoryApplicationId);
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int addSourcesAndBars(sqlite3* db) {
    // The price source of each signal, so that a record made on the simulated market says so
    // wherever it is shown (signals of older files have none), and the newest bars of each
    // instrument, from which a restart rebuilds the indicators. A bar never changes; the
    // service removes the oldest as new ones come.
    static constexpr const char* kSql = R"sql(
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
)sql";
    return sqlite3_exec(db, kSql, nullptr, nullptr, nullptr);
}

// Each signal's entry delay: its trade entered at the first price known that many seconds
// after the signal. Signals kept before this step entered at their bar's close: 0.
int addEntryDelay(sqlite3* db) {
    return sqlite3_exec(db,
                        "ALTER TABLE signals ADD COLUMN entry_delay INTEGER NOT NULL DEFAULT 0 "
                        "CHECK (entry_delay >= 0)",
                        nullptr, nullptr, nullptr);
}

// The kind of record the file holds, in one row: a history follows one kind of source. Files
// of earlier schemas tell it by their signals' sources; the first start on this schema writes
// it (docs/HISTORY.md). And when each signal's trade entered, so that a trade can be checked
// against prices to the second (NULL for signals kept before).
int addRecordKind(sqlite3* db) {
    static constexpr const char* kSql = R"sql(
CREATE TABLE record (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    kind TEXT NOT NULL CHECK (kind IN ('simulated', 'replay', 'live'))
) STRICT;
CREATE TRIGGER record_kind_is_kept BEFORE UPDATE ON record
BEGIN SELECT RAISE(ABORT, 'a history never changes its kind of record'); END;
CREATE TRIGGER record_kind_is_never_removed BEFORE DELETE ON record
BEGIN SELECT RAISE(ABORT, 'a history never removes its kind of record'); END;
ALTER TABLE signals ADD COLUMN entered INTEGER CHECK (entered IS NULL OR entered >= time);
)sql";
    return sqlite3_exec(db, kSql, nullptr, nullptr, nullptr);
}

// Signals from a FIX price session name their source "fix". Widening a CHECK leaves every
// stored row valid, so the table's definition is changed in place, the way SQLite documents
// for changes that do not touch the stored content; the new schema cookie tells other
// connections to read it again.
// `edit` is an SQL expression of `sql` that gives the signals table's new definition.
int rewriteSignalsTable(sqlite3* db, const std::string& edit) {
    sqlite3_stmt* read = nullptr;
    int code = sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &read, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(read);
    const int cookie = code == SQLITE_ROW ? sqlite3_column_int(read, 0) : 0;
    sqlite3_finalize(read);
    if (code != SQLITE_ROW) return code;
    const std::string sql = "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = " + edit +
                            " WHERE type = 'table' AND name = 'signals'; "
                            "PRAGMA writable_schema = OFF; PRAGMA schema_version = " +
                            std::to_string(cookie + 1);
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int addFixSource(sqlite3* db) {
    return rewriteSignalsTable(db, "replace(sql, '''stdin'')', '''stdin'', ''fix'')')");
}

// A signal is kept from when it is given, before a message shows it, with its entry still to
// come (entry, expiry and entered NULL); the entry is filled in once, when it comes. A
// signal whose entry never came (its run stopped) keeps no entry and is settled UNSETTLED.
// Dropping NOT NULL leaves every stored row valid, so the table is changed in place.
int addAwaitedEntries(sqlite3* db) {
    static constexpr const char* kTrigger = R"sql(
DROP TRIGGER signals_are_kept_as_given;
CREATE TRIGGER signals_are_kept_as_given BEFORE UPDATE ON signals
WHEN OLD.entry IS NOT NULL OR NEW.entry IS NULL OR NEW.expiry IS NULL OR NEW.entered IS NULL
    OR NEW.id IS NOT OLD.id OR NEW.instrument IS NOT OLD.instrument OR NEW.time IS NOT OLD.time
    OR NEW.direction IS NOT OLD.direction OR NEW.entry_delay IS NOT OLD.entry_delay
    OR NEW.source IS NOT OLD.source OR EXISTS (SELECT 1 FROM outcomes WHERE signal = OLD.id)
BEGIN SELECT RAISE(ABORT, 'a history never changes a signal'); END;
)sql";
    if (const int code = sqlite3_exec(db, kTrigger, nullptr, nullptr, nullptr); code != SQLITE_OK)
        return code;
    return rewriteSignalsTable(db, "replace(replace(sql, 'entry REAL NOT NULL', 'entry REAL'), "
                                   "'expiry INTEGER NOT NULL', 'expiry INTEGER')");
}

using SchemaStep = int (*)(sqlite3*);
constexpr std::array<SchemaStep, kHistorySchemaVersion> kSchemaSteps{
    &addSignalsAndOutcomes, &addSourcesAndBars, &addEntryDelay,
    &addRecordKind,         &addFixSource,      &addAwaitedEntries};

// The first version whose signals carry their source, and which keeps bars.
constexpr std::int64_t kSourcesAndBarsVersion = 2;
// The first version whose signals carry their entry delay.
constexpr std::int64_t kEntryDelayVersion = 3;
// The first version that names its kind of record, and keeps when each trade entered.
constexpr std::int64_t kRecordKindVersion = 4;

// Codes that say the file itself is not a usable history (as against the place it is in:
// permissions, space, locks).
bool aboutTheFile(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

std::string describe(sqlite3* db, int code) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (const int system = db ? sqlite3_system_errno(db) : 0; system != 0 && !aboutTheFile(code))
        text += std::string(" (") + std::strerror(system) + ")";
    return text;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        m_code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return m_code == SQLITE_OK ? sqlite3_step(m_statement) : m_code; }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code;
};

std::string_view text(sqlite3_stmt* row, int column) {
    const auto* bytes = sqlite3_column_text(row, column);
    return bytes ? std::string_view(reinterpret_cast<const char*>(bytes),
                                    static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
                 : std::string_view();
}

struct FileState {
    int code = SQLITE_OK;
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0; // tables, indexes, triggers, views
};

FileState probe(sqlite3* db) {
    FileState state;
    Statement query(db, "SELECT (SELECT application_id FROM pragma_application_id), "
                        "(SELECT user_version FROM pragma_user_version), "
                        "(SELECT count(*) FROM sqlite_schema)");
    state.code = query.step();
    if (state.code != SQLITE_ROW) return state;
    state.code = SQLITE_OK;
    state.applicationId = sqlite3_column_int64(query.get(), 0);
    state.version = sqlite3_column_int64(query.get(), 1);
    state.objects = sqlite3_column_int64(query.get(), 2);
    return state;
}

int execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

struct Failure {
    int code = SQLITE_OK;
    std::string message;
};

// WAL: a commit appends to the log, so a crash at any moment leaves every committed
// transaction and none of a half-written one. FULL syncs the log at each commit, so a
// committed signal also survives a power cut.
Failure useWriteAheadLog(sqlite3* db) {
    Statement journal(db, "PRAGMA journal_mode = WAL");
    const int code = journal.step();
    if (code != SQLITE_ROW) return {code, describe(db, code)};
    if (text(journal.get(), 0) != "wal") return {SQLITE_ERROR, "the journal stays in another mode"};
    for (const char* setting : {"PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"})
        if (const int set = execute(db, setting); set != SQLITE_OK) return {set, describe(db, set)};
    return {};
}

Failure migrate(sqlite3* db, std::int64_t from) {
    for (std::int64_t version = from + 1; version <= kHistorySchemaVersion; ++version) {
        int code = execute(db, "BEGIN IMMEDIATE");
        if (code == SQLITE_OK) code = kSchemaSteps[static_cast<std::size_t>(version - 1)](db);
        if (code == SQLITE_OK)
            code = execute(db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
        if (code == SQLITE_OK) code = execute(db, "COMMIT");
        if (code != SQLITE_OK) {
            Failure failure{code, describe(db, code)};
            if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
            return failure;
        }
    }
    return {};
}

std::optional<Outcome> outcomeNamed(std::string_view name) {
    for (Outcome o : {Outcome::Win, Outcome::Loss, Outcome::Tie, Outcome::Unsettled})
        if (outcomeName(o) == name) return o;
    return std::nullopt;
}

bool isTime(std::int64_t t) {
    return t >= kEarliestTime && t < kLatestTime && t % kBarSeconds == 0;
}

bool isPrice(double p) {
    return std::isfinite(p) && p > 0;
}

// One row of the signals joined with their outcomes, checked: the file is outside input.
// Empty `problem` when the row is a trade.
Trade tradeOf(sqlite3_stmt* row, std::string& problem) {
    Trade t;
    const std::int64_t id = sqlite3_column_int64(row, 0);
    const std::string_view key = text(row, 1);
    const std::string_view direction = text(row, 3);
    const bool settled = sqlite3_column_type(row, 6) != SQLITE_NULL;
    const std::optional<Outcome> outcome =
        settled ? outcomeNamed(text(row, 6)) : std::optional(Outcome::Open);
    const auto found = feed::findInstrument(key);
    const std::size_t instrument = found ? found->index() : kInstrumentCount;

    t.id = static_cast<std::uint64_t>(id);
    t.instrument = instrument;
    t.time = sqlite3_column_int64(row, 2);
    t.direction = direction == "PUT" ? Signal::Put : Signal::Call;
    t.entry = sqlite3_column_double(row, 4);
    t.expiry = sqlite3_column_int64(row, 5);
    t.outcome = outcome.value_or(Outcome::Open);
    t.exit = sqlite3_column_type(row, 7) == SQLITE_NULL ? 0 : sqlite3_column_double(row, 7);
    t.entryDelay = sqlite3_column_int64(row, 8);
    t.source = text(row, 9);
    t.entered = sqlite3_column_int64(row, 10);
    const bool knownSource =
        sqlite3_column_type(row, 9) == SQLITE_NULL || sourceKindNamed(t.source).has_value();

    // A signal whose trade had not entered: no entry, expiry or entry time, and either open
    // (waiting) or settled unsettled.
    const bool awaited = sqlite3_column_type(row, 4) == SQLITE_NULL;
    const bool needsExit = settled && t.outcome != Outcome::Unsettled;
    if (id <= 0)
        problem = "an id below 1";
    else if (instrument == kInstrumentCount)
        problem = "unknown instrument '" + std::string(key) + "'";
    else if (direction != "CALL" && direction != "PUT")
        problem = "direction '" + std::string(direction) + "'";
    // A trade that entered at a tick counts its expiry from that tick's second.
    else if (awaited && (sqlite3_column_type(row, 5) != SQLITE_NULL ||
                         sqlite3_column_type(row, 10) != SQLITE_NULL || needsExit))
        problem = "an entry time, expiry or exit without an entry price";
    else if (awaited && !isTime(t.time))
        problem = "times out of order or off the minute";
    else if (!awaited && (!isTime(t.time) || t.expiry <= t.time || t.expiry >= kLatestTime))
        problem = "times out of order or off the minute";
    else if (t.entryDelay < 0 || t.entryDelay > kMaxEntryDelaySeconds)
        problem = "entry delay out of range";
    else if (!awaited && !isPrice(t.entry))
        problem = "entry price not above 0";
    else if (!outcome)
        problem = "outcome '" + std::string(text(row, 6)) + "'";
    else if (needsExit != (sqlite3_column_type(row, 7) != SQLITE_NULL) ||
             (needsExit &&
              (!isPrice(t.exit) || outcomeOf(t.direction, t.entry, t.exit) != t.outcome)))
        problem =
            "outcome " + std::string(outcomeName(t.outcome)) + " does not follow from its prices";
    else if (!knownSource)
        problem = "source '" + t.source + "'";
    else if (t.entered != 0 && (t.entered < t.time || t.entered >= t.expiry))
        problem = "entry time out of order";
    if (!problem.empty()) problem = "signal " + std::to_string(id) + ": " + problem;
    return t;
}

// Reads every trade by id from a file at schema `version` (1 or later); an SQLite code, with
// `problem` set for a row that is no trade. Each column is read only from the versions that
// have it, so that an older file is read as it is, before any step changes it.
int readTrades(sqlite3* db, std::int64_t version, std::vector<Trade>& trades,
               std::string& problem) {
    const std::string sql = std::string("SELECT s.id, s.instrument, s.time, s.direction, "
                                        "s.entry, s.expiry, o.outcome, o.exit, ") +
                            (version >= kEntryDelayVersion ? "s.entry_delay" : "0") + ", " +
                            (version >= kSourcesAndBarsVersion ? "s.source" : "NULL") + ", " +
                            (version >= kRecordKindVersion ? "s.entered" : "NULL") +
                            " FROM signals AS s LEFT JOIN outcomes AS o ON o.signal = s.id "
                            "ORDER BY s.id";
    Statement query(db, sql.c_str());
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
        trades.push_back(tradeOf(query.get(), problem));
        if (!problem.empty()) return SQLITE_CORRUPT;
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

// Reads every kept bar, by time and then instrument, from a file at `version`; an SQLite
// code, with `problem` set for a row that is no bar.
int readBars(sqlite3* db, std::int64_t version, std::vector<BarEvent>& bars, std::string& problem) {
    if (version < kSourcesAndBarsVersion) return SQLITE_OK;
    Statement query(db, "SELECT instrument, time, open, high, low, close FROM bars");
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
        sqlite3_stmt* row = query.get();
        const std::string_view key = text(row, 0);
        const auto found = feed::findInstrument(key);
        const Bar bar{sqlite3_column_int64(row, 1), sqlite3_column_double(row, 2),
                      sqlite3_column_double(row, 3), sqlite3_column_double(row, 4),
                      sqlite3_column_double(row, 5)};
        if (!found)
            problem = "unknown instrument '" + std::string(key) + "'";
        else if (!isTime(bar.time))
            problem = "a time out of range or off the minute";
        else if (const std::string_view why = barProblem(bar); !why.empty())
            problem = why;
        if (!problem.empty()) {
            problem = "bar " + std::string(key) + " " + std::to_string(bar.time) + ": " + problem;
            return SQLITE_CORRUPT;
        }
        bars.push_back({found->index(), bar});
    }
    std::sort(bars.begin(), bars.end(), [](const BarEvent& a, const BarEvent& b) {
        return a.bar.time != b.bar.time ? a.bar.time < b.bar.time : a.instrument < b.instrument;
    });
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

// The kind of record a file at `version` holds: its row, or else what its signals' sources
// say. An SQLite code, with `problem` set for a row that names no kind.
int readKind(sqlite3* db, std::int64_t version, const std::vector<Trade>& trades,
             std::optional<RecordKind>& kind, std::vector<RecordKind>& bySignals,
             std::string& problem) {
    for (const Trade& t : trades)
        if (const auto source = sourceKindNamed(t.source)) {
            const RecordKind k = sourceKind(*source).record;
            if (std::find(bySignals.begin(), bySignals.end(), k) == bySignals.end())
                bySignals.push_back(k);
        }
    if (version < kRecordKindVersion) return SQLITE_OK;
    Statement query(db, "SELECT kind FROM record WHERE id = 1");
    const int code = query.step();
    if (code == SQLITE_DONE) return SQLITE_OK;
    if (code != SQLITE_ROW) return code;
    kind = recordKindNamed(text(query.get(), 0));
    if (!kind) {
        problem = "kind of record '" + std::string(text(query.get(), 0)) + "'";
        return SQLITE_CORRUPT;
    }
    return SQLITE_OK;
}

struct Check {
    int code = SQLITE_OK;  // other than OK: the check could not run (not the file's fault)
    std::string problem;   // what is damaged; empty when nothing
    bool cutShort = false; // the time ran out before the end
};

// SQLite's own checks of a file: quick_check (every page and record well-formed, in order)
// and foreign_key_check (every outcome has its signal), for at most `limit`.
Check checkFile(sqlite3* db, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Called every few thousand steps of the check; a true return interrupts it.
    sqlite3_progress_handler(
        db, kHistoryCheckSteps,
        [](void* until) {
            return std::chrono::steady_clock::now() >
                           *static_cast<std::chrono::steady_clock::time_point*>(until)
                       ? 1
                       : 0;
        },
        &deadline);
    Check check;
    const auto finish = [&](int code) {
        if ((code & 0xff) == SQLITE_INTERRUPT)
            check.cutShort = true;
        else if (aboutTheFile(code))
            check.problem = describe(db, code);
        else if (code != SQLITE_DONE && code != SQLITE_ROW && code != SQLITE_OK)
            check.code = code;
    };
    {
        Statement quick(db, "PRAGMA quick_check(1)");
        const int code = quick.step();
        if (code == SQLITE_ROW && text(quick.get(), 0) != "ok") {
            // Its report may run over lines; the service's reports are one line each.
            std::string found(text(quick.get(), 0));
            if (const std::string_view head = "*** in database main ***\n"; found.starts_with(head))
                found.erase(0, head.size());
            std::replace(found.begin(), found.end(), '\n', ' ');
            check.problem = "quick_check: " + found;
        }
        finish(code);
    }
    if (check.problem.empty() && !check.cutShort && check.code == SQLITE_OK) {
        Statement keys(db, "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check");
        const int code = keys.step();
        if (code == SQLITE_ROW) {
            const std::string table(text(keys.get(), 0));
            const std::string row = std::to_string(sqlite3_column_int64(keys.get(), 1));
            check.problem = table == "outcomes"
                                ? "an outcome of signal " + row + ", which it does not hold"
                                : "row " + row + " of " + table + " names a row of " +
                                      std::string(text(keys.get(), 2)) + " it does not hold";
        }
        finish(code);
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    return check;
}

// Why SQLite could not make its side files beside the file (FILE-wal, FILE-shm) or write the
// file itself; empty when it could, or when there is no file yet.
std::string whyNotWritable(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    if (::access(path.c_str(), W_OK) != 0) return "the file is read-only";
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) != 0)
        return "its folder " + folder + " is read-only, so SQLite cannot keep its log there";
    return {};
}

// Why SQLite could not open `path`: for a file that is not there, what keeps it from being
// made (SQLite's own reason names a file it looked for, "No such file or directory").
std::string whyNotOpened(const std::string& path, sqlite3* db, int code) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        std::string folder = std::filesystem::path(path).parent_path().string();
        if (folder.empty()) folder = ".";
        if (!std::filesystem::is_directory(folder, ignored))
            return "its folder " + folder + " does not exist";
        if (::access(folder.c_str(), W_OK) != 0)
            return "its folder " + folder + " is read-only, so the file cannot be made there (" +
                   std::strerror(errno) + ")";
    }
    return describe(db, code);
}

// An SQLite URI that reads `path` as it stands: no locks, no log, nothing made beside it.
std::string immutableUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://localhost";
    for (const char c : std::filesystem::absolute(path).string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '?' || c == '#') {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

} // namespace

History::History(sqlite3* db, std::string path, Report report)
    : m_db(db), m_path(std::move(path)), m_report(std::move(report)) {}

History::~History() {
    if (m_inBatch) execute(m_db, "ROLLBACK");
    sqlite3_finalize(m_insertSignal);
    sqlite3_finalize(m_fillEntry);
    sqlite3_finalize(m_insertOutcome);
    sqlite3_finalize(m_insertBar);
    sqlite3_finalize(m_pruneBars);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<History> History::open(const std::string& path, Access access, Report report,
                                       std::string& error, std::chrono::milliseconds checkLimit,
                                       std::optional<RecordKind> writer) {
    const bool write = access == Access::Write;
    const std::string name = "history " + path;
    const auto unusable = [&](const std::string& why) {
        error = name + ": " + why + "; the file is left as it is";
        return nullptr;
    };
    const auto damaged = [&](const std::string& why) { return unusable("damaged (" + why + ")"); };

    // Where SQLite could not make its log and shared-memory files, a file without a log is
    // read as it stands: opened the usual way, SQLite would make both files (with the
    // file's own mode, read-only too) and leave them behind, and a later writable start
    // would fail on them. With a log there, it must be read: SQLite uses the files that are
    // there.
    std::string notWritable = whyNotWritable(path);
    const bool asItStands = (!notWritable.empty() || access == Access::ReadStopped) &&
                            std::filesystem::exists(std::filesystem::path(path)) &&
                            !std::filesystem::exists(std::filesystem::path(path + "-wal"));
    sqlite3* db = nullptr;
    const int opened = asItStands
                           ? sqlite3_open_v2(immutableUri(path).c_str(), &db,
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                           : sqlite3_open_v2(path.c_str(), &db,
                                             write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                   : SQLITE_OPEN_READONLY,
                                             nullptr);
    std::unique_ptr<History> history(new History(db, path, std::move(report)));
    // From here on, a problem with the place (not the file) leaves a history that keeps
    // nothing new, after one report.
    const auto memoryOnly = [&](const std::string& why) {
        if (!write) {
            error = name + ": " + why;
            return std::unique_ptr<History>();
        }
        if (history->m_report)
            history->m_report(name + ": " + why +
                              "; serving from memory, new signals are not kept");
        return std::move(history);
    };
    if (opened != SQLITE_OK) return memoryOnly("cannot open: " + whyNotOpened(path, db, opened));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kHistoryBusyMilliseconds);

    const FileState state = probe(db);
    if (aboutTheFile(state.code))
        return unusable("not a history database (" + describe(db, state.code) + ")");
    if (state.code != SQLITE_OK) {
        // Reading a write-ahead logged file takes a shared-memory file beside it.
        const bool folder = (state.code & 0xff) == SQLITE_READONLY;
        return memoryOnly("cannot read: " + describe(db, state.code) +
                          (folder ? " (it needs to create " + path + "-shm beside it)" : ""));
    }
    const bool blank = state.version == 0 && state.objects == 0 &&
                       (state.applicationId == 0 || state.applicationId == kHistoryApplicationId);
    if (!blank && (state.applicationId != kHistoryApplicationId || state.version <= 0))
        return unusable("not a history database (an SQLite database of something else)");
    if (state.version > kHistorySchemaVersion)
        return unusable("written by a newer zentravo-service (history schema " +
                        std::to_string(state.version) + ", this one reads up to " +
                        std::to_string(kHistorySchemaVersion) + ")");

    // An older file is read as it is (Read leaves it so), and brought up to date only
    // after its rows have been read and found sound.
    const std::int64_t version = state.version;

    // The whole file is checked before anything is read or written, so that a damaged one
    // is refused before it serves a single trade, and left as it was.
    const Check check = checkFile(db, checkLimit);
    if (!check.problem.empty()) return damaged(check.problem);
    if (check.code != SQLITE_OK) return memoryOnly("cannot read: " + describe(db, check.code));
    if (check.cutShort && history->m_report)
        history->m_report(name + ": checked for " + std::to_string(checkLimit.count() / 1000) +
                          " s, not to its end (a large file); the rows it keeps are checked as "
                          "they are read");

    // Trades and bars are read and checked before anything is written, so that a file that
    // turns out not to be a history is left as it was. False: the file must not be used.
    std::string cannotRead;
    const auto readKept = [&] {
        std::string problem;
        int code = readTrades(db, version, history->m_kept, problem);
        if (code == SQLITE_OK) code = readBars(db, version, history->m_keptBars, problem);
        if (code == SQLITE_OK)
            code = readKind(db, version, history->m_kept, history->m_kind, history->m_kindsSeen,
                            problem);
        if (!problem.empty() || aboutTheFile(code)) {
            damaged(problem.empty() ? describe(db, code) : problem);
            return false;
        }
        if (code != SQLITE_OK) {
            history->m_kept.clear();
            history->m_keptBars.clear();
            cannotRead = "cannot read: " + describe(db, code);
        }
        for (const BarEvent& e : history->m_keptBars)
            ++history->m_barCount[e.instrument];
        return true;
    };
    if (version > 0 && !readKept()) return nullptr;
    if (!cannotRead.empty()) return memoryOnly(cannotRead);
    if (!history->m_kind && history->m_kindsSeen.size() == 1)
        history->m_kind = history->m_kindsSeen.front();
    if (!write) return history;

    // A record of one kind of source never takes signals of another: its hit rate and its
    // label would tell of neither.
    if (writer) {
        const auto use = [&](RecordKind asked) {
            return ", and this start gives " + std::string(recordKindText(asked)) +
                   ": give it a new history file (--history), or start the source the file "
                   "holds; the file is left as it is";
        };
        if (history->m_kindsSeen.size() > 1) {
            std::string kinds;
            for (const RecordKind k : history->m_kindsSeen)
                kinds += (kinds.empty() ? "" : " and ") + std::string(recordKindText(k));
            error =
                name + ": holds signals of " + kinds + ", a record of mixed sources" + use(*writer);
            return nullptr;
        }
        if (history->m_kind && *history->m_kind != *writer) {
            error = name + ": holds a record of " + std::string(recordKindText(*history->m_kind)) +
                    use(*writer);
            return nullptr;
        }
        history->m_kind = *writer;
    }

    std::string cannotWrite;
    if (asItStands || sqlite3_db_readonly(db, "main") == 1) {
        cannotWrite = notWritable.empty() ? "the file is read-only" : notWritable;
    } else if (const Failure wal = useWriteAheadLog(db); wal.code != SQLITE_OK) {
        cannotWrite = "cannot switch to write-ahead logging: " + wal.message;
    } else if (const Failure migrated = migrate(db, version); migrated.code != SQLITE_OK) {
        if (aboutTheFile(migrated.code))
            return unusable("cannot be brought up to date (" + migrated.message + ")");
        cannotWrite = "cannot be brought up to date: " + migrated.message;
    }
    if (!cannotWrite.empty()) {
        const std::size_t kept = history->m_kept.size();
        return memoryOnly(cannotWrite + " (" + std::to_string(kept) +
                          (kept == 1 ? " signal" : " signals") + " restored from it)");
    }
    if (!history->prepareWrites())
        return memoryOnly("cannot write: " + describe(db, sqlite3_errcode(db)));
    if (history->m_kind) {
        Statement insert(db, "INSERT OR IGNORE INTO record (id, kind) VALUES (1, ?)");
        const std::string_view kind = recordKindName(*history->m_kind);
        sqlite3_bind_text(insert.get(), 1, kind.data(), static_cast<int>(kind.size()),
                          SQLITE_STATIC);
        if (const int code = insert.step(); code != SQLITE_DONE) {
            history->m_writing = false;
            return memoryOnly("cannot write: " + describe(db, code));
        }
    }
    return history;
}

bool History::prepareWrites() {
    const auto prepare = [this](const char* sql, sqlite3_stmt** statement) {
        return sqlite3_prepare_v2(m_db, sql, -1, statement, nullptr) == SQLITE_OK;
    };
    if (!prepare("INSERT INTO signals (id, instrument, time, direction, entry, expiry, "
                 "entry_delay, source, entered) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 &m_insertSignal) ||
        !prepare("UPDATE signals SET entry = ?2, expiry = ?3, entered = ?4 "
                 "WHERE id = ?1 AND entry IS NULL",
                 &m_fillEntry) ||
        !prepare("INSERT INTO outcomes (signal, outcome, exit) VALUES (?, ?, ?)",
                 &m_insertOutcome) ||
        !prepare("INSERT INTO bars (instrument, time, open, high, low, close) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 &m_insertBar) ||
        // Keeps the newest ?2 bars of the instrument.
        !prepare("DELETE FROM bars WHERE instrument = ?1 AND time < (SELECT time FROM bars "
                 "WHERE instrument = ?1 ORDER BY time DESC LIMIT 1 OFFSET ?2 - 1)",
                 &m_pruneBars))
        return false;
    m_writing = true;
    return true;
}

void History::signalAwaited(const Trade& trade) {
    signalGiven(trade);
}

void History::signalGiven(const Trade& trade) {
    if (!m_writing) return;
    if (trade.entry != 0) {
        // A signal kept while it waited for its entry.
        sqlite3_bind_int64(m_fillEntry, 1, static_cast<sqlite3_int64>(trade.id));
        sqlite3_bind_double(m_fillEntry, 2, trade.entry);
        sqlite3_bind_int64(m_fillEntry, 3, trade.expiry);
        sqlite3_bind_int64(m_fillEntry, 4, trade.entered);
        write(m_fillEntry);
        if (!m_writing || sqlite3_changes(m_db) > 0) return;
    }
    const std::string_view key = feed::kInstruments[trade.instrument].key;
    const std::string_view direction = directionName(trade.direction);
    sqlite3_bind_int64(m_insertSignal, 1, static_cast<sqlite3_int64>(trade.id));
    sqlite3_bind_text(m_insertSignal, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m_insertSignal, 3, trade.time);
    sqlite3_bind_text(m_insertSignal, 4, direction.data(), static_cast<int>(direction.size()),
                      SQLITE_STATIC);
    if (trade.entry == 0) {
        sqlite3_bind_null(m_insertSignal, 5);
        sqlite3_bind_null(m_insertSignal, 6);
    } else {
        sqlite3_bind_double(m_insertSignal, 5, trade.entry);
        sqlite3_bind_int64(m_insertSignal, 6, trade.expiry);
    }
    sqlite3_bind_int64(m_insertSignal, 7, trade.entryDelay);
    if (trade.source.empty())
        sqlite3_bind_null(m_insertSignal, 8);
    else
        sqlite3_bind_text(m_insertSignal, 8, trade.source.data(),
                          static_cast<int>(trade.source.size()), SQLITE_STATIC);
    if (trade.entered == 0)
        sqlite3_bind_null(m_insertSignal, 9);
    else
        sqlite3_bind_int64(m_insertSignal, 9, trade.entered);
    write(m_insertSignal);
}

void History::outcomeKnown(const Trade& trade) {
    if (!m_writing) return;
    const std::string_view outcome = outcomeName(trade.outcome);
    sqlite3_bind_int64(m_insertOutcome, 1, static_cast<sqlite3_int64>(trade.id));
    sqlite3_bind_text(m_insertOutcome, 2, outcome.data(), static_cast<int>(outcome.size()),
                      SQLITE_STATIC);
    if (trade.outcome == Outcome::Unsettled)
        sqlite3_bind_null(m_insertOutcome, 3);
    else
        sqlite3_bind_double(m_insertOutcome, 3, trade.exit);
    write(m_insertOutcome);
}

void History::barClosed(const BarEvent& event) {
    if (!m_writing) return;
    const std::string_view key = feed::kInstruments[event.instrument].key;
    const Bar& bar = event.bar;
    sqlite3_bind_text(m_insertBar, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m_insertBar, 2, bar.time);
    sqlite3_bind_double(m_insertBar, 3, bar.open);
    sqlite3_bind_double(m_insertBar, 4, bar.high);
    sqlite3_bind_double(m_insertBar, 5, bar.low);
    sqlite3_bind_double(m_insertBar, 6, bar.close);
    write(m_insertBar);
    std::size_t& count = m_barCount[event.instrument];
    if (!m_writing || ++count < kKeptBars + kBarPruneStep) return;
    sqlite3_bind_text(m_pruneBars, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m_pruneBars, 2, static_cast<sqlite3_int64>(kKeptBars));
    write(m_pruneBars);
    count = kKeptBars;
}

void History::write(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (code != SQLITE_DONE) stopWriting(describe(m_db, code));
}

void History::batchBegins() {
    if (!m_writing || m_inBatch) return;
    if (const int code = execute(m_db, "BEGIN IMMEDIATE"); code != SQLITE_OK)
        stopWriting(describe(m_db, code));
    else
        m_inBatch = true;
}

void History::batchEnds() {
    if (!m_inBatch) return;
    m_inBatch = false;
    if (const int code = execute(m_db, "COMMIT"); code != SQLITE_OK)
        stopWriting(describe(m_db, code));
}

void History::stopWriting(const std::string& what) {
    // Stopping at the first failure keeps the file a complete record of the run up to
    // that point, which a restart goes on from.
    if (!sqlite3_get_autocommit(m_db)) execute(m_db, "ROLLBACK");
    m_inBatch = false;
    m_writing = false;
    if (m_report)
        m_report("history " + m_path + ": cannot write: " + what +
                 "; serving from memory, new signals are not kept until a restart");
}

} // namespace zentravo::service
