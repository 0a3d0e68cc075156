/*
 * Hands argument lists to parseOptions and checks what comes back: the filled options when the
 * status is Run, or one line of error text when it is Error. The large tests are tables whose rows
 * run through one loop, with a SCOPED_TRACE that names the row in a failure. Accepted rows carry a
 * predicate over Options, refused rows a piece of the expected message, and another table tries
 * both sides of a limit. A separate table compares the text servingLine makes from a ServeConfig.
 */
#include "commands/backtest.h"
#include "commands/options.h"
#include "commands/serve.h"
#include "http/http_server.h"
#include "serving/staleness.h"
#include "signals/signal_desk.h"
#include "sources/replay_source.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zentravo::service;

namespace {

OptionsResult parse(std::vector<std::string_view> args) {
    return parseOptions(args);
}

} // namespace

TEST(Options, DefaultsFollowTheBoardsAddress) {
    const OptionsResult r = parse({});
    ASSERT_EQ(r.status, OptionsResult::Status::Run);
    EXPECT_EQ(r.options.command, Command::Serve);
    EXPECT_EQ(r.options.serve.service.server.host, "127.0.0.1");
    EXPECT_EQ(r.options.serve.service.server.port, 8715);
    EXPECT_EQ(r.options.serve.service.server.path, "/signals");
    EXPECT_EQ(r.options.serve.source.kind, SourceKind::Simulated);
    EXPECT_EQ(r.options.serve.service.expiryMinutes, 5);
    // Only a lower bound is checked, so a default that differs between machines still passes,
    // while 0 would fail.
    EXPECT_GE(r.options.serve.service.server.threads, 1u);
    EXPECT_DOUBLE_EQ(r.options.serve.service.payout, 0.80);
    EXPECT_EQ(r.options.serve.service.entryDelaySeconds, kDefaultEntryDelaySeconds);
    EXPECT_FALSE(r.options.serve.source.seed) << "serve draws a new seed at every start";
}

