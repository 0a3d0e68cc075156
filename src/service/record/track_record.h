#pragma once
// The track record's arithmetic: what a trade is and how it ended, and how trades add up
// (the tally, the hit rate with its 95 % Wilson interval, the break-even rate of a payout,
// the summary table). The trade log, the backtest and the history command all count with
// it, so every report counts alike.

#include "feed/record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::service {

// CALL or PUT, in the message's own terms; a trade's is never None.
using feed::Signal;

enum class Outcome {
    Open,      // expiry not reached yet
    Win,       // the close at expiry is beyond the entry in the signal's direction
    Loss,      // ... on the other side
    Tie,       // the same price
    Unsettled, // the price at expiry cannot be known; never guessed
};

struct Trade {
    std::uint64_t id = 0;       // 1, 2, ... in the order the signals were given
    std::size_t instrument = 0; // index in feed::kInstruments
    std::int64_t time = 0;      // close of the bar that gave the signal, UTC seconds
    Signal direction = Signal::Call;
    double entry = 0;        // the first price known at or after time + entryDelay
    std::int64_t expiry = 0; // when that price was known + the expiry setting
    Outcome outcome = Outcome::Open;
    double exit = 0;             // the price at expiry, once settled
    std::int64_t entryDelay = 0; // seconds from the signal to the earliest entry
    // The price source that gave it ("simulated", "replay", "stdin", "fix"); empty when
    // unknown (a history from before sources were kept).
    std::string source;
    // When it entered (the second its entry price falls in), UTC seconds; 0 when unknown (a
    // history from before entry times were kept).
    std::int64_t entered = 0;

    bool operator==(const Trade&) const = default;
};

Outcome outcomeOf(Signal direction, double entry, double exit);
std::string_view directionName(Signal direction); // "CALL", "PUT"
std::string_view outcomeName(Outcome outcome);    // "WIN", "LOSS", "TIE", ...

// The normal quantile for a two-sided 95 % interval.
inline constexpr double kWilsonZ95 = 1.959963984540054;

struct Interval {
    double low = 0;
    double high = 0;
};

// Wilson score interval of a proportion `successes`/`trials`; [0, 1] for no trials.
Interval wilsonInterval(std::uint64_t successes, std::uint64_t trials, double z = kWilsonZ95);

// What a won trade pays on its stake unless told otherwise, and the most it may be set to.
inline constexpr double kDefaultPayout = 0.80;
inline constexpr double kMaxPayout = 10.0;

// The hit rate at which a trade that pays `payout` on a win and loses the stake on a loss
// breaks even: 1 / (1 + payout). Ties return the stake and do not count.
double breakEvenRate(double payout);

// "63.6%": a fraction as a percentage with one decimal.
std::string percent(double fraction);

struct Tally {
    std::uint64_t signals = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t ties = 0;
    std::uint64_t open = 0;
    std::uint64_t unsettled = 0;

    // A signal given, counted with the outcome it has now (Open until it settles).
    void add(Outcome outcome);
    // An open signal has settled with `outcome`.
    void settle(Outcome outcome);

    // Signals won or lost: a tie returns the stake, open and unsettled ones have no result.
    std::uint64_t decided() const { return wins + losses; }
    // Wins among the decided signals; 0 without any.
    double hitRate() const;
    Interval interval() const { return wilsonInterval(wins, decided()); }
    bool operator==(const Tally&) const = default;
};

// Whether a summary table shows the open and unsettled counts. A history has both; a
// backtest has no unsettled signals and notes its few open ones below the table.
enum class OpenCounts { Shown, Hidden };

// The summary table: a header line, then a row per name with the signals, wins, losses,
// ties, (open, unsettled,) the hit rate and its 95 % interval ("-" for both without a
// decided signal).
std::string summaryHeader(OpenCounts open);
std::string summaryRow(std::string_view name, const Tally& tally, OpenCounts open);

} // namespace zentravo::service
