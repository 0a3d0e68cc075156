#pragma once
// The command line of zentravo-service: what to run and with which settings. Parsing only
// checks and converts; nothing is started here.

#include "commands/backtest.h"
#include "http/http_server.h"
#include "record/history.h"
#include "signals/signal_desk.h"
#include "sources/source_config.h"
#include "sources/staleness.h"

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
    std::string path;
    SourceKind source = SourceKind::Simulated;
    std::vector<std::string> data;
    double speed = 1.0;
    std::uint64_t seed = kDefaultSeed;
    int expiryMinutes = kDefaultExpiryMinutes;
    unsigned threads = 1;
    // An instrument without a new bar for this long is stale (replay and stdin sources).
    std::chrono::milliseconds staleAfter = kDefaultStaleAfter;
    int days = kDefaultBacktestDays;
    double payout = kDefaultPayout;
    std::string historyFile = std::string(kDefaultHistoryFile); // in the working folder
    std::optional<std::int64_t> since;     // history: signals from this time on
    std::optional<std::size_t> instrument; // history: of this instrument only
    bool summary = false;                  // history: the summary instead of the CSV
};

// Defaults that depend on the build (the board's service address) and the machine.
Options defaultOptions();

struct OptionsResult {
    enum class Status { Run, Help, Error };
    Status status = Status::Run;
    Options options;
    std::string error; // one line, for Status::Error
};

// `args` without the program name.
OptionsResult parseOptions(std::span<const std::string_view> args);

std::string usageText();

} // namespace zentravo::service
