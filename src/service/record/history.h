#pragma once
// The service's track record on disk: every signal the trade log gives and every outcome,
// in one SQLite file that outlives restarts and crashes, so that the log and its hit rate
// go on from the whole record; and the newest bars of each instrument, from which a restart
// rebuilds the indicators. Signals and outcomes are only ever added; the service writes
// what one batch of bars gives in one transaction. docs/HISTORY.md describes the file.

#include "market/source_kind.h"
#include "record/trade_log.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zentravo::service {

// The schema this build writes. A file from a newer one is left alone; an older one is
// brought up to date one step at a time.
inline constexpr int kHistorySchemaVersion = 6;
// SQLite's application id for a history: "ZTVH".
inline constexpr std::int32_t kHistoryApplicationId = 0x5A545648;
// How long a read or write waits for another connection's lock.
inline constexpr int kHistoryBusyMilliseconds = 5000;
// In the working folder, unless told otherwise.
inline constexpr std::string_view kDefaultHistoryFile = "zentravo-history.sqlite";
// The newest bars of each instrument a history keeps. The indicators forget where they
// started: rebuilt from about a thousand bars they hold the very values (bit for bit) of a
// run that never stopped (tests/service/signals/test_engine.cpp checks it), and this is twice that
// with room to spare. Older bars are removed kBarPruneStep at a time.
inline constexpr std::size_t kKeptBars = 2 * 24 * 60;
inline constexpr std::size_t kBarPruneStep = 60;
// How long the check of a file at start may take; a larger file is checked that far, and the
// reading of every signal that follows still finds a damaged row.
inline constexpr std::chrono::milliseconds kHistoryCheckLimit{10'000};

class History : public TradeStore {
public:
    // ReadStopped: Read of a file no process writes (its caller holds the shared lock), read
    // as it stands, so that nothing is made beside it, unless a log left by a run that did
    // not stop is there to be read.
    enum class Access { Write, Read, ReadStopped };
    using Report = std::function<void(const std::string&)>;

    // Opens the history at `path`, checks it (SQLite's quick_check and foreign_key_check, for
    // at most `checkLimit`) and reads every trade and bar it keeps. Write creates a missing
    // file and brings an older schema up to date. Null, with one line in `error`, for a
    // file that must not be used: not a history, from a newer schema, damaged, or (Read)
    // missing or unreadable; such a file is never written. A place the service cannot
    // write to (a read-only file or folder, a full disk) is no reason to stop serving:
    // the history says so once through `report` and keeps nothing new. A file or folder
    // that cannot be written is read as it stands, without the side files SQLite otherwise
    // makes, so nothing is left behind that a later writable run would trip over.
    // `writer` (Write): the kind of record the starting source makes. A file that holds
    // another kind, or several, is refused (null, `error` says what to do) and left as it
    // is; a file that holds none yet is marked with it.
    static std::unique_ptr<History> open(const std::string& path, Access access, Report report,
                                         std::string& error,
                                         std::chrono::milliseconds checkLimit = kHistoryCheckLimit,
                                         std::optional<RecordKind> writer = std::nullopt);
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // The trades read at open, by id, each with its outcome (Open until one was written).
    const std::vector<Trade>& kept() const { return m_kept; }
    std::vector<Trade> takeKept() { return std::move(m_kept); }
    // The bars read at open, by time and then instrument: at most kKeptBars + kBarPruneStep
    // of each instrument, the newest.
    const std::vector<BarEvent>& keptBars() const { return m_keptBars; }
    std::vector<BarEvent> takeKeptBars() { return std::move(m_keptBars); }

    // The kind of record the file holds: its own mark, or its signals' one kind; none for a
    // file that tells none (new, or only signals older than their sources).
    std::optional<RecordKind> recordKind() const { return m_kind; }

    // False once a write has failed, or when the file cannot be written at all. Safe from
    // any thread (the admin listener asks while signals are written).
    bool writing() const { return m_writing.load(std::memory_order_relaxed); }

    void signalAwaited(const Trade& trade) override;
    void signalGiven(const Trade& trade) override;
    void outcomeKnown(const Trade& trade) override;
    void barClosed(const BarEvent& event) override;
    void batchBegins() override;
    void batchEnds() override;

private:
    History(sqlite3* db, std::string path, Report report);
    bool prepareWrites();
    void write(sqlite3_stmt* statement);
    void stopWriting(const std::string& what);

    sqlite3* m_db;
    std::string m_path;
    Report m_report;
    std::vector<Trade> m_kept;
    std::vector<BarEvent> m_keptBars;
    std::optional<RecordKind> m_kind;
    std::vector<RecordKind> m_kindsSeen;                    // among the signals' sources
    std::array<std::size_t, kInstrumentCount> m_barCount{}; // in the file
    sqlite3_stmt* m_insertSignal = nullptr;
    sqlite3_stmt* m_fillEntry = nullptr;
    sqlite3_stmt* m_insertOutcome = nullptr;
    sqlite3_stmt* m_insertBar = nullptr;
    sqlite3_stmt* m_pruneBars = nullptr;
    std::atomic<bool> m_writing{false};
    bool m_inBatch = false;
};

} // namespace zentravo::service
