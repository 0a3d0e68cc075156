/*
 * Turns the command line into one checked Options value and builds the help text from the same
 * tables. Parser starts from the defaults, reads the arguments from left to right through each
 * option's reader, and then judges the combination in problem(). A reader sees one value alone,
 * while a `fits` function sees the finished options, so the order in which options were typed does
 * not matter to it. Settings shared by commands are written into several configs, and the checks
 * read the source from the serve side whichever command was chosen.
 */
#include "commands/options.h"

#include "http/http.h"
#include "market/bar.h"
#include "market/markets.h"
#include "service_config.h"
#include "sources/replay_source.h"
#include "sources/ticks.h"
#include "text/numbers.h"
#include "text/parsing.h"
#include "text/utc_time.h"

#include <algorithm>
#include <array>
#include <functional>
#include <thread>

namespace zentravo::service {
namespace {

using Bits = unsigned;

// Turns an enumerator into a one-bit set, so that a table row can name several commands with | and
// a check is a single &. The enumerators must stay below the number of bits in Bits.
constexpr Bits bit(Command command) {
    return 1u << static_cast<unsigned>(command);
}
constexpr Bits bit(SourceKind source) {
    return 1u << static_cast<unsigned>(source);
}
constexpr Bits kServe = bit(Command::Serve);
constexpr Bits kBacktest = bit(Command::Backtest);
constexpr Bits kHistory = bit(Command::History);
// Built from the source table, so a source added there is at once accepted wherever kAnySource
// stands. Rows that list their sources one by one have to be extended by hand.
constexpr Bits kAnySource = [] {
    Bits all = 0;
    for (const SourceKindInfo& s : kSourceKinds)
        all |= bit(s.kind);
    return all;
}();

// Where the help text starts on an option's line and on a command's.
constexpr std::size_t kOptionHelpColumn = 23;
// helpEntry wants two spaces before the label and at least two after it, so 13 leaves room for
// names of up to 9 characters; "backtest" has 8. A longer name pushes its help onto the next line.
constexpr std::size_t kCommandHelpColumn = 13;

// `sourceText` is read only when a source is refused, so a row that takes any source can leave it
// empty.
struct CommandRow {
    Command command;
    std::string_view name;
    Bits sources;                // the sources it runs on ...
    std::string_view sourceText; // ... in words
    std::string_view help;
};

// Must hold a row for each Command value: problem() looks the chosen command up here and uses the
// row it finds. The order is that of the usage line and the help.
const std::array<CommandRow, 3> kCommands{{
    {Command::Serve,
     "serve",
     kAnySource,
     {},
     "(the default) work out signals bar by bar and serve the message over\n"
     "HTTP: GET or HEAD on the path, any query; every signal and outcome\n"
     "is kept in the history file"},
    {Command::Backtest, "backtest", bit(SourceKind::Simulated) | bit(SourceKind::Replay),
     "a simulated market or a replay",
     "run the signal rules over a simulated market or a replay and print\n"
     "the hit rate per instrument"},
    {Command::History,
     "history",
     kAnySource,
     {},
     "print the signals kept in the history file as CSV, or a summary"},
}};

// What an option takes after its name.
enum class Takes {
    Value,   // one value, "--x VALUE" or "--x=VALUE"
    Files,   // every following argument that does not start with '-'
    Nothing, // a flag
    Help,    // nothing, and the rest of the command line is not read
    Version, // the same
};

// Reads an option's value into the options; false, leaving them alone, when the text is not
// what the option's `expected` says.
using Reader = std::function<bool(std::string_view text, Options& options)>;

// `read` may be empty for a flag, because Parser tests it there; for options that take a value or
// files it is called without a test and must be set. `expected` completes the sentence "--x:
// 'text' is not ...", so it has to be a noun phrase.
struct Value {
    Reader read{};
    std::string expected{}; // what a good value is: "a number of minutes from 1 to 1440"
};

// One row of the option table, which drives reading, checking and help alike. The views are filled
// from string literals, which live as long as the program; texts put together at run time, such as
// `help` and `expected`, are strings that own their characters.
struct Option {
    std::string_view name{};      // "--expiry"
    std::string_view shortName{}; // "-h", or empty
    std::string_view valueName{}; // "MINUTES" in the help; empty for a flag
    Takes takes = Takes::Value;
    Value value{};
    Bits commands = kServe | kBacktest; // where it applies ...
    std::string_view scope{};       // ... in words, where the commands' names do not say it well
    Bits sources = kAnySource;      // the sources it goes with ...
    std::string_view sourceScope{}; // ... in words, where they differ from `scope`'s
    std::string_view notWith{};     // an option it cannot be given with
    // What its value, given or not, must fit besides its own range, seen with the rest of
    // the command line: why it does not, or empty.
    std::function<std::string(const Options&)> fits{};
    std::string help{}; // lines after the first start on a line of their own
};

// "a", "a or b", "a, b or c" (with " or " as `last`)
std::string joined(const std::vector<std::string>& items, std::string_view last,
                   std::string_view between = ", ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Only the separator before the final item is `last`, so two items are joined without
        // `between` at all, and a single item stands bare.
        if (i > 0) out += i + 1 == items.size() ? last : between;
        out += items[i];
    }
    return out;
}

// A reader from `parse`, which gives a value or nothing for a text that is not one, and
// `store`, which puts the value into the options.
template <class Parse, class Store> Reader into(Parse parse, Store store) {
    // Captures copies of both functions, since the reader is kept in the option table long after
    // the call that made it has returned. `store` runs only on a parsed value, which is how a
    // failed read leaves the options alone.
    return [=](std::string_view text, Options& o) {
        const auto value = parse(text);
        if (value) store(o, *value);
        return value.has_value();
    };
}

// A whole number from `low` to `high`.
template <class T, class Store>
Value wholeNumber(std::string_view what, T low, T high, Store store) {
    // Both bounds are allowed values. A number out of range becomes "no value", just like text
    // that is no number, so one message serves both: for a range from 1 to 3650, 3651 and "x" are
    // refused with the same words.
    const auto inRange = [=](std::string_view text) {
        const auto v = parseNumber<T>(text);
        return v && *v >= low && *v <= high ? v : std::nullopt;
    };
    return {into(inRange, store),
            std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high)};
}

