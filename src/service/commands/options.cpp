#include "commands/options.h"

#include "sources/bar.h"
#include "sources/markets.h"
#include "sources/replay_source.h"
#include "text/parsing.h"
#include "text/utc_time.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

#ifndef ZENTRAVO_DEFAULT_PATH
#error "the build sets ZENTRAVO_DEFAULT_PATH from the board's service address"
#endif
#ifndef ZENTRAVO_DEFAULT_PORT
#error "the build sets ZENTRAVO_DEFAULT_PORT from the board's service address"
#endif

namespace zentravo::service {
namespace {

const std::set<std::string, std::less<>> kKnown{
    "--listen",     "--path",    "--source",  "--data",       "--speed",   "--seed",
    "--expiry",     "--threads", "--days",    "--payout",     "--history", "--since",
    "--instrument", "--csv",     "--summary", "--stale-after"};
// Options that take no value.
const std::set<std::string, std::less<>> kFlags{"--csv", "--summary"};
// What the history command reads; every other option is for serving or backtesting.
const std::set<std::string, std::less<>> kHistoryOptions{"--history", "--since", "--instrument",
                                                         "--csv", "--summary"};

std::string seconds(std::chrono::milliseconds span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

std::string decimalText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool parseListen(std::string_view text, Options& options) {
    std::string_view host, port;
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false; // IPv6 needs brackets
    }
    const auto number = parseNumber<std::uint16_t>(port);
    if (host.empty() || !number) return false;
    options.listenHost = host;
    options.listenPort = *number;
    return true;
}

class Parser {
public:
    explicit Parser(std::span<const std::string_view> args) : m_args(args) {}

    OptionsResult run() {
        m_result.options = defaultOptions();
        Options& o = m_result.options;
        std::size_t i = 0;
        if (i < m_args.size() && !m_args[i].starts_with("-")) {
            if (m_args[i] == "serve")
                o.command = Command::Serve;
            else if (m_args[i] == "backtest")
                o.command = Command::Backtest;
            else if (m_args[i] == "history")
                o.command = Command::History;
            else
                return fail("unknown command '" + std::string(m_args[i]) + "'");
            ++i;
        }
        for (; i < m_args.size() && m_result.error.empty(); ++i) {
            std::string_view arg = m_args[i];
            if (arg == "--help" || arg == "-h") {
                m_result.status = OptionsResult::Status::Help;
                return std::move(m_result);
            }
            if (arg.starts_with("-") && !arg.starts_with("--"))
                return fail("unknown option '" + std::string(arg) + "'");
            if (!arg.starts_with("--"))
                return fail("unexpected argument '" + std::string(arg) + "'");
            std::optional<std::string_view> inlineValue;
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
            const std::string name(arg);
            if (!kKnown.contains(name)) return fail("unknown option '" + name + "'");
            if (!m_given.insert(name).second && name != "--data")
                return fail(name + " given twice");
            if (name == "--data") {
                if (inlineValue) o.data.emplace_back(*inlineValue);
                // File names only: whatever looks like an option is one ("-h" too); a file
                // whose name starts with '-' is given as ./-name.
                while (i + 1 < m_args.size() && !m_args[i + 1].starts_with("-"))
                    o.data.emplace_back(m_args[++i]);
                if (o.data.empty()) return fail("--data needs at least one file");
                continue;
            }
            if (kFlags.contains(name)) {
                if (inlineValue) return fail(name + " takes no value");
                if (name == "--summary") o.summary = true;
                continue;
            }
            std::string_view value;
            if (inlineValue) {
                value = *inlineValue;
            } else {
                if (i + 1 >= m_args.size()) return fail(name + " needs a value");
                value = m_args[++i];
            }
            option(name, value);
        }
        if (m_result.error.empty()) crossCheck();
        return std::move(m_result);
    }

private:
    OptionsResult fail(std::string error) {
        m_result.status = OptionsResult::Status::Error;
        m_result.error = std::move(error);
        return std::move(m_result);
    }

    void bad(const std::string& name, std::string_view value, std::string_view expected) {
        m_result.status = OptionsResult::Status::Error;
        m_result.error = name + ": '" + std::string(value) + "' is not " + std::string(expected);
    }

