/*
 * Starts the service program with posix_spawn, holding the write end of a pipe to its standard
 * input and sending its standard error to a file. The waits poll: they reread that file or ask the
 * kernel about the child until a deadline on the steady clock passes. The port lookups build on
 * the text wait and then parse the number out of the same file. Once waitForExit has reaped the
 * child, the stored status stops signal and the destructor from touching the pid again. The clock
 * helpers only build environment entries, to be passed to the constructor.
 */
#include "service_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zentravo::service::testing {
namespace {

constexpr std::chrono::milliseconds kPoll{20};

} // namespace

ScratchFolder::ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zentravo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure m_path
    // stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data())) m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

ServiceProcess::ServiceProcess(const std::filesystem::path& folder,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& env)
    : m_errors(folder / "service.err") {
    int input[2];
    // Close-on-exec keeps the write end out of the child; if it held a copy, it would never see
    // end of input after closeInput. The dup2 below makes a descriptor 0 that survives the exec.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added: a relative m_errors must be opened before the directory
    // changes, or it would be looked up from inside folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> words = args;
    if (!words.empty() && words[0] == "serve" &&
        std::find(words.begin(), words.end(), "--calendar") == words.end()) {
        words.push_back("--calendar");
        words.push_back(ZENTRAVO_AROUND_THE_CLOCK);
    }
    // These arrays only point into program, words and env, so none of those strings may change
    // before the spawn.
    std::vector<char*> argv;
    const std::string program = ZENTRAVO_SERVICE_PROGRAM;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : words)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An inherited variable the test sets again is left out: getenv takes the first of a name.
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
            return entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        });
        if (!replaced) environment.push_back(*e);
    }
    for (const std::string& e : env)
        environment.push_back(const_cast<char*>(e.c_str()));
    environment.push_back(nullptr);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(),
                      environment.data()) != 0)
        m_pid = -1;
    // With this copy of the read end closed, the pipe has no reader left on the test's side.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    m_input = input[1];
}

ServiceProcess::~ServiceProcess() {
    closeInput();
    // A status already stored means the pid is reaped and may belong to another process. Otherwise
    // waitpid after the kill leaves no zombie.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Loops because a pipe may take only part of the bytes, and blocks while it is full. After
// closeInput it returns false, even for empty bytes.
bool ServiceProcess::write(const std::string& bytes) {
    std::size_t done = 0;
    while (m_input >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return m_input >= 0;
}

void ServiceProcess::closeInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
}

std::string ServiceProcess::errors() const {
    std::ifstream in(m_errors);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ServiceProcess::waitForError(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (errors().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        // The program may write the text and end between the read above and this check, so the
        // file is read once more.
        if (!running()) return errors().find(text) != std::string::npos;
        std::this_thread::sleep_for(kPoll);
    }
}

std::optional<std::uint16_t> ServiceProcess::waitForPort() const {
    if (!waitForError("serving http://")) return std::nullopt;
    std::smatch match;
    const std::string text = errors();
    if (!std::regex_search(text, match, std::regex("serving http://[^ ]*:([0-9]+)/")))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

std::optional<std::uint16_t> ServiceProcess::waitForAdminPort() const {
    if (!waitForError("admin listener on http://")) return std::nullopt;
    std::smatch match;
    const std::string text = errors();
    if (!std::regex_search(text, match, std::regex("admin listener on http://[^ ]*:([0-9]+) ")))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

std::vector<std::string> fakeClockAt(std::int64_t at) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char offset[64];
    // The sign is always printed: 600 seconds before now gives "FAKETIME=-600s".
    std::snprintf(offset, sizeof offset, "FAKETIME=%+llds", static_cast<long long>(at - now));
    return {std::string("LD_PRELOAD=") + ZENTRAVO_FAKETIME_LIBRARY, offset,
            "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

std::vector<std::string> fastClockAt(std::int64_t at, int speed) {
    // libfaketime speeds up only a clock given as a start time, not as an offset.
    const std::time_t start = static_cast<std::time_t>(at);
    std::tm utc{};
    ::gmtime_r(&start, &utc);
    char spec[96];
    // For at 1704153600 and speed 10 the entry is "FAKETIME=@2024-01-02 00:00:00 x10".
    std::strftime(spec, sizeof spec, "FAKETIME=@%Y-%m-%d %H:%M:%S", &utc);
    return {std::string("LD_PRELOAD=") + ZENTRAVO_FAKETIME_LIBRARY,
            std::string(spec) + " x" + std::to_string(speed), "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

bool ServiceProcess::running() const {
    if (m_pid <= 0 || m_status) return false;
    // Looks without reaping, so that waitForExit still gets the status.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when the child has not ended; si_pid then stays 0, which
    // tells the two apart.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void ServiceProcess::signal(int number) const {
    if (m_pid > 0 && !m_status) ::kill(m_pid, number);
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // An exit code is kept as it is; death by SIGKILL (9) becomes 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
}

} // namespace zentravo::service::testing
