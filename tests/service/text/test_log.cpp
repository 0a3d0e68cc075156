#include "text/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace zentravo::service;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05 UTC

std::chrono::system_clock::time_point at(std::int64_t seconds, int millis = 0) {
    return std::chrono::system_clock::time_point{std::chrono::seconds{seconds} +
                                                 std::chrono::milliseconds{millis}};
}

// A log writing into a temporary file, read back line by line.
class LogFile {
public:
    explicit LogFile(Log::Style style) : m_file(std::tmpfile()) {
        m_log.emplace(::fileno(m_file), style, [] { return at(k1405, 123); });
    }
    ~LogFile() { std::fclose(m_file); }
    Log& log() { return *m_log; }
    int fd() const { return ::fileno(m_file); }

    std::vector<std::string> lines() const {
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(::fileno(m_file), buffer, sizeof buffer, offset);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    std::FILE* m_file;
    std::optional<Log> m_log;
};

} // namespace

TEST(ServiceLog, EachLineStartsWithItsTimeAndLevelOrTheJournalsPriority) {
    struct Case {
        const char* name;
        Log::Style style;
        LogLevel level;
        const char* line;
    };
    const Case cases[] = {
        {"info", Log::Style::Stamped, LogLevel::Info,
         "2024-01-02T14:05:00.123Z info zentravo-service: serving"},
        {"warn", Log::Style::Stamped, LogLevel::Warn,
         "2024-01-02T14:05:00.123Z warn zentravo-service: serving"},
        {"error", Log::Style::Stamped, LogLevel::Error,
         "2024-01-02T14:05:00.123Z error zentravo-service: serving"},
        {"journal-info", Log::Style::Journal, LogLevel::Info, "<6>serving"},
        {"journal-warn", Log::Style::Journal, LogLevel::Warn, "<4>serving"},
        {"journal-error", Log::Style::Journal, LogLevel::Error, "<3>serving"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFile file(c.style);
        file.log().line(c.level, "serving\n");
        EXPECT_EQ(file.lines(), std::vector<std::string>{c.line});
    }
}

TEST(ServiceLog, TimesAreUtcToTheMillisecond) {
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point time;
        const char* text;
    };
    const Case cases[] = {
        {"epoch", at(0), "1970-01-01T00:00:00.000Z"},
        {"millis", at(k1405, 7), "2024-01-02T14:05:00.007Z"},
        {"end-of-year", at(1704067199, 999), "2023-12-31T23:59:59.999Z"},
        {"before-1970", at(0, -1), "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatLogTime(c.time), c.text);
    }
}

// Outside text quoted in a line (a tick line, a file name) cannot forge a line of its own.
TEST(ServiceLog, ControlCharactersInTheTextCannotStartALine) {
    LogFile file(Log::Style::Journal);
    file.log().line(LogLevel::Warn, "stdin:3: bad symbol 'X\n<3>forged\r\x1b[2J', skipped");
    EXPECT_EQ(file.lines(),
              std::vector<std::string>{"<4>stdin:3: bad symbol 'X <3>forged  [2J', skipped"});
}

TEST(ServiceLog, TheJournalsStyleOnlyWhenJournalStreamNamesTheVeryStream) {
    std::FILE* stream = std::tmpfile();
    std::FILE* other = std::tmpfile();
    struct stat st {
    }, otherSt{};
    ASSERT_EQ(::fstat(::fileno(stream), &st), 0);
    ASSERT_EQ(::fstat(::fileno(other), &otherSt), 0);
    const std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string otherFile =
        std::to_string(otherSt.st_dev) + ":" + std::to_string(otherSt.st_ino);
    struct Case {
        const char* name;
        const char* variable;
        Log::Style style;
    };
    const Case cases[] = {
        {"unset", nullptr, Log::Style::Stamped},
        {"this-stream", same.c_str(), Log::Style::Journal},
        {"inherited-but-redirected", otherFile.c_str(), Log::Style::Stamped},
        {"no-colon", "12345", Log::Style::Stamped},
        {"not-numbers", "a:b", Log::Style::Stamped},
        {"empty", "", Log::Style::Stamped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Log::styleFor(::fileno(stream), c.variable), c.style);
    }
    std::fclose(stream);
    std::fclose(other);
}

// A bad stream's thousands of faults: the first few lines, then one count per interval while
// they go on, and a burst after a quiet interval shown in full again. Kinds count apart.
TEST(ServiceLog, ARepeatedFaultShowsItsFirstLinesThenOneCountPerInterval) {
    LogFile file(Log::Style::Journal);
    Log& log = file.log();
    const Log::SteadyTime t0{};
    std::vector<std::string> expected;
    // A thousand over ten seconds.
    for (int i = 0; i < 1000; ++i)
        log.fault("skipped tick lines", LogLevel::Warn, "line " + std::to_string(i), t0 + i * 10ms);
    for (int i = 0; i < kFaultLinesInFull; ++i)
        expected.push_back("<4>line " + std::to_string(i));
    // Another kind has a burst of its own.
    log.fault("http library messages", LogLevel::Warn, "accept failed", t0 + 5s);
    expected.push_back("<4>accept failed");
    EXPECT_EQ(file.lines(), expected);

    // Nothing before the interval is over; then the count of the rest.
    log.summarise(t0 + 30s);
    EXPECT_EQ(file.lines(), expected);
    log.summarise(t0 + 61s);
    expected.push_back("<4>skipped tick lines: " + std::to_string(1000 - kFaultLinesInFull) +
                       " more in the last 60 s, not shown one by one");
    EXPECT_EQ(file.lines(), expected);

    // Going on: counted, and the count comes with the first fault past the interval.
    for (int i = 0; i < 100; ++i)
        log.fault("skipped tick lines", LogLevel::Warn, "more", t0 + 62s + i * 500ms);
    EXPECT_EQ(file.lines(), expected) << "the burst goes on: no line in full";
    log.fault("skipped tick lines", LogLevel::Warn, "more", t0 + 125s);
    expected.push_back("<4>skipped tick lines: 100 more in the last 63 s, not shown one by one");
    EXPECT_EQ(file.lines(), expected);

    // Quiet for an interval: the next burst is shown in full from its start, and the count
    // left over is written at the end however short its interval.
    log.summarise(t0 + 200s);
    expected.push_back("<4>skipped tick lines: 1 more in the last 75 s, not shown one by one");
    for (int i = 0; i < kFaultLinesInFull + 2; ++i)
        log.fault("skipped tick lines", LogLevel::Warn, "again " + std::to_string(i),
                  t0 + 300s + i * 1s);
    for (int i = 0; i < kFaultLinesInFull; ++i)
        expected.push_back("<4>again " + std::to_string(i));
    EXPECT_EQ(file.lines(), expected);
    log.summarise(t0 + 310s, true);
    expected.push_back("<4>skipped tick lines: 2 more in the last 5 s, not shown one by one");
    EXPECT_EQ(file.lines(), expected);
}
