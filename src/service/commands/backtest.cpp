/*
 * Feeds bars through a SignalDesk whose trade store merely counts, then prints the tallies with a
 * verdict against the break-even rate. runBacktest picks the path: a replay is loaded, given a
 * calendar and a count start and passed to backtestBars, while a simulated run makes its own bars
 * in backtestSimulated. Both fill a BacktestReport through a CountingStore that refers to it, and
 * formatReport turns the finished report into text.
 */
#include "commands/backtest.h"

#include "commands/program.h"
#include "market/calendar_file.h"
#include "sources/bar_file.h"
#include "sources/replay_source.h"
#include "sources/simulated_market.h"
#include "text/numbers.h"
#include "text/utc_time.h"

#include <charconv>

namespace zentravo::service {
namespace {

// Counts signals and outcomes as the trade log gives and settles them.
class CountingStore : public TradeStore {
public:
    explicit CountingStore(BacktestReport& report) : m_report(report) {}

    // A signal counts from when it is given, open while its trade waits for its entry, as in
    // the trade log and the history.
    void signalAwaited(const Trade& trade) override {
        // The instrument's tally and the overall one take the same events in all three callbacks,
        // so the overall row stays the sum of the rows above it.
        m_report.instruments[trade.instrument].add(trade.outcome);
        m_report.overall.add(trade.outcome);
    }

    void signalGiven(const Trade& trade) override {
        // With a delay of 15 the signal was added by signalAwaited, and adding it again would
        // count it twice; with a delay of 0 this call does the counting.
        if (trade.entryDelay > 0) return; // counted when it was given
        m_report.instruments[trade.instrument].add(trade.outcome);
        m_report.overall.add(trade.outcome);
    }

