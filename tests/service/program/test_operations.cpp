// The zentravo-service program as its operators run it: the admin listener's /metrics and
// /health over real sockets (the exposition checked by promtool), the readiness, watchdog
// and stopping messages systemd reads from its notify socket, and its log lines as written.
#include "commands/version.h"
#include "http_client.h"
#include "record/history.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

using namespace zentravo::service;
using namespace zentravo::service::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k1400 = 1704204000; // 2024-01-02 14:00 UTC
constexpr auto kStateTimeout = 20s;
constexpr auto kPoll = 50ms;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The admin listener's port, from its line on standard error.
std::optional<std::uint16_t> adminPort(const ServiceProcess& service) {
    if (!service.waitForError("admin listener on http://")) return std::nullopt;
    std::smatch match;
    const std::string text = service.errors();
    if (!std::regex_search(text, match, std::regex("admin listener on http://[^ ]*:([0-9]+) ")))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

HttpReply get(std::uint16_t port, const std::string& method, const std::string& path) {
    HttpConnection connection(port);
    if (!connection.send(request(method, path))) return {};
    return connection.read(method == "HEAD").value_or(HttpReply{});
}

// The value of one series ("zentravo_feed_dead", "zentravo_x{a=\"b\"}"); nothing if absent.
std::optional<double> metric(const std::string& exposition, const std::string& series) {
    const std::string start = "\n" + series + " ";
    const auto at = ("\n" + exposition).find(start);
    if (at == std::string::npos) return std::nullopt;
    // `at` is where the series starts in `exposition` itself.
    return std::strtod(exposition.c_str() + at + series.size() + 1, nullptr);
}

// What promtool says of an exposition: its exit status and output.
std::pair<int, std::string> promtoolCheck(const fs::path& folder, const std::string& exposition) {
    const fs::path in = folder / "metrics.txt", out = folder / "promtool.txt";
    std::ofstream(in, std::ios::binary) << exposition;
    const std::string command = std::string(ZENTRAVO_PROMTOOL) + " check metrics < '" +
                                in.string() + "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out)};
}

// Asks `path` on the admin listener until `holds` says yes; the last reply either way.
HttpReply waitForAdmin(std::uint16_t port, const std::string& path,
                       const std::function<bool(const HttpReply&)>& holds,
                       const std::function<void()>& meanwhile = {}) {
    const auto until = std::chrono::steady_clock::now() + kStateTimeout;
    HttpReply reply = get(port, "GET", path);
    while (!holds(reply) && std::chrono::steady_clock::now() < until) {
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(kPoll);
        reply = get(port, "GET", path);
    }
    return reply;
}

// "EURUSD,<time>,<price>" at :10 and :59 of minute `m` after 14:00: each minute's first tick
// closes the minute before.
std::string euroMinute(std::int64_t m) {
    std::string lines;
    for (const int second : {10, 59}) {
        char line[64];
        std::snprintf(line, sizeof line, "EURUSD,%lld,%.5f\n",
                      static_cast<long long>(k1400 + 60 * m + second),
                      1.08 + 0.0001 * static_cast<double>(m));
        lines += line;
    }
    return lines;
}

} // namespace

