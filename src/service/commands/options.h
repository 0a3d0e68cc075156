#pragma once
// The command line of zentravo-service: what to run and with which settings. Parsing only
// checks and converts; nothing is started here.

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

inline constexpr int kDefaultExpiryMinutes = 5;
inline constexpr int kMaxExpiryMinutes = 24 * 60;
inline constexpr std::uint64_t kDefaultSeed = 1;
inline constexpr int kDefaultBacktestDays = 5;
inline constexpr int kMaxBacktestDays = 3650;
inline constexpr double kDefaultPayout = 0.80;
inline constexpr double kMaxPayout = 10.0;
inline constexpr double kMaxSpeed = 1e6;
inline constexpr unsigned kMaxThreads = 256;
inline constexpr std::string_view kDefaultHistoryFile = "zentravo-history.sqlite";

enum class Command { Serve, Backtest, History };
enum class SourceKind { Simulated, Replay, Stdin };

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

std::string_view sourceName(SourceKind source);

} // namespace zentravo::service