    void outcomeKnown(const Trade& trade) override {
        m_report.instruments[trade.instrument].settle(trade.outcome);
        m_report.overall.settle(trade.outcome);
    }

private:
    // Held by reference, so the report must outlive the store: both backtests declare the report
    // first.
    BacktestReport& m_report;
};

// ", entry 15 s after signal"; nothing for an entry at the signal bar's close.
std::string entryText(std::int64_t entryDelaySeconds) {
    return entryDelaySeconds > 0
               ? ", entry " + std::to_string(entryDelaySeconds) + " s after signal"
               : ", entry at the signal bar's close";
}

} // namespace

std::string payoutText(double payout) {
    // Two decimals as payouts are quoted, more when they would round the value away.
    const std::string quoted = fixedDecimals(payout, 2);
    // Reads the quoted text back to see whether two decimals lost anything: 0.8 gives "0.80",
    // which reads back equal and is kept; 0.0001 gives "0.00", which reads back as 0, so the exact
    // form is used.
    double shown = 0;
    std::from_chars(quoted.data(), quoted.data() + quoted.size(), shown);
    return shown == payout ? quoted : exactDecimal(payout);
}

BacktestReport backtestBars(const std::vector<BarEvent>& bars, int expiryMinutes,
                            std::string description, std::int64_t entryDelaySeconds,
                            const TradingCalendar* calendar,
                            std::optional<std::int64_t> countFrom) {
    BacktestReport report;
    report.description = std::move(description) + entryText(entryDelaySeconds);
    CountingStore store(report);
    SignalDesk desk("backtest", expiryMinutes, &store, EntryRule{entryDelaySeconds});
    // Stays empty without a calendar, and then no bar is left out below.
    std::optional<HoursCursor> hours;
    if (calendar) {
        desk.keepHours(*calendar);
        hours.emplace(*calendar);
    }
    for (const BarEvent& e : bars) {
        // A bar outside its hours is dropped before the desk sees it, so it neither moves an
        // indicator nor adds to the bar count.
        if (hours && !hours->isOpen(e.instrument, e.bar.time)) continue;
        // Set anew for each bar, before the desk gets it. With countFrom at 600, a bar at 540
        // warms up and one at 600 counts. Warm-up bars still add to report.bars.
        desk.setWarmingUp(countFrom && e.bar.time < *countFrom);
        desk.onBar(e);
        ++report.bars;
    }
    return report;
}

BacktestReport backtestSimulated(std::uint64_t seed, int days, int expiryMinutes,
                                 std::int64_t entryDelaySeconds) {
    BacktestReport report;
    report.description = "simulated market, " + std::to_string(days) + " day" +
                         (days == 1 ? "" : "s") + ", seed " + std::to_string(seed) +
                         entryText(entryDelaySeconds);
    CountingStore store(report);
    SignalDesk desk("backtest", expiryMinutes, &store, EntryRule{entryDelaySeconds});
    SimulatedMarket market(seed);
    // Bar times start at 0 and not at the current time, so a run depends on its arguments alone.
    // Five days make 5 * 24 * 60 = 7200 minutes.
    const std::int64_t minutes = static_cast<std::int64_t>(days) * 24 * 60;
    for (std::int64_t m = 0; m < minutes; ++m)
        for (const BarEvent& e : market.minute(m * kBarSeconds))
            desk.onBar(e);
    // Computed, not counted in the loop: it holds as long as the market gives one bar per
    // instrument for each minute.
    report.bars = static_cast<std::uint64_t>(minutes) * kInstrumentCount;
    return report;
}

std::string formatReport(const BacktestReport& report, double payout) {
    std::string out = "Backtest: " + report.description + ", " + std::to_string(report.bars) +
                      " bars\nPayout " + payoutText(payout) + ": a hit rate above " +
                      percent(breakEvenRate(payout)) +
                      " beats break-even (ties return the stake).\n\n";
    out += summaryHeader(OpenCounts::Hidden);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        out += summaryRow(feed::kInstruments[i].displayName, report.instruments[i],
                          OpenCounts::Hidden);
    out += summaryRow("Overall", report.overall, OpenCounts::Hidden);
    if (report.overall.open > 0) {
        out += '\n';
        out += std::to_string(report.overall.open);
        out += report.overall.open == 1 ? " signal had" : " signals had";
        out += " not expired when the bars ran out: counted as signals, without an outcome,\n"
               "so the hit rate leaves them out.\n";
    }
    const Interval ci = report.overall.interval();
    // Without a win or a loss there is no hit rate to judge, so the verdict is left out. Both
    // comparisons are strict. With break-even at 0.556, an interval from 0.57 to 0.62 beats it,
    // one from 0.48 to 0.53 loses, and one from 0.52 to 0.58 shows no edge.
    if (report.overall.decided() > 0) {
        const double breakEven = breakEvenRate(payout);
        out += ci.low > breakEven
                   ? "\nThe rules beat break-even (the whole interval lies above it).\n"
               : ci.high < breakEven
                   ? "\nThe rules lose money at this payout (the whole interval lies below "
                     "break-even).\n"
                   : "\nThe interval includes break-even: no edge shown either way.\n";
    }
    return out;
}

// `out` is written only on success; the early returns leave it as it was and report through `err`.
int runBacktest(const BacktestConfig& config, std::string& out, std::string& err) {
    BacktestReport report;
    if (config.source.kind == SourceKind::Replay) {
        ReplayData data = loadReplay(config.source.data);
        if (!data.ok()) {
            err = data.error;
            return kExitBadInput;
        }
        // Counted as a replay of the files counts them: from the end of its warm start.
        const auto countFrom = replayWarmUpEnd(data);
        // Reads the first and last bar, so it has to stay below the check that the data loaded.
        // The span runs from the start of the first bar to the close of the last.
        const std::string span = formatMinute(data.bars.front().bar.time) + " to " +
                                 formatMinute(data.bars.back().bar.closeTime()) +
                                 (countFrom ? ", counted from " + formatMinute(*countFrom) +
                                                  " after a replay's warm start"
                                            : std::string());
        std::optional<TradingCalendar> calendar = config.calendarFile.empty()
                                                      ? TradingCalendar::standard(err)
                                                      : readCalendarFile(config.calendarFile, err);
        if (!calendar) return kExitBadInput;
        report = backtestBars(data.bars, config.expiryMinutes, "replay " + span,
                              config.entryDelaySeconds, &*calendar, countFrom);
    } else {
        // A backtest repeats itself unless told otherwise: its table is quoted and compared.
        report = backtestSimulated(config.source.seed.value_or(kDefaultSeed), config.days,
                                   config.expiryMinutes, config.entryDelaySeconds);
    }
    out = formatReport(report, config.payout);
    return kExitSuccess;
}

} // namespace zentravo::service