// A tick feed of one instrument, with lines of every kind the feed rejects, and requests to
// the public listener: /metrics counts them and follows the feed from fresh to dead, /health
// says so, promtool takes the exposition, and the public listener knows neither path.
TEST(Operations, MetricsAndHealthFollowTheFeedOverTheRealListeners) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(),
                           {"serve", "--source", "stdin", "--stale-after", "1", "--listen",
                            "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0", "--threads", "2",
                            "--history", (folder.path() / "history.sqlite").string()});
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    ASSERT_NE(*admin, *port);

    // Nothing has come yet: no price, so no market that boards could take for a calm one.
    HttpReply health = waitForAdmin(*admin, "/health", [](const HttpReply& r) {
        return r.status == 503 && r.body == "not ready: no price yet\n";
    });
    EXPECT_EQ(health.status, 503) << health.body;
    EXPECT_EQ(health.body, "not ready: no price yet\n");
    EXPECT_EQ(health.headers["cache-control"], "no-store");

    // EUR/USD comes in, with one line of each kind that is skipped.
    std::int64_t minute = 0;
    ASSERT_TRUE(service.write(euroMinute(0) + euroMinute(1)));
    minute = 2;
    const std::string late = "EURUSD," + std::to_string(k1400 + 5) + ",1.08\n";
    const std::string ahead = "EURUSD,253402300799,1.08\n";
    ASSERT_TRUE(service.write("not a tick\n" + std::string(3000, 'x') + "\n" + late + ahead));
    health = waitForAdmin(
        *admin, "/health", [](const HttpReply& r) { return r.status == 200; },
        [&] { service.write(euroMinute(minute++)); });
    ASSERT_EQ(health.status, 200) << health.body;
    // The other eleven have had no bar: named, but no reason to take the origin out.
    EXPECT_TRUE(health.body.starts_with("ok; stale: EURCHF, AUDUSD, ")) << health.body;
    EXPECT_EQ(health.body.find("EURUSD"), std::string::npos) << health.body;

    // The public listener: served, unknown paths (the admin paths too), a wrong method. On a
    // busy machine a second may pass without a bar, and the message answers 503 meanwhile:
    // such an answer is counted below as what it is.
    long answered503 = 0;
    int status200 = getMessage(*port).status;
    for (const auto until = std::chrono::steady_clock::now() + kStateTimeout;
         status200 == 503 && std::chrono::steady_clock::now() < until;
         status200 = getMessage(*port).status) {
        ++answered503;
        service.write(euroMinute(minute++));
        std::this_thread::sleep_for(kPoll);
    }
    EXPECT_EQ(status200, 200);
    EXPECT_EQ(get(*port, "GET", "/metrics").status, 404);
    EXPECT_EQ(get(*port, "GET", "/health").status, 404);
    EXPECT_EQ(get(*port, "POST", "/signals").status, 405);

    // Read while EUR/USD is fresh, however slow the machine.
    const HttpReply metrics = waitForAdmin(
        *admin, "/metrics",
        [](const HttpReply& r) {
            return metric(r.body, "zentravo_instrument_stale{instrument=\"EURUSD\"}") == 0;
        },
        [&] { service.write(euroMinute(minute++)); });
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& m = metrics.body;
    const auto [status, said] = promtoolCheck(folder.path(), m);
    EXPECT_EQ(status, 0) << said << m;
    EXPECT_EQ(said, "") << "promtool's lint has something to say";

    // The version the build gave the program, from CMake's project().
    EXPECT_EQ(programVersion(), ZENTRAVO_VERSION);
    EXPECT_EQ(metric(m, "zentravo_build_info{version=\"" + std::string(programVersion()) +
                            "\",commit=\"" + std::string(programCommit()) + "\"}"),
              1)
        << m;
    EXPECT_EQ(metric(m, "zentravo_source_info{source=\"stdin\"}"), 1) << m;
    // Its ticks are stamped in 2024: a recorded tick stream, labelled as the simulated market is.
    EXPECT_EQ(metric(m, "zentravo_recorded_prices"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_ready"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_feed_dead"), 0) << m;
    EXPECT_EQ(metric(m, "zentravo_instrument_stale{instrument=\"EURUSD\"}"), 0) << m;
    EXPECT_EQ(metric(m, "zentravo_instrument_stale{instrument=\"Coca Cola\"}"), 1) << m;
    // On the stream's clock: its newest tick is a minute on from the bar's close at most, and
    // the stream's last minute closes on the wall clock within seconds.
    EXPECT_LT(*metric(m, "zentravo_instrument_bar_age_seconds{instrument=\"EURUSD\"}"), 120) << m;
    EXPECT_LT(*metric(m, "zentravo_builder_beat_age_seconds"), 10) << m;
    EXPECT_TRUE(metric(m, "zentravo_message_age_seconds")) << m;
    // Each exactly once, as sent; the admin listener's own requests are not the public's.
    EXPECT_EQ(metric(m, "zentravo_http_requests_total{code=\"404\"}"), 2) << m;
    EXPECT_EQ(metric(m, "zentravo_http_requests_total{code=\"405\"}"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_http_requests_total{code=\"200\"}"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_http_requests_total{code=\"503\"}").value_or(0), answered503)
        << m;
    EXPECT_EQ(metric(m, "zentravo_http_connections_total"), 4 + answered503) << m;
    for (const char* reason : {"unreadable", "too_long", "ahead_of_clock", "late"}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(
            metric(m, std::string("zentravo_rejected_tick_lines_total{reason=\"") + reason + "\"}"),
            1)
            << m;
    }
    EXPECT_EQ(metric(m, "zentravo_history_writing"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_history_write_errors_total"), 0) << m;

    // Connections close: none stays counted as open.
    const HttpReply settled = waitForAdmin(*admin, "/metrics", [](const HttpReply& r) {
        return metric(r.body, "zentravo_http_connections_open") == 0;
    });
    EXPECT_EQ(metric(settled.body, "zentravo_http_connections_open"), 0) << settled.body;

    // The feed stops: dead again, on /health and /metrics alike.
    health = waitForAdmin(*admin, "/health", [](const HttpReply& r) { return r.status == 503; });
    EXPECT_TRUE(health.body.starts_with("dead: ")) << health.body;
    const HttpReply dead = waitForAdmin(*admin, "/metrics", [](const HttpReply& r) {
        return metric(r.body, "zentravo_feed_dead") == 1;
    });
    EXPECT_EQ(metric(dead.body, "zentravo_feed_dead"), 1) << dead.body;
    EXPECT_EQ(metric(dead.body, "zentravo_instrument_stale{instrument=\"EURUSD\"}"), 1);

    // HEAD, and what the admin listener does not serve.
    const HttpReply head = get(*admin, "HEAD", "/health");
    EXPECT_EQ(head.status, 503);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(get(*admin, "GET", "/signals").status, 404);
    const HttpReply post = get(*admin, "POST", "/metrics");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers.count("allow") ? post.headers.at("allow") : "", "GET, HEAD");

    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

// A replay played to its end: the signals and outcomes /metrics counts are the ones the
// history holds.
TEST(Operations, SignalsAndOutcomesCountedAreTheOnesTheHistoryKeeps) {
    ScratchFolder folder;
    // Twelve hours of a random walk with some swing: half of it is read ahead, the rest
    // played in well under a second.
    std::mt19937 random(11);
    std::normal_distribution<double> step(0, 0.0004);
    std::ofstream bars(folder.path() / "EURUSD.csv");
    double close = 1.08;
    for (std::int64_t m = 0; m < 720; ++m) {
        const double open = close;
        close = open * std::exp(step(random) + 0.0002 * std::sin(static_cast<double>(m) / 40));
        char line[128];
        std::snprintf(line, sizeof line, "%lld,%.5f,%.5f,%.5f,%.5f\n",
                      static_cast<long long>(k1400 + 60 * m), open, std::max(open, close) + 0.0001,
                      std::min(open, close) - 0.0001, close);
        bars << line;
    }
    bars.close();
    const fs::path history = folder.path() / "history.sqlite";
    ServiceProcess service(folder.path(),
                           {"serve", "--data", (folder.path() / "EURUSD.csv").string(), "--speed",
                            "100000", "--listen", "127.0.0.1:0", "--metrics-listen", "0",
                            "--history", history.string()});
    ASSERT_TRUE(service.waitForPort()) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    ASSERT_TRUE(service.waitForError("replay source has ended")) << service.errors();
    const std::string m = get(*admin, "GET", "/metrics").body;
    service.signal(SIGTERM);
    ASSERT_EQ(service.waitForExit(), 0) << service.errors();

    std::string error;
    const auto kept = History::open(history.string(), History::Access::Read, {}, error);
    ASSERT_TRUE(kept) << error;
    std::array<double, 2> signals{};
    std::map<std::string, double> outcomes;
    for (const Trade& t : kept->kept()) {
        ++signals[t.direction == Signal::Call ? 0 : 1];
        if (t.outcome != Outcome::Open) ++outcomes[std::string(outcomeName(t.outcome))];
    }
    ASSERT_GT(signals[0] + signals[1], 0) << "the replay gives no signal to count";
    EXPECT_EQ(metric(m, "zentravo_signals_total{direction=\"call\"}"), signals[0]) << m;
    EXPECT_EQ(metric(m, "zentravo_signals_total{direction=\"put\"}"), signals[1]) << m;
    for (const auto& [name, label] :
         {std::pair{"WIN", "win"}, std::pair{"LOSS", "loss"}, std::pair{"TIE", "tie"},
          std::pair{"UNSETTLED", "unsettled"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(metric(m, std::string("zentravo_outcomes_total{result=\"") + label + "\"}"),
                  outcomes[name])
            << m;
    }
}

namespace {

// A datagram socket of the test's own where the program sends what it tells systemd.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    struct Message {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    // The next message, or nothing by `timeout`.
    std::optional<Message> next(std::chrono::milliseconds timeout) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return Message{std::string(buffer, static_cast<std::size_t>(n)),
                       std::chrono::steady_clock::now()};
    }

private:
    fs::path m_path;
    int m_fd = -1;
};

} // namespace

// Under a unit of Type=notify with WatchdogSec: READY=1 once the message is served, WATCHDOG=1
// at half the watchdog's time, STOPPING=1 on SIGTERM.
TEST(Operations, TellsSystemdItIsReadyAliveAndStopping) {
    constexpr auto kWatchdog = 2s; // pings every second
    ScratchFolder folder;
    NotifySocket notify(folder.path() / "notify");
    ASSERT_TRUE(notify.ok());
    ServiceProcess service(
        folder.path(),
        {"serve", "--listen", "127.0.0.1:0", "--history",
         (folder.path() / "history.sqlite").string()},
        {"NOTIFY_SOCKET=" + (folder.path() / "notify").string(),
         "WATCHDOG_USEC=" +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::microseconds>(kWatchdog).count())});

    auto message = notify.next(kStateTimeout);
    ASSERT_TRUE(message) << "no READY=1: " << service.errors();
    EXPECT_TRUE(message->text.starts_with("READY=1\n")) << message->text;
    EXPECT_NE(message->text.find("STATUS=serving http://127.0.0.1:"), std::string::npos)
        << message->text;
    // systemctl status shows it: the simulated market is never taken for a market there either.
    EXPECT_NE(message->text.find("/signals (SIMULATED PRICES, not a market)"), std::string::npos)
        << message->text;
    // Ready means served: the message is there the moment systemd hears of it.
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    EXPECT_EQ(getMessage(*port).status, 200);

    // Pings at the asked pace: a few, none later than the watchdog allows. (The first one
    // counts from the start, which was before READY.)
    auto last = message->at;
    for (int pings = 0; pings < 4; ++pings) {
        message = notify.next(kStateTimeout);
        ASSERT_TRUE(message) << "no ping after " << pings << ": " << service.errors();
        ASSERT_EQ(message->text, "WATCHDOG=1");
        const auto gap = message->at - last;
        EXPECT_LT(gap, kWatchdog) << "systemd would have killed it";
        if (pings > 0) {
            EXPECT_GT(gap, kWatchdog / 4) << "pinging far more often than asked";
        }
        last = message->at;
    }

    service.signal(SIGTERM);
    // A ping may still be on its way.
    do {
        message = notify.next(kStateTimeout);
    } while (message && message->text == "WATCHDOG=1");
    ASSERT_TRUE(message) << service.errors();
    EXPECT_EQ(message->text, "STOPPING=1");
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

// Every line on standard error as it is written: stamped with the UTC time and a level, or
// with the journal's priority when standard error is the journal; a thousand bad tick lines
// are five lines and a count.
TEST(Operations, LogLinesCarryTimeAndLevelOrTheJournalsPriorityAndRepeatsAreCounted) {
    struct Case {
        const char* name;
        bool journal;        // JOURNAL_STREAM names the service's standard error
        bool otherStream;    // JOURNAL_STREAM names another file (inherited, redirected)
        const char* pattern; // every line
    };
    const Case cases[] = {
        {"terminal-or-file", false, false,
         R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warn|error) zentravo-service: \S.*$)"},
        {"journal", true, false, R"(^<[346]>\S.*$)"},
        {"redirected-from-the-journal", false, true,
         R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warn|error) zentravo-service: \S.*$)"},
    };
    constexpr int kBadLines = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path errors = folder.path() / "service.err";
        const fs::path other = folder.path() / "other";
        std::ofstream(errors).close();
        std::ofstream(other).close();
        struct stat st {};
        ASSERT_EQ(::stat((c.journal ? errors : other).c_str(), &st), 0);
        std::vector<std::string> env;
        if (c.journal || c.otherStream)
            env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                          std::to_string(st.st_ino));
        ServiceProcess service(folder.path(),
                               {"serve", "--source", "stdin", "--listen", "127.0.0.1:0",
                                "--history", (folder.path() / "history.sqlite").string()},
                               env);
        ASSERT_TRUE(service.waitForPort()) << service.errors();
        std::string bad;
        for (int i = 0; i < kBadLines; ++i)
            bad += "not a tick " + std::to_string(i) + "\n";
        ASSERT_TRUE(service.write(bad));
        service.closeInput();
        ASSERT_TRUE(service.waitForError("end of input after")) << service.errors();
        service.signal(SIGTERM);
        ASSERT_EQ(service.waitForExit(), 0) << service.errors();

        std::istringstream text(service.errors());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        const std::regex shape(c.pattern);
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, shape)) << line;
        const auto shown = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.ends_with(", skipped");
        });
        EXPECT_EQ(shown, 5) << service.errors();
        const std::string counted =
            "skipped tick lines: " + std::to_string(kBadLines - 5) + " more";
        const auto summary = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(counted) != std::string::npos;
        });
        ASSERT_NE(summary, lines.end()) << service.errors();
        EXPECT_LT(lines.size(), 15u) << service.errors();
        if (c.journal) {
            EXPECT_TRUE(summary->starts_with("<4>")) << *summary;
            EXPECT_TRUE(lines.front().starts_with("<6>")) << lines.front();
        }
    }
}

