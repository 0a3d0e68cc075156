/*
 * Turns a level and a text into one finished line and writes it to a file descriptor. line()
 * writes at once, while fault() keeps a Burst for each kind, shows its first few lines and then
 * only counts. summariseLocked() turns a due count into a line, reached from the next fault of
 * that kind or from summarise(). line(), fault() and summarise() take m_mutex; write() and
 * summariseLocked() rely on it being held, so neither may call back into those three, which would
 * lock it twice.
 */
#include "text/log.h"

#include "text/parsing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace zentravo::service {
namespace {

// What a stamped line names its writer.
constexpr std::string_view kProgramName = "zentravo-service";

std::chrono::system_clock::time_point systemNow() {
    return std::chrono::system_clock::now();
}

} // namespace

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Warn:
        return "warn";
    case LogLevel::Error:
        return "error";
    }
    // Reached only by a value outside the enum, which is ranked as the gravest level.
    return "error";
}

int journalPriority(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return 6; // LOG_INFO
    case LogLevel::Warn:
        return 4; // LOG_WARNING
    case LogLevel::Error:
        return 3; // LOG_ERR
    }
    return 3;
}

std::string formatLogTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Floor division: a time before 1970 still gets milliseconds from 0 to 999.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // The remainder takes the sign of ms: -1 ms gives 0 s and -1, corrected below to second -1 and
    // 999, so 1969-12-31T23:59:59.999Z.
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80]; // room for any year the compiler can see, though it will be four digits
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

// An empty std::function would throw when the first stamped line calls it, hence the fallback.
Log::Log(int fd, Style style, WallClock wallClock)
    : m_fd(fd), m_style(style), m_wallClock(wallClock ? std::move(wallClock) : &systemNow) {}

Log::Style Log::styleFor(int fd, const char* journalStream) {
    if (!journalStream) return Style::Stamped;
    const std::string_view value(journalStream);
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return Style::Stamped;
    const auto device = parseNumber<unsigned long long>(value.substr(0, colon));
    const auto inode = parseNumber<unsigned long long>(value.substr(colon + 1));
    struct stat st {};
    // A half that is not wholly a number, or a failed fstat, falls back to stamped lines.
    if (!device || !inode || ::fstat(fd, &st) != 0) return Style::Stamped;
    return static_cast<unsigned long long>(st.st_dev) == *device &&
                   static_cast<unsigned long long>(st.st_ino) == *inode
               ? Style::Journal
               : Style::Stamped;
}

void Log::line(LogLevel level, std::string_view text) {
    std::lock_guard lock(m_mutex);
    write(level, text);
}

void Log::fault(std::string_view kind, LogLevel level, std::string_view text, SteadyTime now) {
    std::lock_guard lock(m_mutex);
    // The map's transparent comparator looks the view up as it is; a string is built only for a
    // kind's first fault.
    auto found = m_bursts.find(kind);
    if (found == m_bursts.end()) found = m_bursts.emplace(std::string(kind), Burst{}).first;
    Burst& burst = found->second;
    // Runs before this fault is counted, so an overdue count comes out ahead of the new line and
    // leaves hidden at 0 for the test below.
    summariseLocked(found->first, burst, now, false);
    // A whole interval without this fault: whatever comes now is a new burst, worth seeing.
    if (burst.hidden == 0 && now - burst.last >= kFaultSummaryInterval) burst.shown = 0;
    burst.last = now;
    burst.level = level;
    if (burst.shown < kFaultLinesInFull) {
        ++burst.shown;
        write(level, text);
        return;
    }
    // The interval runs from the first hidden fault, not the latest. With faults hidden at 10 s
    // and 40 s, one at 70 s first writes "2 more in the last 60 s"; only 30 s have passed since
    // the latest, so shown stays at its limit and the new fault starts the next count.
    if (burst.hidden++ == 0) burst.hiddenSince = now;
}

void Log::summarise(SteadyTime now, bool all) {
    std::lock_guard lock(m_mutex);
    for (auto& [kind, burst] : m_bursts)
        summariseLocked(kind, burst, now, all);
}

void Log::summariseLocked(const std::string& kind, Burst& burst, SteadyTime now, bool all) {
    if (burst.hidden == 0 || (!all && now - burst.hiddenSince < kFaultSummaryInterval)) return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - burst.hiddenSince).count();
    write(burst.level, kind + ": " + std::to_string(burst.hidden) + " more in the last " +
                           std::to_string(seconds) + " s, not shown one by one");
    burst.hidden = 0;
}

void Log::write(LogLevel level, std::string_view text) {
    // Line ends are cut first, or the loop below would turn them into trailing spaces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() + 64);
    if (m_style == Style::Journal) {
        out = "<" + std::to_string(journalPriority(level)) + ">";
    } else {
        out = formatLogTime(m_wallClock());
        out += ' ';
        out += levelName(level);
        out += ' ';
        out += kProgramName;
        out += ": ";
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into spaces.
    for (const char c : text)
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    out.push_back('\n');
    // One write per line, so lines of other processes sharing the stream do not cut into it.
    std::string_view rest(out);
    while (!rest.empty()) {
        const ssize_t n = ::write(m_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere to report that the report failed
        // A write may take only part of the line; the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

Log& serviceLog() {
    // Built on the first call, so the style is settled then and a later change of JOURNAL_STREAM
    // has no effect.
    static Log log(STDERR_FILENO, Log::styleFor(STDERR_FILENO, std::getenv("JOURNAL_STREAM")));
    return log;
}

} // namespace zentravo::service