    void option(const std::string& name, std::string_view value) {
        Options& o = m_result.options;
        if (name == "--listen") {
            if (!parseListen(value, o)) bad(name, value, "HOST:PORT");
        } else if (name == "--path") {
            if (!value.starts_with("/") ||
                value.find_first_of("?# \t\r\n") != std::string_view::npos)
                bad(name, value, "a path starting with '/'");
            else
                o.path = value;
        } else if (name == "--source") {
            if (value == "simulated")
                o.source = SourceKind::Simulated;
            else if (value == "replay")
                o.source = SourceKind::Replay;
            else if (value == "stdin")
                o.source = SourceKind::Stdin;
            else
                bad(name, value, "simulated, replay or stdin");
        } else if (name == "--speed") {
            const auto v = parseFinite(value);
            if (!v || *v <= 0 || *v > kMaxReplaySpeed)
                bad(name, value, "a speed above 0");
            else
                o.speed = *v;
        } else if (name == "--seed") {
            const auto v = parseNumber<std::uint64_t>(value);
            if (!v)
                bad(name, value, "a whole number");
            else
                o.seed = *v;
        } else if (name == "--expiry") {
            const auto v = parseNumber<int>(value);
            if (!v || *v < 1 || *v > kMaxExpiryMinutes)
                bad(name, value, "a number of minutes from 1 to 1440");
            else
                o.expiryMinutes = *v;
        } else if (name == "--threads") {
            const auto v = parseNumber<unsigned>(value);
            if (!v || *v < 1 || *v > kMaxServerThreads)
                bad(name, value, "a thread count from 1 to 256");
            else
                o.threads = *v;
        } else if (name == "--stale-after") {
            const auto v = parseNumber<long>(value);
            if (!v || *v < 1 || *v > kMaxStaleAfter.count())
                bad(name, value, "a number of seconds from 1 to 86400");
            else
                o.staleAfter = std::chrono::seconds(*v);
        } else if (name == "--days") {
            const auto v = parseNumber<int>(value);
            if (!v || *v < 1 || *v > kMaxBacktestDays)
                bad(name, value, "a day count from 1 to 3650");
            else
                o.days = *v;
        } else if (name == "--payout") {
            const auto v = parseFinite(value);
            if (!v || *v <= 0 || *v > kMaxPayout)
                bad(name, value, "a payout fraction above 0 (0.80 pays 80 %)");
            else
                o.payout = *v;
        } else if (name == "--history") {
            if (value.empty())
                bad(name, value, "a file name");
            else
                o.historyFile = value;
        } else if (name == "--since") {
            // A date alone means its midnight, UTC.
            const bool date = value.size() == 10 && value[4] == '-';
            const auto v = parseTime(date ? std::string(value) + "T00:00Z" : std::string(value));
            if (!v)
                bad(name, value, "a time like 2024-01-02T14:05Z or a date like 2024-01-02");
            else
                o.since = *v;
        } else if (name == "--instrument") {
            const auto v = findInstrument(value);
            if (!v)
                bad(name, value, "an instrument such as EURUSD or AAPL");
            else
                o.instrument = *v;
        } else {
            m_result.status = OptionsResult::Status::Error;
            m_result.error = "unknown option '" + name + "'";
        }
    }

    bool given(std::string_view name) const { return m_given.count(std::string(name)) > 0; }

    const char* firstGiven(std::initializer_list<const char*> names) const {
        for (const char* name : names)
            if (given(name)) return name;
        return nullptr;
    }

    void crossCheck() {
        Options& o = m_result.options;
        if (!o.data.empty() && !given("--source")) o.source = SourceKind::Replay;
        std::string problem;
        if (o.command == Command::History) {
            for (const std::string& name : m_given)
                if (problem.empty() && !kHistoryOptions.contains(name))
                    problem = name + " does not apply to history";
            if (problem.empty() && given("--csv") && given("--summary"))
                problem = "--csv and --summary: give one";
        } else if (const char* historyOnly =
                       firstGiven({"--since", "--instrument", "--csv", "--summary"})) {
            problem = std::string(historyOnly) + " applies to history only";
        } else if (o.command == Command::Backtest && given("--history")) {
            problem = "--history applies to serve and history";
        } else if (o.source == SourceKind::Replay && o.data.empty())
            problem = "--source replay needs --data FILE...";
        else if (o.source != SourceKind::Replay && !o.data.empty())
            problem = "--data goes with --source replay";
        else if (given("--speed") &&
                 (o.command != Command::Serve || o.source != SourceKind::Replay))
            problem = "--speed applies to serving a replay";
        else if (given("--stale-after") &&
                 (o.command != Command::Serve || o.source == SourceKind::Simulated))
            // The simulated market makes its bars itself: it cannot fall silent while it runs.
            problem = "--stale-after applies to serving a replay or stdin";
        else if (o.command == Command::Serve && o.source == SourceKind::Replay &&
                 std::chrono::duration<double>(o.staleAfter).count() <= kBarSeconds / o.speed)
            // Every instrument would be stale between two of its bars.
            problem = "--stale-after " + seconds(o.staleAfter) + " is not longer than a bar at " +
                      "--speed " + decimalText(o.speed) + " (" +
                      decimalText(kBarSeconds / o.speed) +
                      " s): give a longer --stale-after or a higher --speed";
        else if (o.command == Command::Backtest) {
            if (o.source == SourceKind::Stdin)
                problem = "backtest runs on a simulated market or a replay, not stdin";
            else if (given("--days") && o.source != SourceKind::Simulated)
                problem = "--days applies to a simulated backtest";
            for (const char* serveOnly : {"--listen", "--path", "--threads"})
                if (problem.empty() && given(serveOnly))
                    problem = std::string(serveOnly) + " applies to serve only";
        } else {
            for (const char* backtestOnly : {"--days", "--payout"})
                if (problem.empty() && given(backtestOnly))
                    problem = std::string(backtestOnly) + " applies to backtest only";
        }
        if (!problem.empty()) {
            m_result.status = OptionsResult::Status::Error;
            m_result.error = problem;
        }
    }