namespace {

std::vector<std::string> servingWithAdmin(const fs::path& folder, int staleAfterSeconds) {
    return {"serve",
            "--source",
            "stdin",
            "--stale-after",
            std::to_string(staleAfterSeconds),
            "--listen",
            "127.0.0.1:0",
            "--metrics-listen",
            "127.0.0.1:0",
            "--threads",
            "2",
            "--history",
            (folder / "history.sqlite").string()};
}

std::optional<long> ageIn(const std::string& text, const std::regex& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return std::nullopt;
    return std::stol(match[1]);
}

} // namespace

// The age of an instrument's newest bar is the same on the page, in its JSON and on /metrics
// when they are read, also long after the last bar came (it used to freeze at the last
// message's).
TEST(Operations, ThePageTheJsonAndMetricsGiveTheSameBarAgeWhenRead) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(), servingWithAdmin(folder.path(), 600));
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    ASSERT_TRUE(service.write(euroMinute(0) + euroMinute(1)));
    const std::string euroAge = "zentravo_instrument_bar_age_seconds{instrument=\"EURUSD\"}";
    // No bar for a while: a few seconds of silence, which a frozen page would not show.
    const HttpReply quiet = waitForAdmin(*admin, "/metrics", [&](const HttpReply& r) {
        return metric(r.body, "zentravo_instrument_stale{instrument=\"EURUSD\"}") == 0 &&
               metric(r.body, euroAge).value_or(0) >= 3;
    });
    ASSERT_GE(metric(quiet.body, euroAge).value_or(0), 3) << quiet.body;

    const std::regex jsonAge("\"key\":\"EURUSD\",[^}]*\"bar_age_seconds\":([0-9]+)");
    const std::regex pageAge("data-key=\"EURUSD\">.*?<td[^>]*>([0-9]+) s ago</td>");
    // /metrics reads a bar as soon as it is taken, the page and its JSON with the message
    // built right after it: read the three again until that message is out.
    std::optional<double> before, after;
    HttpReply json, page;
    std::optional<long> fromJson, fromPage;
    for (const auto until = std::chrono::steady_clock::now() + kStateTimeout;;) {
        before = metric(get(*admin, "GET", "/metrics").body, euroAge);
        json = get(*port, "GET", "/record.json");
        page = get(*port, "GET", "/");
        after = metric(get(*admin, "GET", "/metrics").body, euroAge);
        fromJson = ageIn(json.body, jsonAge);
        fromPage = ageIn(page.body, pageAge);
        if ((fromJson && fromPage) || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(kPoll);
    }
    ASSERT_TRUE(before && after);
    ASSERT_TRUE(fromJson) << json.body;
    ASSERT_TRUE(fromPage) << page.body;
    // The page and its data are built anew at every beat of the builder (a second at most).
    EXPECT_GE(*fromJson, *before - 1);
    EXPECT_LE(*fromJson, *after);
    EXPECT_EQ(*fromPage, *fromJson) << "the page and its JSON are built together";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

// A bar's age is counted on the prices' own clock, not from when the service took the bar: a
// recorded stream whose GBP/USD minute is closed by a tick half an hour on in the stream
// gives that bar an age of half an hour at once, on the page, in its JSON and on /metrics.
TEST(Operations, ABarsAgeIsCountedOnThePricesClock) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(), servingWithAdmin(folder.path(), 600));
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    // Three ticks of the 14:00 minute (which agree on GBP/USD's level), then one at 14:30.
    ASSERT_TRUE(service.write("GBPUSD," + std::to_string(k1400 + 10) + ",1.2700\nGBPUSD," +
                              std::to_string(k1400 + 20) + ",1.2700\nGBPUSD," +
                              std::to_string(k1400 + 30) + ",1.2700\nGBPUSD," +
                              std::to_string(k1400 + 1800) + ",1.2710\n"));
    // The 14:00 bar closed at 14:01; the stream stands at 14:30.
    constexpr long kAge = 29 * 60;
    const std::string pound = "zentravo_instrument_bar_age_seconds{instrument=\"GBPUSD\"}";
    // Taken from when the service took it, the age would stay at a few seconds.
    const HttpReply metrics = waitForAdmin(*admin, "/metrics", [&](const HttpReply& r) {
        return metric(r.body, pound).value_or(0) >= kAge;
    });
    const auto fromMetrics = metric(metrics.body, pound);
    ASSERT_TRUE(fromMetrics) << metrics.body;
    EXPECT_GE(*fromMetrics, kAge) << metrics.body;
    EXPECT_LT(*fromMetrics, kAge + 60) << metrics.body;

    const std::regex jsonAge("\"key\":\"GBPUSD\",[^}]*\"bar_age_seconds\":([0-9]+)");
    const std::regex pageAge("data-key=\"GBPUSD\">.*?<td[^>]*>([0-9]+) min ago</td>");
    // /metrics reads the bar as soon as it is taken; the page and its JSON come with the
    // message built right after it.
    const auto until = std::chrono::steady_clock::now() + kStateTimeout;
    std::optional<long> fromJson, fromPage;
    while (!(fromJson && fromPage) && std::chrono::steady_clock::now() < until) {
        fromJson = ageIn(get(*port, "GET", "/record.json").body, jsonAge);
        fromPage = ageIn(get(*port, "GET", "/").body, pageAge);
        if (!(fromJson && fromPage)) std::this_thread::sleep_for(kPoll);
    }
    ASSERT_TRUE(fromJson && fromPage);
    EXPECT_GE(*fromJson, kAge);
    EXPECT_EQ(*fromPage, *fromJson / 60);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

