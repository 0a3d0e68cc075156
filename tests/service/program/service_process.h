#pragma once
// The real zentravo-service program for the tests: started with its standard input on a pipe
// the test writes, its standard error in a file the test reads, stopped at the end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zentravo::service::testing {

// How long a test waits for the program to say something or to end.
inline constexpr std::chrono::seconds kProgramTimeout{20};

// A folder of its own for one test, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The environment that runs a program on a clock set to `at` (UTC seconds) from its start,
// running on from there (Debian's libfaketime); steady clocks stay real, as the service's
// waits need.
std::vector<std::string> fakeClockAt(std::int64_t at);
// The same clock running `speed` times as fast as the real one, from the program's start.
std::vector<std::string> fastClockAt(std::int64_t at, int speed);

class ServiceProcess {
public:
    // Runs the program with `args` in `folder`, its environment the test's with `env`
    // ("NAME=value") added; its standard error goes to folder/service.err (kept if it is
    // there already, so a test may know its inode beforehand, but emptied). A serve run
    // trades around the clock (tests/service/program/around-the-clock.conf) unless `args` name a
    // calendar: what it does then does not hang on the day or the hour the test runs at.
    ServiceProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});
    // Kills the program if it still runs.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    bool running() const;
    // Writes to its standard input; false once the program no longer reads it.
    bool write(const std::string& bytes);
    void closeInput();

    // What it has written to standard error so far.
    std::string errors() const;
    // Waits until its standard error holds `text`; false if it ends or the time-out passes.
    bool waitForError(const std::string& text,
                      std::chrono::milliseconds timeout = kProgramTimeout) const;
    // The port from its "serving http://HOST:PORT/..." line, once it serves.
    std::optional<std::uint16_t> waitForPort() const;
    // The port from its "admin listener on http://HOST:PORT" line.
    std::optional<std::uint16_t> waitForAdminPort() const;

    void signal(int number) const;
    // Its exit status (a signal that ended it counts as 128 + its number), or nothing if it
    // still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = kProgramTimeout);

private:
    std::filesystem::path m_errors;
    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
};

} // namespace zentravo::service::testing