TEST(Options, ReadsValidSettings) {
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        std::function<bool(const Options&)> holds;
    };
    // Rows without a command word are read as serve, and a value may follow its option as the next
    // argument or after an equals sign. In stale-after-replay a one-minute bar at speed 0.5 takes
    // 60 / 0.5 = 120 s, so 121 is the smallest whole number that passes.
    const Case cases[] = {
        {"serve-word", {"serve"}, [](const Options& o) { return o.command == Command::Serve; }},
        {"listen",
         {"--listen", "0.0.0.0:9000"},
         [](const Options& o) {
             return o.serve.service.server.host == "0.0.0.0" && o.serve.service.server.port == 9000;
         }},
        {"listen-equals",
         {"--listen=127.0.0.1:0"},
         [](const Options& o) { return o.serve.service.server.port == 0; }},
        {"listen-ipv6",
         {"--listen", "[::1]:8080"},
         [](const Options& o) {
             // The brackets only separate the address from the port and are not kept in the host:
             // [::1]:8080 gives ::1 and 8080. servingLine puts them back when it writes a URL.
             return o.serve.service.server.host == "::1" && o.serve.service.server.port == 8080;
         }},
        {"path",
         {"--path", "/feed/x"},
         [](const Options& o) { return o.serve.service.server.path == "/feed/x"; }},
        {"no-admin-listener", {}, [](const Options& o) { return !o.serve.admin; }},
        {"metrics-port-alone-is-loopback",
         {"--metrics-listen", "8716"},
         [](const Options& o) {
             return o.serve.admin && o.serve.admin->host == "127.0.0.1" &&
                    o.serve.admin->port == 8716;
         }},
        {"metrics-host-port",
         {"--metrics-listen=10.0.0.5:9100"},
         [](const Options& o) {
             return o.serve.admin && o.serve.admin->host == "10.0.0.5" &&
                    o.serve.admin->port == 9100;
         }},
        {"metrics-ipv6",
         {"--metrics-listen", "[::1]:9100"},
         [](const Options& o) {
             return o.serve.admin && o.serve.admin->host == "::1" && o.serve.admin->port == 9100;
         }},
        {"metrics-and-listen-both-free-ports",
         {"--listen", "127.0.0.1:0", "--metrics-listen", "0"},
         [](const Options& o) {
             // Port 0 asks the system to pick a free port, so 0 and 0 do not clash, while 8715
             // against the default 8715 is refused in the next test.
             return o.serve.admin && o.serve.admin->port == 0 && o.serve.service.server.port == 0;
         }},
        {"data-implies-replay",
         {"--data", "a.csv", "b.csv", "--speed", "60"},
         [](const Options& o) {
             // No --source is given: naming files is enough to select replay. --data takes
             // arguments until the next option, so a.csv and b.csv are files and --speed ends the
             // list.
             return o.serve.source.kind == SourceKind::Replay && o.serve.source.data.size() == 2 &&
                    o.serve.source.speed == 60;
         }},
        {"data-named-like-an-option",
         {"--data", "./-a.csv"},
         [](const Options& o) {
             // A leading dash would make the argument an option, as the refused -x rows show; the
             // ./ in front is what lets such a file be named.
             return o.serve.source.data == std::vector<std::string>{"./-a.csv"};
         }},
        {"data-twice",
         {"--source", "replay", "--data", "a.csv", "--data", "b.csv"},
         [](const Options& o) { return o.serve.source.data.size() == 2; }},
        {"stdin",
         {"--source", "stdin"},
         [](const Options& o) {
             return o.serve.source.kind == SourceKind::Stdin &&
                    o.serve.service.staleAfter == std::chrono::seconds(180);
         }},
        {"instruments-stdin",
         {"--source", "stdin", "--instruments", "EURUSD, aapl,coca-cola"},
         [](const Options& o) {
             // Names are matched without regard to case, and a space after a comma is skipped. The
             // three names set places 0, 6 and 8 of an array that starts all false, and comparing
             // the whole array also catches an instrument that should not be covered.
             Coverage covered{};
             covered[0] = covered[6] = covered[8] = true;
             return o.serve.service.covered == covered;
         }},
        {"stale-after-stdin",
         {"--source", "stdin", "--stale-after", "2"},
         [](const Options& o) { return o.serve.service.staleAfter == std::chrono::seconds(2); }},
        {"stale-after-replay",
         {"--data", "a.csv", "--speed", "0.5", "--stale-after", "121"},
         [](const Options& o) { return o.serve.service.staleAfter == std::chrono::seconds(121); }},
        {"seed-expiry-threads",
         {"--seed", "18446744073709551615", "--expiry", "15", "--threads", "8"},
         [](const Options& o) {
             // 18446744073709551615 is 2^64 - 1, the largest value a 64-bit unsigned seed holds,
             // so a parser that went through a signed or floating type would fail here.
             return o.serve.source.seed == 18446744073709551615ULL &&
                    o.serve.service.expiryMinutes == 15 && o.serve.service.server.threads == 8;
         }},
        {"backtest",
         {"backtest", "--days", "3", "--payout", "0.9", "--seed", "4"},
         [](const Options& o) {
             // The exact comparison with 0.9 holds when the text is rounded to the nearest double,
             // as the literal is; a less exact conversion could miss it by a bit.
             return o.command == Command::Backtest && o.backtest.days == 3 &&
                    o.backtest.payout == 0.9 && o.backtest.source.seed == 4;
         }},
        {"serve-payout-entry-delay",
         {"--payout", "0.7", "--entry-delay", "0"},
         [](const Options& o) {
             // Zero is a real delay, not a missing one: it must replace the default rather than
             // fall back to it.
             return o.serve.service.payout == 0.7 && o.serve.service.entryDelaySeconds == 0;
         }},
        {"backtest-entry-delay",
         {"backtest", "--entry-delay", "60"},
         [](const Options& o) { return o.backtest.entryDelaySeconds == 60; }},
        {"backtest-replay",
         {"backtest", "--data", "x.csv", "--expiry", "1"},
         [](const Options& o) {
             return o.backtest.source.kind == SourceKind::Replay && o.backtest.expiryMinutes == 1;
         }},
        {"history-file-default",
         {},
         [](const Options& o) { return o.serve.historyFile == "zentravo-history.sqlite"; }},
        {"serve-history",
         {"--history", "h.db"},
         [](const Options& o) { return o.serve.historyFile == "h.db"; }},
        {"history",
         {"history", "--history=h.db", "--since", "2024-01-02T14:05Z", "--instrument", "aapl",
          "--summary"},
         [](const Options& o) {
             // 2024-01-02T14:05Z is midnight at 1704153600 plus 14 x 3600 + 5 x 60 = 50700, which
             // makes 1704204300. The lower-case aapl finds index 6, the same index --instruments
             // uses for it.
             return o.command == Command::History && o.history.file == "h.db" &&
                    o.history.filter.since == 1704204300 && o.history.filter.instrument == 6u &&
                    o.history.summary;
         }},
        {"history-since-unix-seconds",
         {"history", "--since", "1704204300"},
         [](const Options& o) { return o.history.filter.since == 1704204300; }},
        {"history-since-date-csv",
         {"history", "--since", "2024-01-02", "--csv"},
         [](const Options& o) {
             // A date alone means 00:00 UTC of that day. The instrument filter must be empty
             // rather than 0, since index 0 is a real instrument, EURUSD.
             return o.history.filter.since == 1704153600 && !o.history.summary &&
                    !o.history.filter.instrument;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsResult r = parse(c.args);
        // ASSERT ends the whole test at a row that does not parse, so its options are not examined
        // and later rows do not run.
        ASSERT_EQ(r.status, OptionsResult::Status::Run) << r.error;
        EXPECT_TRUE(c.holds(r.options));
    }
}

TEST(Options, RejectsBadOnesWithOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        // Searched for as a substring, so a row can pin down just the option name or, where the
        // wording matters, a longer piece. In payout-over-the-limit the space after 10 keeps a
        // limit such as 100 from matching.
        std::string_view mentions;
    };
    const Case cases[] = {
        {"unknown-option", {"--bogus"}, "--bogus"},
        {"instruments-unknown",
         {"--source", "stdin", "--instruments", "EURUSD,XAUUSD"},
         "instruments such as EURUSD,AAPL"},
        {"instruments-twice-the-same",
         {"--source", "stdin", "--instruments", "EURUSD,eur/usd"},
         "comma separated"},
        {"instruments-simulated", {"--instruments", "EURUSD"}, "--instruments"},
        {"unknown-command", {"run"}, "run"},
        {"stray-argument", {"serve", "extra"}, "extra"},
        {"missing-value", {"--seed"}, "--seed"},
        {"listen-no-port", {"--listen", "127.0.0.1"}, "HOST:PORT"},
        {"listen-big-port", {"--listen", "127.0.0.1:65536"}, "HOST:PORT"},
        {"listen-bare-ipv6", {"--listen", "::1:80"}, "HOST:PORT"},
        {"listen-port-alone", {"--listen", "8080"}, "HOST:PORT"},
        {"metrics-word", {"--metrics-listen", "yes"}, "[HOST:]PORT"},
        {"metrics-no-host", {"--metrics-listen", ":9100"}, "[HOST:]PORT"},
        {"metrics-on-the-public-port", {"--metrics-listen", "8715"}, "is the public port"},
        {"metrics-on-the-public-port-elsewhere",
         {"--listen", "10.0.0.5:9000", "--metrics-listen", "127.0.0.1:9000"},
         "is the public port"},
        {"metrics-backtest", {"backtest", "--metrics-listen", "9100"}, "--metrics-listen"},
        {"metrics-history", {"history", "--metrics-listen", "9100"}, "--metrics-listen"},
        {"path-relative", {"--path", "signals"}, "--path"},
        {"path-query",
         {"--path", "/s?x=1"},
         "--path: '/s?x=1' is not a path starting with '/' without '?', '#' or spaces"},
        {"source", {"--source", "file"}, "simulated, replay, stdin or fix"},
        {"fix-without-settings", {"--source", "fix"}, "--source fix needs --fix-settings FILE"},
        {"fix-settings-without-fix", {"--fix-settings", "fix.cfg"}, "--fix-settings applies to"},
        {"replay-without-data", {"--source", "replay"}, "--data"},
        {"data-with-simulated", {"--source", "simulated", "--data", "a.csv"}, "--data"},
        {"data-empty", {"--data", "--seed", "1"}, "--data"},
        {"data-then-short-option", {"--data", "a.csv", "-x"}, "unknown option '-x'"},
        {"data-only-short-option", {"--data", "-x"}, "--data needs at least one file"},
        {"short-option", {"-v"}, "unknown option '-v'"},
        {"speed-zero", {"--data", "a.csv", "--speed", "0"}, "--speed"},
        {"speed-word", {"--data", "a.csv", "--speed", "fast"}, "--speed"},
        {"speed-without-replay", {"--speed", "2"}, "--speed"},
        {"speed-over-the-limit", {"--data", "a.csv", "--speed", "1e7"}, "at most 1000000"},
        {"seed-negative", {"--seed", "-1"}, "--seed"},
        {"expiry-zero", {"--expiry", "0"}, "--expiry"},
        {"expiry-day-plus", {"--expiry", "1441"}, "--expiry"},
        {"threads-zero", {"--threads", "0"}, "--threads"},
        {"days-serve", {"--days", "2"}, "--days"},
        {"payout-history", {"history", "--payout", "0.7"}, "--payout"},
        {"entry-delay-negative", {"--entry-delay", "-1"}, "--entry-delay"},
        {"entry-delay-over-the-limit", {"backtest", "--entry-delay", "3601"}, "--entry-delay"},
        {"entry-delay-history", {"history", "--entry-delay", "15"}, "--entry-delay"},
        {"path-of-the-page", {"--path", "/"}, "record page"},
        {"path-of-the-record-data", {"--path", "/record.json"}, "record page"},
        {"payout-negative", {"backtest", "--payout", "-1"}, "--payout"},
        {"payout-over-the-limit", {"backtest", "--payout", "11"}, "at most 10 "},
        {"days-replay", {"backtest", "--data", "a.csv", "--days", "2"}, "--days"},
        {"seed-replay",
         {"backtest", "--data", "a.csv", "--seed", "2"},
         "--seed applies to the simulated market"},
        {"seed-stdin", {"--source", "stdin", "--seed", "2"}, "--seed applies to the simulated"},
        {"backtest-stdin", {"backtest", "--source", "stdin"}, "stdin"},
        {"backtest-listen", {"backtest", "--listen", "127.0.0.1:1"}, "--listen"},
        {"given-twice", {"--seed", "1", "--seed", "2"}, "twice"},
        {"history-empty-file", {"--history", ""}, "--history"},
        {"history-backtest", {"backtest", "--history", "h.db"}, "--history"},
        {"since-serve", {"--since", "2024-01-02"}, "--since"},
        {"summary-serve", {"--summary"}, "--summary"},
        {"since-bad", {"history", "--since", "yesterday"}, "--since"},
        {"instrument-unknown", {"history", "--instrument", "XAUUSD"}, "--instrument"},
        {"csv-and-summary", {"history", "--csv", "--summary"}, "--csv and --summary"},
        {"csv-value", {"history", "--csv=yes"}, "--csv"},
        {"history-listen", {"history", "--listen", "127.0.0.1:1"}, "--listen"},
        {"history-data", {"history", "--data", "a.csv"}, "--data"},
        {"stale-after-simulated", {"--stale-after", "60"}, "--stale-after applies"},
        {"stale-after-backtest", {"backtest", "--stale-after", "60"}, "--stale-after"},
        {"stale-after-zero", {"--source", "stdin", "--stale-after", "0"}, "--stale-after"},
        {"stale-after-fraction", {"--source", "stdin", "--stale-after", "1.5"}, "--stale-after"},
        {"stale-after-over-a-day",
         {"--source", "stdin", "--stale-after", "86401"},
         "--stale-after"},
        {"stale-after-a-bar-at-speed",
         {"--data", "a.csv", "--speed", "0.5", "--stale-after", "120"},
         "--stale-after 120 is not longer than a bar at --speed 0.5 (120 s)"},
        {"default-stale-after-slow-replay",
         {"--data", "a.csv", "--speed", "0.25"},
         "--stale-after 180 is not longer than a bar at --speed 0.25 (240 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsResult r = parse(c.args);
        // EXPECT is enough here, because the checks that follow read only r.error, and a failing
        // row then does not hide the rows after it.
        EXPECT_EQ(r.status, OptionsResult::Status::Error);
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

TEST(ServeCommand, TheStartUpLineSaysWhereAndFromWhat) {
    struct Case {
        const char* name;
        SourceKind source;
        std::optional<std::uint64_t> seed;
        const char* host;
        unsigned threads;
        const char* line;
    };
    // Only the simulated row carries the SIMULATED PRICES warning and a seed. One thread is
    // written in the singular, and the host ::1 is put back in brackets, since without them the
    // URL's port could not be told from the address.
    const Case cases[] = {
        {"simulated", SourceKind::Simulated, 42, "127.0.0.1", 1,
         "serving http://127.0.0.1:8715/signals (SIMULATED PRICES, not a market: simulated "
         "source, seed 42, expiry 5 min, entry 15 s after signal, 1 thread)"},
        {"replay-ipv6",
         SourceKind::Replay,
         {},
         "::1",
         4,
         "serving http://[::1]:8715/signals (replay source, expiry 5 min, entry 15 s after signal, "
         "4 threads)"},
        {"stdin-any",
         SourceKind::Stdin,
         {},
         "0.0.0.0",
         2,
         "serving http://0.0.0.0:8715/signals (stdin source, expiry 5 min, entry 15 s after "
         "signal, 2 threads)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What is not set here keeps its default, which is where expiry 5 min and entry 15 s in
        // the expected lines come from.
        ServeConfig config;
        config.source.kind = c.source;
        config.source.seed = c.seed;
        config.service.server.host = c.host;
        config.service.server.threads = c.threads;
        config.service.server.path = "/signals";
        EXPECT_EQ(servingLine(config, 8715), c.line);
    }
}

// --help and --version end the parsing as soon as they are met, so the result depends on what
// stands before them and not on what follows. With --version --help the status is Version, since
// it comes first.
TEST(Options, HelpWins) {
    EXPECT_EQ(parse({"backtest", "--help"}).status, OptionsResult::Status::Help);
    EXPECT_EQ(parse({"--version", "--help"}).status, OptionsResult::Status::Version);
    EXPECT_EQ(parse({"history", "--bogus-after", "--version"}).status, OptionsResult::Status::Error)
        << "options are read in order";
    EXPECT_EQ(parse({"--seed", "1", "--version", "--bogus"}).status,
              OptionsResult::Status::Version);
    EXPECT_EQ(parse({"--version=1"}).status, OptionsResult::Status::Error);
    EXPECT_EQ(parse({"-h"}).status, OptionsResult::Status::Help);
    EXPECT_EQ(parse({"--data", "a.csv", "-h"}).status, OptionsResult::Status::Help)
        << "an option after the files is an option, not a file";
    // Only the presence of each word is checked, so the help text can be laid out anew, but a new
    // option is covered only once it is added to this list.
    const std::string usage = usageText();
    for (const char* option :
         {"--listen",  "--path",        "--source",  "--data",           "--speed",
          "--seed",    "--expiry",      "--threads", "--days",           "--payout",
          "--history", "--stale-after", "--since",   "--instrument",     "--csv",
          "--summary", "--entry-delay", "history",   "--metrics-listen", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // What a bar file may look like is said where --data is.
    for (const char* layout :
         {"time,open,high,low,close[,volume]", "SYMBOL,time,open,high,low,close[,volume]",
          "YYYYMMDD HHMMSS;open;high;low;close;volume", "start of its minute", "UTC"})
        EXPECT_NE(usage.find(layout), std::string::npos) << layout;
}

// The range an error states is the range enforced: its upper limit is taken, one past it is
// refused with a message that names the limit.
TEST(Options, MessagesStateTheLimitsTheyEnforce) {
    struct Case {
        const char* option;
        std::vector<std::string_view> before; // what makes the option apply
        std::string limit;
        // One more for whole numbers; for speed and payout a fraction more, which would slip
        // through if the value were cut to a whole number before the check.
        std::string pastIt;
    };
    // Taking the numbers from the program's constants keeps the test right when a limit moves. The
    // cast to long is for the message check: std::to_string of a double writes six decimals, so 10
    // would become 10.000000 and not be found in a text that says 10.
    const Case cases[] = {
        {"--expiry", {}, std::to_string(kMaxExpiryMinutes), std::to_string(kMaxExpiryMinutes + 1)},
        {"--threads", {}, std::to_string(kMaxServerThreads), std::to_string(kMaxServerThreads + 1)},
        {"--stale-after",
         {"--source", "stdin"},
         std::to_string(kMaxStaleAfter.count()),
         std::to_string(kMaxStaleAfter.count() + 1)},
        {"--days",
         {"backtest"},
         std::to_string(kMaxBacktestDays),
         std::to_string(kMaxBacktestDays + 1)},
        {"--speed",
         {"--data", "a.csv"},
         std::to_string(static_cast<long>(kMaxReplaySpeed)),
         std::to_string(kMaxReplaySpeed + 0.5)},
        {"--entry-delay",
         {"backtest"},
         std::to_string(kMaxEntryDelaySeconds),
         std::to_string(kMaxEntryDelaySeconds + 1)},
        {"--payout",
         {"backtest"},
         std::to_string(static_cast<long>(kMaxPayout)),
         std::to_string(kMaxPayout + 0.01)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string_view> args = c.before;
        // Option and value go last, so that back() is the value and can be swapped without
        // touching the rest. The views refer to strings in the row, which lives longer than args.
        args.insert(args.end(), {c.option, c.limit});
        const OptionsResult at = parse(args);
        EXPECT_EQ(at.status, OptionsResult::Status::Run) << at.error;
        args.back() = c.pastIt;
        const OptionsResult past = parse(args);
        EXPECT_EQ(past.status, OptionsResult::Status::Error);
        // The space in front keeps the limit from matching the tail of a longer number: 10 would
        // be found in 110, but not with a space before it.
        EXPECT_NE(past.error.find(" " + c.limit), std::string::npos) << past.error;
    }
}
