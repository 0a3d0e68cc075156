#pragma once
// The backtest command: how the signal rules would have done over a simulated market or a
// replay. Signals, wins, losses and ties per instrument and overall, the hit rate with its
// 95 % Wilson interval, against the break-even rate of a payout. The bars go through the same
// desk as when serving, so a backtest tests the service's own code path.

#include "market/bar.h"
#include "market/markets.h"
#include "record/track_record.h"
#include "signals/signal_desk.h"
#include "sources/source_config.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentravo::service {

inline constexpr int kDefaultBacktestDays = 5;
inline constexpr int kMaxBacktestDays = 3650;

struct BacktestConfig {
    // A replay's trading hours: the standard ones amended by this file, when given.
    std::string calendarFile;
    SourceConfig source;             // simulated or replay: a tick stream has no end to run to
    int days = kDefaultBacktestDays; // of the simulated market
    int expiryMinutes = kDefaultExpiryMinutes;
    double payout = kDefaultPayout; // of a won trade, for the break-even rate
    std::int64_t entryDelaySeconds = kDefaultEntryDelaySeconds;
};

struct BacktestReport {
    std::string description; // what ran: source, span, seed, entry
    std::uint64_t bars = 0;
    std::array<Tally, kInstrumentCount> instruments{};
    Tally overall; // its open signals had not expired when the bars ran out
};

// Runs the rules over time-ordered bars; trades enter `entryDelaySeconds` after their signal.
// With a calendar, bars outside their instrument's hours are left out and signals that
// cannot be traded not given, as when serving. The bars before `countFrom` only feed the
// indicators, as a replay's warm start does: the signals are counted from there on.
BacktestReport backtestBars(const std::vector<BarEvent>& bars, int expiryMinutes,
                            std::string description, std::int64_t entryDelaySeconds = 0,
                            const TradingCalendar* calendar = nullptr,
                            std::optional<std::int64_t> countFrom = std::nullopt);

// Runs the rules over `days` of the simulated market with `seed`, around the clock: a check
// of the rules on a random walk, which has no hours.
BacktestReport backtestSimulated(std::uint64_t seed, int days, int expiryMinutes,
                                 std::int64_t entryDelaySeconds = 0);

// The printed table.
std::string formatReport(const BacktestReport& report, double payout);

// "0.80", "0.0001": a payout with two decimals, or as many as it takes.
std::string payoutText(double payout);

// Runs what `config` asks for and writes the table to `out`. Returns the exit status; a bar
// file that cannot be used is reported on `err`.
int runBacktest(const BacktestConfig& config, std::string& out, std::string& err);

} // namespace zentravo::service
