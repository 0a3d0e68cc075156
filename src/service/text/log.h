#pragma once
// The service's lines on standard error, each with its level: stamped with the UTC time to
// the millisecond when read as a file or a terminal, or with the journal's "<N>" priority
// when standard error is the journal (which stamps lines itself). Faults that can repeat
// without end (rejected ticks, the HTTP library's complaints) are summarised: the first few
// lines of a burst in full, then one count per interval, so a bad stream's log stays bounded.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zentravo::service {

enum class LogLevel { Info, Warn, Error };

// A burst of one kind of fault shows this many lines in full ...
inline constexpr int kFaultLinesInFull = 5;
// ... then one line per this interval counts the rest.
inline constexpr std::chrono::seconds kFaultSummaryInterval{60};

// "info", "warn", "error"
std::string_view levelName(LogLevel level);
// The journal's priority: 6 (info), 4 (warning), 3 (error).
int journalPriority(LogLevel level);

// "2024-01-02T14:05:00.123Z"
std::string formatLogTime(std::chrono::system_clock::time_point time);

class Log {
public:
    enum class Style {
        Stamped, // "2024-01-02T14:05:00.123Z warn zentravo-service: text"
        Journal, // "<4>text"
    };
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Writes to `fd` (not closed here). `wallClock` stamps the lines; the system clock
    // unless given.
    Log(int fd, Style style, WallClock wallClock = {});

    // The journal's style when `journalStream` (JOURNAL_STREAM's "device:inode", or null)
    // names the file `fd` is open on, as systemd sets it for a unit's standard error;
    // stamped lines otherwise, also when the variable was inherited by a program whose
    // standard error has been redirected elsewhere.
    static Style styleFor(int fd, const char* journalStream);

    // One line; control characters in `text` become spaces, so outside text quoted in it
    // cannot start a line of its own.
    void line(LogLevel level, std::string_view text);

    // A fault of `kind` ("skipped tick lines") that may repeat any number of times: shown
    // in full for the first kFaultLinesInFull of a burst, then counted, and the count
    // written once the interval has passed, here or by summarise().
    void fault(std::string_view kind, LogLevel level, std::string_view text,
               SteadyTime now = std::chrono::steady_clock::now());

    // Writes the counts whose interval has passed by `now`; `all` writes every count
    // (at the end of a run).
    void summarise(SteadyTime now = std::chrono::steady_clock::now(), bool all = false);

private:
    struct Burst {
        LogLevel level = LogLevel::Warn;
        int shown = 0;   // lines of this burst shown in full
        long hidden = 0; // counted since hiddenSince, not shown yet
        SteadyTime hiddenSince{};
        SteadyTime last{}; // the latest fault of the kind
    };
    // m_mutex held.
    void write(LogLevel level, std::string_view text);
    void summariseLocked(const std::string& kind, Burst& burst, SteadyTime now, bool all);

    int m_fd;
    Style m_style;
    WallClock m_wallClock;
    std::mutex m_mutex;
    std::map<std::string, Burst, std::less<>> m_bursts;
};

// The service's own log: standard error, in the style its environment asks for.
Log& serviceLog();

inline void logInfo(std::string_view text) {
    serviceLog().line(LogLevel::Info, text);
}
inline void logWarning(std::string_view text) {
    serviceLog().line(LogLevel::Warn, text);
}
inline void logError(std::string_view text) {
    serviceLog().line(LogLevel::Error, text);
}

} // namespace zentravo::service