// A decimal number above `low` and at most `high`.
template <class Store>
Value decimalAbove(std::string_view what, double low, double high, std::string_view note,
                   Store store) {
    // The lower bound itself is refused. For --speed that keeps 0 out, which matters because
    // staleAfterFitsSpeed divides by the speed.
    const auto inRange = [=](std::string_view text) {
        const auto v = parseFinite(text);
        return v && *v > low && *v <= high ? v : std::nullopt;
    };
    return {into(inRange, store), std::string(what) + " above " + exactDecimal(low) +
                                      " and at most " + exactDecimal(high) + std::string(note)};
}

// Keeps the two source configs in step. problem() looks at the serve side even for a backtest, so
// setting one of them alone would check one source and run another.
void setSourceKind(Options& o, SourceKind kind) {
    o.serve.source.kind = o.backtest.source.kind = kind;
}

// The names in the error message come from the same table the lookup uses, so the message lists
// what is accepted.
Value sourceChoice() {
    std::vector<std::string> names;
    for (const SourceKindInfo& s : kSourceKinds)
        names.emplace_back(s.name);
    return {into(&sourceKindNamed, [](Options& o, SourceKind kind) { setSourceKind(o, kind); }),
            joined(names, " or ")};
}

// In a request '?' starts the query, '#' a fragment, and white space ends the target, so a path
// holding one of them could not be matched as a path.
std::optional<std::string_view> messagePath(std::string_view text) {
    if (!text.starts_with("/") || text.find_first_of("?# \t\r\n") != std::string_view::npos)
        return std::nullopt;
    return text;
}

// Checks only that a name was given, as in "--history=" with nothing after it. Whether the file
// can be opened shows when it is used.
std::optional<std::string_view> fileName(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// "2024-01-02" has ten characters and a dash at index 4, so it becomes "2024-01-02T00:00Z". Ten
// plain digits have no dash there and go to parseTime unchanged.
std::optional<std::int64_t> sinceTime(std::string_view text) {
    // A date alone means its midnight, UTC.
    const bool date = text.size() == 10 && text[4] == '-';
    return parseTime(date ? std::string(text) + "T00:00Z" : std::string(text));
}

// "EURUSD,AAPL,coca-cola": each a name findInstrumentLoosely knows, none twice.
bool readInstruments(std::string_view text, Options& options) {
    // The names are gathered here first and written to the options only once the whole list is
    // good, so a bad third name does not leave the first two applied.
    std::vector<std::size_t> found;
    while (true) {
        // Without a comma, `comma` is npos and substr takes all the text that is left, so the last
        // name needs no case of its own.
        const auto comma = text.find(',');
        const auto named = findInstrumentLoosely(trimmed(text.substr(0, comma)));
        // Duplicates are compared by index and not by spelling, so two spellings of one instrument
        // count as the same one given twice.
        if (!named || std::find(found.begin(), found.end(), *named) != found.end()) return false;
        found.push_back(*named);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    Coverage& covered = options.serve.service.covered;
    // Cleared before the names are set: the list replaces the earlier coverage and does not add to
    // it.
    covered.fill(false);
    for (const std::size_t i : found)
        covered[i] = true;
    return true;
}

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};

// "HOST:PORT", "[IPv6]:PORT"; a bare "PORT" is on `defaultHost` when one is given.
std::optional<HostPort> parseHostPort(std::string_view text, std::string_view defaultHost = {}) {
    std::string_view host, port;
    // For "[::1]:8080" the "]:" is found at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port starts at index 6. The brackets are not part of the host.
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        // Splits at the last colon: "localhost:8080" gives "localhost" and "8080". In ":8080" the
        // host is empty and is refused below, even when there is a default host; the default
        // serves a text without a colon.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt; // IPv6 needs brackets
    } else {
        // With no default host this leaves the host empty, so a bare port fails the test below.
        host = defaultHost;
        port = text;
    }
    // Reading the port as a 16-bit number limits it to 65535. Port 0 is not refused here.
    const auto number = parseNumber<std::uint16_t>(port);
    if (host.empty() || !number) return std::nullopt;
    return HostPort{std::string(host), *number};
}

