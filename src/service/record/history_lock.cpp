#include "record/history_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace zentravo::service {
namespace {

// rw-r--r-- before the umask, as SQLite makes its files.
constexpr mode_t kNewFileMode = 0644;

} // namespace

HistoryLock::HistoryLock(HistoryLock&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

HistoryLock& HistoryLock::operator=(HistoryLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

HistoryLock::~HistoryLock() {
    if (m_fd >= 0) ::close(m_fd);
}

HistoryLock::Result HistoryLock::take(const std::string& path, Mode mode, HistoryLock& lock,
                                      std::chrono::milliseconds wait) {
    // flock needs no write permission: a read-only file is locked like any other.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && mode == Mode::Write)
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return Result::NoFile;
    const int operation = (mode == Mode::Write ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        // A reader's lock goes soon; a writer's stays while it runs.
        if (errno != EWOULDBLOCK || mode == Mode::Read || historyWriter(path) ||
            std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            return Result::InUse;
        }
        std::this_thread::sleep_for(kHistoryLockPoll);
    }
    // A reader of a stopped file that had a log holds the log's index briefly; a service holds
    // it while it runs, also on a file since replaced under it.
    while (mode == Mode::Write && journalUser(path)) {
        if (std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            return Result::InUse;
        }
        std::this_thread::sleep_for(kHistoryLockPoll);
    }
    lock = HistoryLock();
    lock.m_fd = fd;
    return Result::Taken;
}

std::optional<pid_t> journalUser(const std::string& path) {
    const int fd = ::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Asks only; takes nothing. SQLite's connections hold read or write locks on bytes of it.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
    ::close(fd);
    if (!asked || probe.l_type == F_UNLCK) return std::nullopt;
    return probe.l_pid;
}

std::optional<pid_t> historyWriter(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1310724 0 EOF"
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        if (!(fields >> number >> kind >> advisory >> access >> pid >> where)) continue;
        if (kind != "FLOCK" || access != "WRITE" || pid <= 0) continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (inode == file.st_ino && major == ::major(file.st_dev) && minor == ::minor(file.st_dev))
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

} // namespace zentravo::service
