#pragma once
// How the signal rules would have done: signals, wins, losses and ties per instrument and
// overall, the hit rate with its 95 % Wilson interval, against the break-even rate of a
// payout. The bars go through the same desk as when serving, so a backtest tests the
// service's own code path.

#include "commands/options.h"
#include "sources/bar.h"
#include "sources/markets.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zentravo::service {

// The normal quantile for a two-sided 95 % interval.
inline constexpr double kWilsonZ95 = 1.959963984540054;

struct Interval {
    double low = 0;
    double high = 0;
};

// Wilson score interval of a proportion `successes`/`trials`; [0, 1] for no trials.
Interval wilsonInterval(std::uint64_t successes, std::uint64_t trials, double z = kWilsonZ95);

// The hit rate at which a trade that pays `payout` on a win and loses the stake on a loss
// breaks even: 1 / (1 + payout). Ties return the stake and do not count.
double breakEvenRate(double payout);

struct Outcomes {
    std::uint64_t signals = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t ties = 0;
    std::uint64_t open = 0; // not expired when the bars ran out
    double hitRate() const;
    Interval interval() const { return wilsonInterval(wins, wins + losses); }
};

struct BacktestReport {
    std::string description; // what ran: source, span, seed
    std::uint64_t bars = 0;
    std::array<Outcomes, kInstrumentCount> instruments{};
    Outcomes overall;
};

// Runs the rules over time-ordered bars.
BacktestReport backtestBars(const std::vector<BarEvent>& bars, int expiryMinutes,
                            std::string description);

// Runs the rules over `days` of the simulated market with `seed`.
BacktestReport backtestSimulated(std::uint64_t seed, int days, int expiryMinutes);

// The printed table.
std::string formatReport(const BacktestReport& report, double payout);

// The backtest command: runs what `options` asks for and writes the table to `out`.
// Returns the exit status; a bar file that cannot be used is reported on `err` (2).
int runBacktest(const Options& options, std::string& out, std::string& err);

} // namespace zentravo::service