// Passes no default host, so "--listen 8080" is an error and the address has to be spelled out.
// Both fields are set only after the whole text has parsed.
bool readListen(std::string_view text, Options& options) {
    const auto address = parseHostPort(text);
    if (!address) return false;
    options.serve.service.server.host = address->host;
    options.serve.service.server.port = address->port;
    return true;
}

// Loopback unless told otherwise: what it shows is for the operators alone.
bool readMetricsListen(std::string_view text, Options& options) {
    const auto address = parseHostPort(text, kDefaultListenHost);
    if (!address) return false;
    // Giving the optional a value is what turns the admin listener on; without this option it
    // stays empty.
    options.serve.admin = AdminConfig{address->host, address->port};
    return true;
}

// The admin listener never shares the public port, even on another address: a cache in
// front of the public one must have no way to hand its pages out.
std::string metricsPortIsItsOwn(const Options& o) {
    // Port 0 asks the system for a free port, so two zeros do not mean the same port. The
    // comparison also covers a public port left at its default, because it runs on the finished
    // options.
    const auto& admin = o.serve.admin;
    if (!admin || admin->port == 0 || admin->port != o.serve.service.server.port) return {};
    return "--metrics-listen: port " + std::to_string(admin->port) +
           " is the public port (--listen); give the admin listener a port of its own";
}

