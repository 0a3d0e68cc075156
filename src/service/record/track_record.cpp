/*
 * Judges a trade from its entry and exit prices, keeps the tally of outcomes, and prints tallies
 * as a fixed-width text table with a hit rate and its confidence interval. A trade enters a tally
 * through add() and, if it was open then, moves to its final count through settle(). Header and
 * rows pass through the same tableLine(), so their columns line up.
 */
#include "record/track_record.h"

#include "text/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zentravo::service {
namespace {

// The summary table's columns, in the order they are printed.
struct Column {
    std::string_view title;
    std::size_t width;
    // The tally field this column prints, so a new count needs just one more entry in kColumns.
    std::uint64_t Tally::*count;
    bool openCount; // left out of a table without the open counts
};
constexpr std::string_view kNameTitle = "Instrument";
constexpr std::size_t kNameWidth = 14;
constexpr std::array<Column, 6> kColumns{{
    {"Signals", 8, &Tally::signals, false},
    {"Wins", 6, &Tally::wins, false},
    {"Losses", 7, &Tally::losses, false},
    {"Ties", 5, &Tally::ties, false},
    {"Open", 5, &Tally::open, true},
    {"Unsettled", 10, &Tally::unsettled, true},
}};
constexpr std::string_view kRateTitle = "Hit rate";
constexpr std::size_t kRateWidth = 9;
constexpr std::string_view kIntervalTitle = "95% interval";
constexpr std::string_view kNoRate = "-";

// `text` right-aligned in `width` after one space.
void cell(std::string& line, std::string_view text, std::size_t width) {
    // Text wider than its column is kept whole and shifts the rest of the line; the leading space
    // still parts it from its neighbour.
    line.push_back(' ');
    line.append(width > text.size() ? width - text.size() : 0, ' ');
    line += text;
}

// One line of the table: the name left-aligned, the counts and the rate right-aligned.
template <class Counts>
std::string tableLine(std::string_view name, Counts counts, OpenCounts open, std::string_view rate,
                      std::string_view interval) {
    std::string line(name);
    line.append(kNameWidth > name.size() ? kNameWidth - name.size() : 0, ' ');
    // The header passes a callable that gives titles, a row one that gives numbers.
    for (const Column& c : kColumns)
        if (open == OpenCounts::Shown || !c.openCount) cell(line, counts(c), c.width);
    cell(line, rate, kRateWidth);
    line += "   ";
    line += interval;
    line.push_back('\n');
    return line;
}

std::uint64_t& countOf(Tally& tally, Outcome outcome) {
    switch (outcome) {
    case Outcome::Open:
        return tally.open;
    case Outcome::Win:
        return tally.wins;
    case Outcome::Loss:
        return tally.losses;
    case Outcome::Tie:
        return tally.ties;
    case Outcome::Unsettled:
        break;
    }
    // Unsettled leaves the switch to arrive here, as would a value outside the enum, so a
    // reference is returned in every case.
    return tally.unsettled;
}

} // namespace

Outcome outcomeOf(Signal direction, double entry, double exit) {
    // Exact comparison: the smallest difference between the prices makes a win or a loss.
    if (exit == entry) return Outcome::Tie;
    const bool up = exit > entry;
    // A put wins when both sides are false: entry 1.20, exit 1.10 gives up = false, and direction
    // is not Call.
    return up == (direction == Signal::Call) ? Outcome::Win : Outcome::Loss;
}

std::string_view directionName(Signal direction) {
    return direction == Signal::Call ? "CALL" : "PUT";
}

std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Open:
        return "OPEN";
    case Outcome::Win:
        return "WIN";
    case Outcome::Loss:
        return "LOSS";
    case Outcome::Tie:
        return "TIE";
    case Outcome::Unsettled:
        return "UNSETTLED";
    }
    return "?";
}

Interval wilsonInterval(std::uint64_t successes, std::uint64_t trials, double z) {
    // Without trials nothing is known, so the whole range is returned, which also avoids dividing
    // by zero.
    if (trials == 0) return {0, 1};
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(successes) / n;
    const double z2 = z * z;
    // For 8 of 10 at z = 1.96 the centre is about 0.717, pulled from 0.8 towards one half, and
    // half is about 0.227, giving roughly 0.490 to 0.943.
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

double breakEvenRate(double payout) {
    // Where p * payout equals the 1 - p lost: a payout of 0.80 needs about 0.556.
    return 1.0 / (1.0 + payout);
}

std::string percent(double fraction) {
    return fixedDecimals(100.0 * fraction, 1) + "%";
}

void Tally::add(Outcome outcome) {
    ++signals;
    ++countOf(*this, outcome);
}

// Only for a trade already added as Open: the count is unsigned and would wrap below zero. signals
// stays, as add() counted the trade.
void Tally::settle(Outcome outcome) {
    --open;
    ++countOf(*this, outcome);
}

double Tally::hitRate() const {
    // 0.0 also stands for nothing decided, so callers check decided() to tell that from a run of
    // losses.
    return decided() == 0 ? 0.0 : static_cast<double>(wins) / static_cast<double>(decided());
}

std::string summaryHeader(OpenCounts open) {
    return tableLine(
        kNameTitle, [](const Column& c) { return c.title; }, open, kRateTitle, kIntervalTitle);
}

std::string summaryRow(std::string_view name, const Tally& tally, OpenCounts open) {
    // With nothing decided, both the rate and the interval print as a dash instead of a misleading
    // 0.0%.
    const bool decided = tally.decided() > 0;
    const Interval ci = tally.interval();
    return tableLine(
        name, [&](const Column& c) { return std::to_string(tally.*c.count); }, open,
        decided ? percent(tally.hitRate()) : std::string(kNoRate),
        decided ? percent(ci.low) + " - " + percent(ci.high) : std::string(kNoRate));
}

} // namespace zentravo::service
