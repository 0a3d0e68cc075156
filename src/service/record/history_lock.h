#pragma once
// Who may use a history file: one writing service at a time, and readers while none writes
// or beside it. An OS lock (flock) on the file itself, held for as long as the file is used:
// the kernel drops it when the process ends, however it ends, so a killed service leaves no
// stale lock, and two services starting at once cannot both take it. A lock on the file does
// not follow its name: a file copied over a running service's is another file, unlocked, while
// SQLite finds the log beside it (FILE-wal) by name and would mix the two. So a writer also
// takes the file as in use while another process holds SQLite's own locks on that log's index
// (FILE-shm), which go by name.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zentravo::service {

// How long a start waits for a `history` command that reads the file to finish.
inline constexpr std::chrono::milliseconds kHistoryLockWait{5000};
inline constexpr std::chrono::milliseconds kHistoryLockPoll{20};

class HistoryLock {
public:
    enum class Mode {
        Write, // exclusive: the one service that writes the file
        Read,  // shared: readers of a file no service writes
    };
    enum class Result {
        Taken,
        InUse,  // another process holds it: a writer (or, for Write, a reader past the wait)
        NoFile, // nothing to lock: a file a Read cannot find, or one a Write cannot make
    };

    HistoryLock() = default;
    HistoryLock(HistoryLock&& other) noexcept;
    HistoryLock& operator=(HistoryLock&& other) noexcept;
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;
    // Closes the descriptor, which ends the lock: only after every other use of the file in
    // this process has ended (closing a descriptor of a file drops the process's fcntl locks on
    // it, which SQLite's own connection holds).
    ~HistoryLock();

    // Write makes a missing file (empty, which SQLite takes as a new database), and waits up
    // to `wait` for readers to finish, not for a writer; Read never waits. Write also finds
    // the file in use while another process uses its log (journalUser()); call it before this
    // process opens the file, as it opens and closes FILE-shm.
    static Result take(const std::string& path, Mode mode, HistoryLock& lock,
                       std::chrono::milliseconds wait = kHistoryLockWait);

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The process that holds a write lock on `path`, as the kernel lists it (/proc/locks); none
// when it cannot tell.
std::optional<pid_t> historyWriter(const std::string& path);

// Another process that uses the log of the history at `path`: one holding a lock on FILE-shm,
// where SQLite locks a write-ahead log's index while a connection has it open; none when no
// other process does (or there is no FILE-shm).
std::optional<pid_t> journalUser(const std::string& path);

} // namespace zentravo::service