// The cast drops a part of a second, so 1500 ms reads "1". --stale-after takes whole seconds, so a
// value given there is shown in full.
std::string seconds(std::chrono::milliseconds span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// A replay's instruments are stale between two of their bars when the stale time is not
// longer than a bar at the replay's speed.
std::string staleAfterFitsSpeed(const Options& o) {
    // A stale time equal to the bar's length is refused too. If a bar spans 60 s, at speed 2 one
    // arrives every 30 s, so 30 is refused and 31 passes. The check runs whether or not
    // --stale-after was given, so a slow --speed alone can fail against the default stale time.
    // The comparison is done in fractions of a second, as the speed need not divide the bar
    // evenly.
    const SourceConfig& source = o.serve.source;
    const auto staleAfter = o.serve.service.staleAfter;
    if (source.kind != SourceKind::Replay ||
        std::chrono::duration<double>(staleAfter).count() > kBarSeconds / source.speed)
        return {};
    return "--stale-after " + seconds(staleAfter) + " is not longer than a bar at --speed " +
           shortDecimal(source.speed) + " (" + shortDecimal(kBarSeconds / source.speed) +
           " s): give a longer --stale-after or a higher --speed";
}

// What runs when nothing is given: the defaults of each part, with the board's service
// address (from the build) and the machine's processor count.
Options defaultOptions() {
    Options o;
    o.serve.service.server.port = ZENTRAVO_DEFAULT_PORT;
    o.serve.service.server.path = ZENTRAVO_DEFAULT_PATH;
    // hardware_concurrency may return 0 when the count is not known; max keeps at least one
    // thread.
    o.serve.service.server.threads = std::max(1u, std::thread::hardware_concurrency());
    return o;
}

// The options in the order the help lists them.
std::vector<Option> makeOptions() {
    // Takes the defaults shown in the help from the same function Parser starts from, so the text
    // and the behaviour cannot drift apart.
    const Options d = defaultOptions();
    const ServiceConfig& ds = d.serve.service;
    std::vector<std::string> sources;
    for (const SourceKindInfo& s : kSourceKinds)
        sources.push_back(std::string(s.name) +
                          (s.kind == d.serve.source.kind ? " (default)" : ""));
    // A live tick feed's bar closes a grace time after its minute: a shorter stale time
    // would show the instruments stale between bars.
    const auto tickBarGap = kBarSeconds + static_cast<std::int64_t>(kTickCloseGraceSeconds);

    std::vector<Option> o;
    // Gives no `takes`, `sources` or `scope`: the defaults in Option mean one value, any source,
    // and a scope worded from the command names, here "serve only".
    o.push_back({.name = "--listen",
                 .valueName = "HOST:PORT",
                 .value = {&readListen, "HOST:PORT"},
                 .commands = kServe,
                 .help = "where to serve (default " + ds.server.host + ":" +
                         std::to_string(ds.server.port) + "; [::1]:PORT for IPv6)"});
    // The reader checks the address by itself. The clash with --listen is left to `fits`, since
    // --listen may come later on the command line.
    o.push_back({.name = "--metrics-listen",
                 .valueName = "[HOST:]PORT",
                 .value = {&readMetricsListen, "[HOST:]PORT"},
                 .commands = kServe,
                 .fits = &metricsPortIsItsOwn,
                 .help = "serve /metrics (Prometheus) and /health on an admin\n"
                         "listener of its own (off by default; a PORT alone\nis on " +
                         std::string(kDefaultListenHost) + "; never the --listen port)"});
    o.push_back({.name = "--path",
                 .valueName = "PATH",
                 .value = {into(&messagePath,
                                [](Options& opts, std::string_view path) {
                                    opts.serve.service.server.path = path;
                                }),
                           "a path starting with '/' without '?', '#' or spaces"},
                 .commands = kServe,
                 .fits =
                     [](const Options& opts) {
                         // Those two paths are already served by the track record, so the message
                         // cannot be put on them. A default path set by the build goes through
                         // this check as well.
                         const std::string& path = opts.serve.service.server.path;
                         return path == kRecordPagePath || path == kRecordJsonPath
                                    ? "--path " + path + " is the record page's"
                                    : std::string();
                     },
                 .help = "the message's path (default " + ds.server.path + "; " +
                         std::string(kRecordPagePath) + " and " + std::string(kRecordJsonPath) +
                         "\nserve the track record)"});
    o.push_back({.name = "--source",
                 .valueName = "KIND",
                 .value = sourceChoice(),
                 .fits =
                     [](const Options& opts) {
                         // Runs after finish() has settled the source, so bar files given without
                         // --source already count as a replay here. The serve side is enough for a
                         // backtest too, because --source and --data write both configs.
                         const SourceConfig& source = opts.serve.source;
                         if (source.kind == SourceKind::Fix && source.fixSettings.empty())
                             return std::string("--source fix needs --fix-settings FILE");
                         return source.kind == SourceKind::Replay && source.data.empty()
                                    ? std::string("--source replay needs --data FILE...")
                                    : std::string();
                     },
                 .help = joined(sources, " or ") + " (stdin: tick lines\nSYMBOL,unix_time,price; "
                                                   "fix: a FIX 4.4 quote session)"});
    // The source mask makes problem() refuse this file with any other source, in the words of
    // `scope`: "--fix-settings applies to serving a FIX session".
    o.push_back({.name = "--fix-settings",
                 .valueName = "FILE",
                 .value = {into(&fileName,
                                [](Options& opts, std::string_view file) {
                                    opts.serve.source.fixSettings = file;
                                }),
                           "a file name"},
                 .commands = kServe,
                 .scope = "serving a FIX session",
                 .sources = bit(SourceKind::Fix),
                 .help = "the FIX session's settings (QuickFIX's format, with\nUsername, "
                         "PasswordFile and Symbol.NAME keys; see\ndocs/DEPLOY.md)"});
    // The reader is called once per file and appends, so several files after one --data and
    // several --data options build up one list. It accepts any text, which is why no `expected` is
    // given.
    o.push_back({.name = "--data",
                 .valueName = "FILE...",
                 .takes = Takes::Files,
                 .value = {[](std::string_view file, Options& opts) {
                     opts.serve.source.data.emplace_back(file);
                     opts.backtest.source.data.emplace_back(file);
                     return true;
                 }},
                 .fits =
                     [](const Options& opts) {
                         // Reached with another source only when --source named it, since files
                         // alone switch to a replay. The files are refused then, not silently
                         // ignored.
                         const SourceConfig& source = opts.serve.source;
                         return source.kind != SourceKind::Replay && !source.data.empty()
                                    ? std::string("--data goes with --source replay")
                                    : std::string();
                     },
                 .help = "one-minute bar files for replay (implies --source replay)\n"
                         "and backtest, an instrument per file, named by the file\n"
                         "(EURUSD.csv) unless a column names it. Lines are\n"
                         "time,open,high,low,close[,volume] after an optional\n"
                         "header line naming the columns (time, open, high, low,\n"
                         "close, volume, symbol), or without a header\n"
                         "SYMBOL,time,open,high,low,close[,volume], or\n"
                         "YYYYMMDD HHMMSS;open;high;low;close;volume. A time is ISO\n"
                         "(2024-01-02T14:05Z; an offset such as +01:00 is allowed,\n"
                         "none means UTC) or unix seconds, the last layout's UTC;\n"
                         "a bar's time is the start of its minute"});
    o.push_back({.name = "--calendar",
                 .valueName = "FILE",
                 .value = {into(&fileName,
                                [](Options& opts, std::string_view file) {
                                    // One file serves both commands; the name is stored twice
                                    // because each command reads its own config.
                                    opts.serve.calendarFile = opts.backtest.calendarFile = file;
                                }),
                           "a file name"},
                 .help = "trading hours that amend the standard ones (currency pairs\n"
                         "Sun 17:00 - Fri 17:00 New York, US stocks on NYSE days,\n"
                         "Barclays on LSE days); outside them an instrument is closed,\n"
                         "not stale, and gives no signal (a simulated backtest runs\n"
                         "around the clock)"});
    o.push_back({.name = "--speed",
                 .valueName = "X",
                 .value = decimalAbove("a speed", 0, kMaxReplaySpeed, "",
                                       [](Options& opts, double v) {
                                           // Also stored for the backtest, though problem()
                                           // refuses the option there because of its command mask.
                                           opts.serve.source.speed = opts.backtest.source.speed = v;
                                       }),
                 .commands = kServe,
                 .scope = "serving a replay",
                 .sources = bit(SourceKind::Replay),
                 .help = "replay speed, 1 = real time (default " +
                         shortDecimal(d.serve.source.speed) + ")"});
    // Any 64-bit number is a seed, 0 included. "Not given" is an empty optional, and that is where
    // runBacktest falls back to kDefaultSeed.
    o.push_back({.name = "--seed",
                 .valueName = "N",
                 .value = {into(&parseNumber<std::uint64_t>,
                                [](Options& opts, std::uint64_t seed) {
                                    opts.serve.source.seed = opts.backtest.source.seed = seed;
                                }),
                           "a whole number"},
                 .sources = bit(SourceKind::Simulated),
                 .sourceScope = "the simulated market",
                 .help = "seed of the simulated market, to repeat a run (serve: a\nnew one at "
                         "every start, shown on the start-up line;\nbacktest: default " +
                         std::to_string(kDefaultSeed) + ")"});
    o.push_back({.name = "--expiry",
                 .valueName = "MINUTES",
                 .value = wholeNumber("a number of minutes", 1, kMaxExpiryMinutes,
                                      [](Options& opts, int v) {
                                          // Serving and backtesting take the same expiry, so a
                                          // backtest run with the same options judges the same
                                          // trades.
                                          opts.serve.service.expiryMinutes =
                                              opts.backtest.expiryMinutes = v;
                                      }),
                 .help = "how long a signal runs before its outcome (default " +
                         std::to_string(ds.expiryMinutes) + ")"});
    // 0 is a valid delay, so the lower bound is included here. It is written as a 64-bit zero
    // because both bounds must have one type for the template to deduce it.
    o.push_back({.name = "--entry-delay",
                 .valueName = "SECONDS",
                 .value = wholeNumber("a number of seconds", std::int64_t{0}, kMaxEntryDelaySeconds,
                                      [](Options& opts, std::int64_t v) {
                                          opts.serve.service.entryDelaySeconds =
                                              opts.backtest.entryDelaySeconds = v;
                                      }),
                 .help = "a trade enters at the first price known this long after its\n"
                         "signal (default " +
                         std::to_string(ds.entryDelaySeconds) +
                         ", a board's update period; 0 enters at the\nsignal bar's close)"});
    o.push_back(
        {.name = "--stale-after",
         .valueName = "SECONDS",
         .value = wholeNumber("a number of seconds", 1L, static_cast<long>(kMaxStaleAfter.count()),
                              [](Options& opts, long v) {
                                  // Stored as a duration, which the option's `fits` function
                                  // compares with the length of a bar at the replay's speed.
                                  opts.serve.service.staleAfter = std::chrono::seconds(v);
                              }),
         .commands = kServe,
         .scope = "serving a replay, stdin or fix",
         // The simulated market makes its bars itself: it cannot fall silent while it runs.
         .sources = bit(SourceKind::Replay) | bit(SourceKind::Stdin) | bit(SourceKind::Fix),
         .fits = &staleAfterFitsSpeed,
         .help = "an instrument without a new bar for this long goes out\n"
                 "with every item 0; when every one has, the message path\n"
                 "answers 503 (replay, stdin and fix; default " +
                 seconds(ds.staleAfter) + ", keep it above " + std::to_string(tickBarGap) +
                 "\nfor a live tick feed, whose bars close a minute apart)"});
    // The reader checks the names. The source mask refuses the option on the simulated market,
    // where `scope` supplies the wording.
    o.push_back({.name = "--instruments",
                 .valueName = "LIST",
                 .value = {&readInstruments, "instruments such as EURUSD,AAPL, comma separated"},
                 .commands = kServe,
                 .scope = "serving a replay, stdin or fix",
                 .sources = bit(SourceKind::Replay) | bit(SourceKind::Stdin) | bit(SourceKind::Fix),
                 .help = "the instruments the source covers (EURUSD,AAPL,...); the\n"
                         "others go out with every item 0 and are never stale\n"
                         "(default: a replay's those of its files, stdin and fix\nall twelve)"});
    // The bounds are unsigned, so the value is parsed as an unsigned number and the lower bound of
    // 1 rules out a server without threads.
    o.push_back({.name = "--threads",
                 .valueName = "N",
                 .value = wholeNumber(
                     "a thread count", 1u, kMaxServerThreads,
                     [](Options& opts, unsigned v) { opts.serve.service.server.threads = v; }),
                 .commands = kServe,
                 .help = "server threads (default " + std::to_string(ds.server.threads) +
                         ", the processor count)"});
    // Applies to one command and one source. `sourceScope` gives the second case its own wording:
    // with a replay the message reads "--days applies to a simulated backtest", where the
    // command's name alone would mislead.
    o.push_back({.name = "--days",
                 .valueName = "N",
                 .value = wholeNumber("a day count", 1, kMaxBacktestDays,
                                      [](Options& opts, int v) { opts.backtest.days = v; }),
                 .commands = kBacktest,
                 .sources = bit(SourceKind::Simulated),
                 .sourceScope = "a simulated backtest",
                 .help = "days of simulated market to backtest (default " +
                         std::to_string(d.backtest.days) + ")"});
    // The lower bound is left out and the upper one allowed: 0 is refused, 0.80 passes, and so
    // does kMaxPayout itself. The note becomes part of the error message, where it shows that a
    // fraction is meant and not a percentage.
    o.push_back({.name = "--payout",
                 .valueName = "P",
                 .value = decimalAbove("a payout fraction", 0, kMaxPayout,
                                       " (0.80 pays 80 %; a binary option's win pays at most its "
                                       "stake)",
                                       [](Options& opts, double v) {
                                           opts.serve.service.payout = opts.backtest.payout = v;
                                       }),
                 .help = "payout of a won trade for the break-even rate (default " +
                         fixedDecimals(ds.payout, 2) + ")"});
    o.push_back({.name = "--history",
                 .valueName = "FILE",
                 .value = {into(&fileName,
                                [](Options& opts, std::string_view file) {
                                    // Both commands get the same name, so a service and a later
                                    // look at its history meet at the same file. A backtest keeps
                                    // its counts in memory and does not take the option.
                                    opts.serve.historyFile = opts.history.file = file;
                                }),
                           "a file name"},
                 .commands = kServe | kHistory,
                 .help = "the history file, an SQLite database (default " + d.serve.historyFile +
                         "\nin the working folder)"});
    // The time is stored in the filter as an optional; without this option it stays empty and the
    // filter sets no lower limit.
    o.push_back(
        {.name = "--since",
         .valueName = "TIME",
         .value = {into(&sinceTime, [](Options& opts,
                                       std::int64_t since) { opts.history.filter.since = since; }),
                   "a time like 2024-01-02T14:05Z or a date like 2024-01-02"},
         .commands = kHistory,
         .help = "history: signals from this UTC time or date on"});
    // Keeps the instrument's index, which is what HistoryFilter compares with a trade. A name that
    // is not found is refused here, so the filter holds an index the lookup returned.
    o.push_back(
        {.name = "--instrument",
         .valueName = "NAME",
         .value = {into(&findInstrumentLoosely,
                        [](Options& opts, std::size_t i) { opts.history.filter.instrument = i; }),
                   "an instrument such as EURUSD or AAPL"},
         .commands = kHistory,
         .help = "history: one instrument (EURUSD, AAPL, ...)"});
    // Has no reader, because CSV is what runs when `summary` stays false. Its one effect is to be
    // recorded as given, so that --summary can be refused beside it.
    o.push_back({.name = "--csv",
                 .takes = Takes::Nothing,
                 .commands = kHistory,
                 .help = "history: one line per signal with its outcome (the default)"});
    // Naming --csv on this side is enough: problem() looks at the set of options given, so the
    // pair is found in either order of typing.
    o.push_back({.name = "--summary",
                 .takes = Takes::Nothing,
                 .value = {[](std::string_view, Options& opts) {
                     opts.history.summary = true;
                     return true;
                 }},
                 .commands = kHistory,
                 .notWith = "--csv",
                 .help = "history: hit rate and 95% interval per instrument"});
    // Allowed for all three commands. Reading stops as soon as it is met, so it does not get as
    // far as the command and source checks.
    o.push_back({.name = "--help",
                 .shortName = "-h",
                 .takes = Takes::Help,
                 .commands = kServe | kBacktest | kHistory,
                 .help = "show this text"});
    o.push_back({.name = "--version",
                 .takes = Takes::Version,
                 .commands = kServe | kBacktest | kHistory,
                 .help = "show the program's version"});
    return o;
}

// Built once, on first use, and not changed afterwards. Parser keeps pointers to the rows and
// compares options by address, so the table must neither grow nor be copied while they are in use.
const std::vector<Option>& options() {
    static const std::vector<Option> table = makeOptions();
    return table;
}

// Looks at long names only and returns null for an unknown one. Two callers use the result without
// a test, for "--source" and for a `notWith` name, so those names have to match a row of the
// table.
const Option* optionNamed(std::string_view name) {
    for (const Option& option : options())
        if (option.name == name) return &option;
    return nullptr;
}

// "  LABEL    help", the help's later lines under its first.
std::string helpEntry(std::string_view label, std::string_view help, std::size_t column) {
    std::string out = "  " + std::string(label);
    // With column 23, "--path PATH" makes 13 characters with its indent and gets 10 spaces.
    // "--metrics-listen [HOST:]PORT" makes 30, which is too long, so its help begins on the next
    // line at the same column.
    if (out.size() + 2 <= column)
        out.append(column - out.size(), ' ');
    else
        out += "\n" + std::string(column, ' ');
    for (char c : help) {
        out.push_back(c);
        if (c == '\n') out.append(column, ' ');
    }
    out.push_back('\n');
    return out;
}

// Holds the state of one parse: readAll() fills the options and the list of those given, finish()
// settles the source and checks the whole. The methods that return bool use false for "stop here",
// with the reason already in m_result.
class Parser {
public:
    // Keeps a view of the arguments and not a copy, so they must stay alive until run() has
    // returned.
    explicit Parser(std::span<const std::string_view> args) : m_args(args) {}

    OptionsResult run() {
        m_result.options = defaultOptions();
        // finish() is skipped after help, version or an error, so a request for help succeeds even
        // beside options that do not go together. The result is moved out below, so a Parser runs
        // once.
        if (readAll()) finish();
        return std::move(m_result);
    }

private:
    // False when parsing ends early: on help or on an error.
    bool readAll() {
        std::size_t i = 0;
        // A command is recognised only as the first argument; in a later place the same word is
        // refused as an unexpected argument. With no command the one in the defaults stands.
        if (i < m_args.size() && !m_args[i].starts_with("-")) {
            const auto command =
                std::find_if(kCommands.begin(), kCommands.end(),
                             [&](const CommandRow& c) { return c.name == m_args[i]; });
            if (command == kCommands.end())
                return error("unknown command '" + std::string(m_args[i]) + "'");
            m_result.options.command = command->command;
            ++i;
        }
        // read() moves `i` past the values it takes, and the loop's own step then goes on to the
        // next option.
        for (; i < m_args.size(); ++i)
            if (!read(i)) return false;
        return true;
    }

    // Reads the option at `i` and its value, moving `i` to the last argument taken. False
    // when parsing ends here: on help or on an error.
    bool read(std::size_t& i) {
        std::string_view arg = m_args[i];
        // Comes before the other checks because "-h" has a single dash and would be refused as
        // unknown below. Arguments are read in order, so a mistake in front of --help is still
        // reported as an error.
        for (const Option& option : options())
            if (endsReading(option) && (arg == option.name || arg == option.shortName)) {
                m_result.status = option.takes == Takes::Help ? OptionsResult::Status::Help
                                                              : OptionsResult::Status::Version;
                return false;
            }
        if (arg.starts_with("-") && !arg.starts_with("--"))
            return error("unknown option '" + std::string(arg) + "'");
        if (!arg.starts_with("--")) return error("unexpected argument '" + std::string(arg) + "'");
        std::optional<std::string_view> inlineValue;
        // Splits at the first '=', so the value may hold more of them: "--data=a=b.csv" names the
        // file "a=b.csv".
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const std::string name(arg);
        const Option* option = optionNamed(name);
        // Help and version are matched whole further up, so reaching them here means that a value
        // was attached, as in "--help=x".
        if (!option || endsReading(*option)) return error("unknown option '" + name + "'");
        const bool again = std::find(m_given.begin(), m_given.end(), option) != m_given.end();
        // A second value would quietly replace the first, so it is an error. File lists add up and
        // may be repeated.
        if (again && option->takes != Takes::Files) return error(name + " given twice");
        if (!again) m_given.push_back(option);

        Options& o = m_result.options;
        switch (option->takes) {
        case Takes::Files:
            // The reader's true counts as 1, so m_files grows by one for each file taken. An
            // inline file may be followed by more: "--data=a.csv b.csv" takes both.
            if (inlineValue) m_files += option->value.read(*inlineValue, o);
            // File names only: whatever looks like an option is one ("-h" too); a file whose
            // name starts with '-' is given as ./-name.
            while (i + 1 < m_args.size() && !m_args[i + 1].starts_with("-"))
                m_files += option->value.read(m_args[++i], o);
            if (m_files == 0) return error(name + " needs at least one file");
            return true;
        case Takes::Nothing:
            if (inlineValue) return error(name + " takes no value");
            // A flag's reader ignores the text, so it gets an empty one. The test matters because
            // --csv has no reader.
            if (option->value.read) option->value.read({}, o);
            return true;
        // Leaves the switch for the value handling below. Help and version have returned before
        // this point and are listed to keep the cases complete.
        case Takes::Value:
        case Takes::Help:
        case Takes::Version:
            break;
        }
        std::string_view value;
        // An empty inline value, as in "--expiry=", counts as given and is left to the reader to
        // refuse; a missing one is reported below.
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= m_args.size()) return error(name + " needs a value");
            // The next argument is taken even when it starts with a dash. "--expiry --seed"
            // therefore reports that '--seed' is not a number of minutes, and the seed option is
            // not read.
            value = m_args[++i];
        }
        if (!option->value.read(value, o))
            return error(name + ": '" + std::string(value) + "' is not " + option->value.expected);
        return true;
    }

    static bool endsReading(const Option& option) {
        return option.takes == Takes::Help || option.takes == Takes::Version;
    }

    // Returns false so that a caller can record the problem and stop in one statement, `return
    // error(...)`.
    bool error(std::string message) {
        m_result.status = OptionsResult::Status::Error;
        m_result.error = std::move(message);
        return false;
    }

    // Where `option` applies, for "--x applies to ...": "serve only", "serve and history".
    static std::string scopeText(const Option& option) {
        if (!option.scope.empty()) return std::string(option.scope);
        std::vector<std::string> names;
        for (const CommandRow& command : kCommands)
            if (option.commands & bit(command.command)) names.emplace_back(command.name);
        return joined(names, " and ") + (names.size() == 1 ? " only" : "");
    }

    bool given(const Option& option) const {
        // Compares addresses, so it must be given a row of the table itself and not a copy of one.
        return std::find(m_given.begin(), m_given.end(), &option) != m_given.end();
    }

    // What each option says about the others once all are read: the first problem found.
    std::string problem() const {
        // The order decides which of several problems is reported: options foreign to the command
        // first, then pairs that exclude each other, then the command's sources, and at last each
        // option against the source and the other values.
        const Options& o = m_result.options;
        const CommandRow& command =
            *std::find_if(kCommands.begin(), kCommands.end(),
                          [&](const CommandRow& c) { return c.command == o.command; });
        for (const Option& option : options())
            if (given(option) && !(option.commands & bit(o.command)))
                return o.command == Command::History
                           ? std::string(option.name) + " does not apply to history"
                           : std::string(option.name) + " applies to " + scopeText(option);
        for (const Option& option : options())
            if (given(option) && !option.notWith.empty() && given(*optionNamed(option.notWith)))
                return std::string(option.notWith) + " and " + std::string(option.name) +
                       ": give one";
        // The serve side stands for both configs, which setSourceKind keeps equal. The history
        // command accepts any source, so this check does not stop it.
        const SourceKind source = o.serve.source.kind;
        if (!(command.sources & bit(source)))
            return std::string(command.name) + " runs on " + std::string(command.sourceText) +
                   ", not " + std::string(sourceName(source));
        for (const Option& option : options()) {
            // Options of other commands are skipped, so a default that matters only for serving
            // cannot stop a backtest.
            if (!(option.commands & bit(o.command))) continue;
            // The wording falls back to `scope` and then to the command names when an option has
            // no `sourceScope` of its own.
            if (given(option) && !(option.sources & bit(source)))
                return std::string(option.name) + " applies to " +
                       (option.sourceScope.empty() ? scopeText(option)
                                                   : std::string(option.sourceScope));
            if (option.fits && (option.sources & bit(source)))
                if (std::string why = option.fits(o); !why.empty()) return why;
        }
        return {};
    }

    // Settles the source before problem() runs, because the checks depend on it: judged first,
    // "--data EURUSD.csv" would be measured against the default source.
    void finish() {
        Options& o = m_result.options;
        // Bar files name a replay unless another source is named.
        if (!o.serve.source.data.empty() && !given(*optionNamed("--source")))
            setSourceKind(o, SourceKind::Replay);
        if (std::string why = problem(); !why.empty()) error(std::move(why));
    }

    std::span<const std::string_view> m_args;
    // Pointers into the static option table. The list serves to find repeats and to tell an option
    // that was typed from one left at its default.
    std::vector<const Option*> m_given; // in the order given
    std::size_t m_files = 0;
    OptionsResult m_result;
};

} // namespace

// Uses a fresh Parser for each call, so nothing carries over from one command line to the next.
OptionsResult parseOptions(std::span<const std::string_view> args) {
    return Parser(args).run();
}

// Passes "|" as both separators, which gives "[serve|backtest|history]". Commands and options come
// from the tables Parser reads, so a new row shows up in the help without a change here.
std::string usageText() {
    std::vector<std::string> names;
    for (const CommandRow& command : kCommands)
        names.emplace_back(command.name);
    std::string out = "Usage: zentravo-service [" + joined(names, "|", "|") + "] [options]\n\n";
    for (const CommandRow& command : kCommands)
        out += helpEntry(command.name, command.help, kCommandHelpColumn);
    out += "\nOptions:\n";
    // A flag has no value name and is listed by its name alone, which avoids a trailing space in
    // the label and so in its measured width.
    for (const Option& option : options())
        out += helpEntry(option.valueName.empty()
                             ? std::string(option.name)
                             : std::string(option.name) + " " + std::string(option.valueName),
                         option.help, kOptionHelpColumn);
    out += "\nTimes in the message and the trade log are UTC. Stop with SIGINT or SIGTERM.\n";
    return out;
}

} // namespace zentravo::service