    std::span<const std::string_view> m_args;
    std::set<std::string> m_given;
    OptionsResult m_result;
};

} // namespace

Options defaultOptions() {
    Options o;
    o.listenHost = kDefaultListenHost;
    o.listenPort = ZENTRAVO_DEFAULT_PORT;
    o.path = ZENTRAVO_DEFAULT_PATH;
    o.threads = std::max(1u, std::thread::hardware_concurrency());
    return o;
}

OptionsResult parseOptions(std::span<const std::string_view> args) {
    return Parser(args).run();
}

std::string usageText() {
    const Options d = defaultOptions();
    return "Usage: zentravo-service [serve|backtest|history] [options]\n"
           "\n"
           "  serve      (the default) work out signals bar by bar and serve the message over\n"
           "             HTTP: GET or HEAD on the path, any query; every signal and outcome\n"
           "             is kept in the history file\n"
           "  backtest   run the signal rules over a simulated market or a replay and print\n"
           "             the hit rate per instrument\n"
           "  history    print the signals kept in the history file as CSV, or a summary\n"
           "\n"
           "Options:\n"
           "  --listen HOST:PORT   where to serve (default " +
           d.listenHost + ":" + std::to_string(d.listenPort) +
           "; [::1]:PORT for IPv6)\n"
           "  --path PATH          the message's path (default " +
           d.path +
           ")\n"
           "  --source KIND        simulated (default), replay or stdin (tick lines\n"
           "                       SYMBOL,unix_time,price)\n"
           "  --data FILE...       one-minute bar files for replay (implies --source replay)\n"
           "  --speed X            replay speed, 1 = real time (default 1)\n"
           "  --seed N             seed of the simulated market (default " +
           std::to_string(kDefaultSeed) +
           ")\n"
           "  --expiry MINUTES     how long a signal runs before its outcome (default " +
           std::to_string(kDefaultExpiryMinutes) +
           ")\n"
           "  --stale-after SECONDS\n"
           "                       an instrument without a new bar for this long goes out\n"
           "                       with every item 0; when every one has, the message path\n"
           "                       answers 503 (replay and stdin; default " +
           std::to_string(kDefaultStaleAfter.count()) +
           ", keep it above 65\n"
           "                       for a live tick feed, whose bars close a minute apart)\n"
           "  --threads N          server threads (default " +
           std::to_string(d.threads) +
           ", the processor count)\n"
           "  --days N             days of simulated market to backtest (default " +
           std::to_string(kDefaultBacktestDays) +
           ")\n"
           "  --payout P           payout of a won trade for the break-even rate (default 0.80)\n"
           "  --history FILE       the history file, an SQLite database (default " +
           std::string(kDefaultHistoryFile) +
           "\n"
           "                       in the working folder)\n"
           "  --since TIME         history: signals from this UTC time or date on\n"
           "  --instrument NAME    history: one instrument (EURUSD, AAPL, ...)\n"
           "  --csv                history: one line per signal with its outcome (the default)\n"
           "  --summary            history: hit rate and 95% interval per instrument\n"
           "  --help               show this text\n"
           "\n"
           "Times in the message and the trade log are UTC. Stop with SIGINT or SIGTERM.\n";
}

} // namespace zentravo::service