// Ticks that come but are all rejected stop the bars: /health says that is why, not only that
// no bar came.
TEST(Operations, HealthNamesRejectedTicksAsWhyBarsStopped) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(), servingWithAdmin(folder.path(), 1));
    ASSERT_TRUE(service.waitForPort()) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    ASSERT_TRUE(service.write(euroMinute(0) + euroMinute(1) + euroMinute(2)));
    // A clock gone eight seconds fast: every tick after is ahead of it.
    const auto ahead = [&] {
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        char line[64];
        std::snprintf(line, sizeof line, "EURUSD,%.3f,1.0803\n", now + 8);
        service.write(line);
    };
    const HttpReply health = waitForAdmin(
        *admin, "/health",
        [](const HttpReply& r) {
            return r.status == 503 && r.body.find("rejected meanwhile") != std::string::npos;
        },
        ahead);
    EXPECT_EQ(health.status, 503) << health.body;
    EXPECT_TRUE(std::regex_search(
        health.body, std::regex("^dead: no new bar of any instrument for [0-9]+ s; [0-9]+ ticks "
                                "came and were rejected meanwhile \\([0-9]+ ahead_of_clock\\)\n$")))
        << health.body;
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

// A feed that covers two instruments: the other ten go out all "0" and are neither stale nor
// counted for a dead feed, so nothing alerts on them; the two go stale and the feed dies.
TEST(Operations, InstrumentsAFeedDoesNotCoverAreNotServedNorStale) {
    ScratchFolder folder;
    std::vector<std::string> args = servingWithAdmin(folder.path(), 1);
    args.insert(args.end(), {"--instruments", "EURUSD,GBPUSD"});
    ServiceProcess service(folder.path(), args);
    ASSERT_TRUE(service.waitForPort()) << service.errors();
    const auto admin = adminPort(service);
    ASSERT_TRUE(admin) << service.errors();
    // Before any price: the two are not fresh, the others never stale.
    HttpReply health = waitForAdmin(*admin, "/health", [](const HttpReply& r) {
        return r.status == 503 && r.body == "not ready: no price yet\n";
    });
    EXPECT_EQ(health.body, "not ready: no price yet\n");
    ASSERT_TRUE(service.write(euroMinute(0) + euroMinute(1) + "AUDUSD,1704204010,0.66\n"));
    health = waitForAdmin(*admin, "/health", [](const HttpReply& r) { return r.status == 200; });
    EXPECT_EQ(health.body, "ok; stale: GBPUSD (no price yet: GBPUSD)\n");
    const std::string m = get(*admin, "GET", "/metrics").body;
    EXPECT_EQ(metric(m, "zentravo_instrument_covered{instrument=\"EURUSD\"}"), 1) << m;
    EXPECT_EQ(metric(m, "zentravo_instrument_covered{instrument=\"AUDUSD\"}"), 0) << m;
    EXPECT_EQ(metric(m, "zentravo_instrument_stale{instrument=\"AUDUSD\"}"), 0) << m;
    EXPECT_EQ(metric(m, "zentravo_instrument_stale{instrument=\"Apple\"}"), 0) << m;
    const auto [status, said] = promtoolCheck(folder.path(), m);
    EXPECT_EQ(status, 0) << said;
    // Once EUR/USD stops too, the feed is dead: the ten never counted.
    health = waitForAdmin(*admin, "/health", [](const HttpReply& r) { return r.status == 503; });
    EXPECT_TRUE(health.body.starts_with("dead: ")) << health.body;
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}
