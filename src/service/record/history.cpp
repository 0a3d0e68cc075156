#include "record/history.h"

#include "instruments.h"
#include "sources/markets.h"
#include "text/utc_time.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstring>

namespace zentravo::service {
namespace {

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

// Each signal's entry delay: its trade entered at the first price known that many seconds
// after the signal. Signals kept before this step entered at their bar's close: 0.
int addEntryDelay(sqlite3* db) {
    return sqlite3_exec(db,
                        "ALTER TABLE signals ADD COLUMN entry_delay INTEGER NOT NULL DEFAULT 0 "
                        "CHECK (entry_delay >= 0)",
                        nullptr, nullptr, nullptr);
}

// The first version whose signals carry their entry delay.
constexpr std::int64_t kEntryDelayVersion = 2;

using SchemaStep = int (*)(sqlite3*);
constexpr std::array<SchemaStep, kHistorySchemaVersion> kSchemaSteps{&addSignalsAndOutcomes,
                                                                     &addEntryDelay};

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
    t.direction = direction == "PUT" ? Direction::Put : Direction::Call;
    t.entry = sqlite3_column_double(row, 4);
    t.expiry = sqlite3_column_int64(row, 5);
    t.outcome = outcome.value_or(Outcome::Open);
    t.exit = sqlite3_column_type(row, 7) == SQLITE_NULL ? 0 : sqlite3_column_double(row, 7);
    t.entryDelay = sqlite3_column_int64(row, 8);

    const bool needsExit = settled && t.outcome != Outcome::Unsettled;
    if (id <= 0)
        problem = "an id below 1";
    else if (instrument == kInstrumentCount)
        problem = "unknown instrument '" + std::string(key) + "'";
    else if (direction != "CALL" && direction != "PUT")
        problem = "direction '" + std::string(direction) + "'";
    // A trade that entered at a tick counts its expiry from that tick's second.
    else if (!isTime(t.time) || t.expiry <= t.time || t.expiry >= kLatestTime)
        problem = "times out of order or off the minute";
    else if (t.entryDelay < 0 || t.entryDelay > kMaxEntryDelaySeconds)
        problem = "entry delay out of range";
    else if (!isPrice(t.entry))
        problem = "entry price not above 0";
    else if (!outcome)
        problem = "outcome '" + std::string(text(row, 6)) + "'";
    else if (needsExit != (sqlite3_column_type(row, 7) != SQLITE_NULL) ||
             (needsExit &&
              (!isPrice(t.exit) || outcomeOf(t.direction, t.entry, t.exit) != t.outcome)))
        problem =
            "outcome " + std::string(outcomeName(t.outcome)) + " does not follow from its prices";
    if (!problem.empty()) problem = "signal " + std::to_string(id) + ": " + problem;
    return t;
}

// Reads every trade by id from a file at schema `version`; an SQLite code, with `problem`
// set for a row that is no trade. An older file is read as it is, before any step changes
// it, so that one that turns out not to be a history is left as it was.
int readTrades(sqlite3* db, std::int64_t version, std::vector<Trade>& trades,
               std::string& problem) {
    const std::string entryDelay = version >= kEntryDelayVersion ? "s.entry_delay" : "0";
    Statement query(db, ("SELECT s.id, s.instrument, s.time, s.direction, s.entry, s.expiry, "
                         "o.outcome, o.exit, " +
                         entryDelay +
                         " FROM signals AS s "
                         "LEFT JOIN outcomes AS o ON o.signal = s.id ORDER BY s.id")
                            .c_str());
    int code;
    while ((code = query.step()) == SQLITE_ROW) {
        trades.push_back(tradeOf(query.get(), problem));
        if (!problem.empty()) return SQLITE_CORRUPT;
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

} // namespace

History::History(sqlite3* db, std::string path, Report report)
    : m_db(db), m_path(std::move(path)), m_report(std::move(report)) {}

History::~History() {
    if (m_inBatch) execute(m_db, "ROLLBACK");
    sqlite3_finalize(m_insertSignal);
    sqlite3_finalize(m_insertOutcome);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<History> History::open(const std::string& path, Access access, Report report,
                                       std::string& error) {
    const bool write = access == Access::Write;
    const std::string name = "history " + path;
    const auto unusable = [&](const std::string& why) {
        error = name + ": " + why + "; the file is left as it is";
        return nullptr;
    };

    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &db,
        write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY, nullptr);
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
    if (opened != SQLITE_OK) return memoryOnly("cannot open: " + describe(db, opened));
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

    const std::int64_t version = state.version;
    // An older file is read as it is: reading never changes a file.

    // Trades are read and checked before anything is written, so that a file that turns
    // out not to be a history is left as it was. False: the file must not be used.
    std::string cannotRead;
    const auto readKept = [&] {
        std::string problem;
        const int code = readTrades(db, version, history->m_kept, problem);
        if (!problem.empty() || aboutTheFile(code)) {
            unusable(problem.empty() ? "damaged (" + describe(db, code) + ")" : problem);
            return false;
        }
        if (code != SQLITE_OK) {
            history->m_kept.clear();
            cannotRead = "cannot read: " + describe(db, code);
        }
        return true;
    };
    if (version > 0 && !readKept()) return nullptr;
    if (!cannotRead.empty()) return memoryOnly(cannotRead);
    if (!write) return history;

    std::string cannotWrite;
    if (sqlite3_db_readonly(db, "main") == 1) {
        cannotWrite = "the file is read-only";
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
    return history;
}

bool History::prepareWrites() {
    if (sqlite3_prepare_v2(m_db,
                           "INSERT INTO signals (id, instrument, time, direction, entry, expiry, "
                           "entry_delay) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &m_insertSignal, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_db, "INSERT INTO outcomes (signal, outcome, exit) VALUES (?, ?, ?)",
                           -1, &m_insertOutcome, nullptr) != SQLITE_OK)
        return false;
    m_writing = true;
    return true;
}

void History::signalGiven(const Trade& trade) {
    if (!m_writing) return;
    const std::string_view key = feed::kInstruments[trade.instrument].key;
    const std::string_view direction = directionName(trade.direction);
    sqlite3_bind_int64(m_insertSignal, 1, static_cast<sqlite3_int64>(trade.id));
    sqlite3_bind_text(m_insertSignal, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m_insertSignal, 3, trade.time);
    sqlite3_bind_text(m_insertSignal, 4, direction.data(), static_cast<int>(direction.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(m_insertSignal, 5, trade.entry);
    sqlite3_bind_int64(m_insertSignal, 6, trade.expiry);
    sqlite3_bind_int64(m_insertSignal, 7, trade.entryDelay);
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
