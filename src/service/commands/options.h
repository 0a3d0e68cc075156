#pragma once
// The command line of zentravo-service: which command to run and with which settings. Every
// option is one row of a table (its name, the value it takes, how that value is read and the
// range it must lie in, where the option applies, its help line), and the error messages and
// the help text are made from those rows. Parsing only checks and converts; main turns the
// result into the settings of each part, and nothing is started here.

#include "sources/source_config.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

enum class Command { Serve, Backtest, History };

struct Options {
    Command command = Command::Serve;
    std::string listenHost;
    std::uint16_t listenPort = 0;
    // Where the admin listener (/metrics, /health) listens: only when `metrics`.
    bool metrics = false;
    std::string metricsHost;
    std::uint16_t metricsPort = 0;
    std::string path;
    SourceKind source = SourceKind::Simulated;
    std::vector<std::string> data;
    std::string fixSettings; // --source fix: the session settings file
    double speed = 1.0;
    std::optional<std::uint64_t> seed; // none: serve draws one, backtest takes kDefaultSeed
    int expiryMinutes = 0;
    std::int64_t entryDelaySeconds = 0; // from a signal to its trade's entry
    unsigned threads = 1;
    // An instrument without a new bar for this long is stale (replay and stdin sources).
    std::chrono::milliseconds staleAfter{};
    int days = 0;
    double payout = 0;
    std::string historyFile;
    std::optional<std::int64_t> since;     // history: signals from this time on
    std::optional<std::size_t> instrument; // history: of this instrument only
    bool summary = false;                  // history: the summary instead of the CSV
};

// What runs when nothing is given: the defaults of each part, the board's service address
// (from the build) and the machine's processor count.
Options defaultOptions();

struct OptionsResult {
    enum class Status { Run, Help, Version, Error };
    Status status = Status::Run;
    Options options;
    std::string error; // one line, for Status::Error
};

// `args` without the program name.
OptionsResult parseOptions(std::span<const std::string_view> args);

std::string usageText();

} // namespace zentravo::service
