#include "commands/backtest.h"

#include "signals/signal_desk.h"
#include "sources/bar_file.h"
#include "sources/simulated_market.h"
#include "text/utc_time.h"

#include <cmath>
#include <cstdio>

namespace zentravo::service {
namespace {

// Counts outcomes as the trade log settles them.
class CountingStore : public TradeStore {
public:
    explicit CountingStore(BacktestReport& report) : m_report(report) {}

    void signalGiven(const Trade& trade) override {
        for (Outcomes* o : {&m_report.instruments[trade.instrument], &m_report.overall}) {
            ++o->signals;
            ++o->open;
        }
    }

    void outcomeKnown(const Trade& trade) override {
        for (Outcomes* o : {&m_report.instruments[trade.instrument], &m_report.overall}) {
            --o->open;
            if (trade.outcome == Outcome::Win)
                ++o->wins;
            else if (trade.outcome == Outcome::Loss)
                ++o->losses;
            else if (trade.outcome == Outcome::Tie)
                ++o->ties;
        }
    }

private:
    BacktestReport& m_report;
};

std::string percent(double fraction) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * fraction);
    return text;
}

std::string row(std::string_view name, const Outcomes& o) {
    const Interval ci = o.interval();
    const bool decided = o.wins + o.losses > 0;
    char text[160];
    std::snprintf(
        text, sizeof text, "%-14.*s %8llu %6llu %7llu %5llu %9s   %s\n",
        static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(o.signals),
        static_cast<unsigned long long>(o.wins), static_cast<unsigned long long>(o.losses),
        static_cast<unsigned long long>(o.ties), decided ? percent(o.hitRate()).c_str() : "-",
        decided ? (percent(ci.low) + " - " + percent(ci.high)).c_str() : "-");
    return text;
}

} // namespace

Interval wilsonInterval(std::uint64_t successes, std::uint64_t trials, double z) {
    if (trials == 0) return {0, 1};
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(successes) / n;
    const double z2 = z * z;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

double breakEvenRate(double payout) {
    return 1.0 / (1.0 + payout);
}

double Outcomes::hitRate() const {
    const auto decided = wins + losses;
    return decided == 0 ? 0.0 : static_cast<double>(wins) / static_cast<double>(decided);
}

BacktestReport backtestBars(const std::vector<BarEvent>& bars, int expiryMinutes,
                            std::string description) {
    BacktestReport report;
    report.description = std::move(description);
    CountingStore store(report);
    SignalDesk desk("backtest", expiryMinutes, &store);
    for (const BarEvent& e : bars)
        desk.onBar(e);
    report.bars = bars.size();
    return report;
}

BacktestReport backtestSimulated(std::uint64_t seed, int days, int expiryMinutes) {
    BacktestReport report;
    report.description = "simulated market, " + std::to_string(days) + " day" +
                         (days == 1 ? "" : "s") + ", seed " + std::to_string(seed);
    CountingStore store(report);
    SignalDesk desk("backtest", expiryMinutes, &store);
    SimulatedMarket market(seed);
    const std::int64_t minutes = static_cast<std::int64_t>(days) * 24 * 60;
    for (std::int64_t m = 0; m < minutes; ++m)
        for (const BarEvent& e : market.minute(m * kBarSeconds))
            desk.onBar(e);
    report.bars = static_cast<std::uint64_t>(minutes) * kInstrumentCount;
    return report;
}

std::string formatReport(const BacktestReport& report, double payout) {
    char setting[160];
    std::snprintf(setting, sizeof setting,
                  "Payout %.2f: a hit rate above %s beats break-even (ties return the stake).\n",
                  payout, percent(breakEvenRate(payout)).c_str());
    std::string out = "Backtest: " + report.description + ", " + std::to_string(report.bars) +
                      " bars\n" + setting + "\n";
    out += "Instrument      Signals   Wins  Losses  Ties  Hit rate   95% interval\n";
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        out += row(feed::kInstruments[i].displayName, report.instruments[i]);
    out += row("Overall", report.overall);
    if (report.overall.open > 0) {
        out += '\n';
        out += std::to_string(report.overall.open);
        out += report.overall.open == 1 ? " signal had" : " signals had";
        out += " not expired when the bars ran out and are not counted.\n";
    }
    const Interval ci = report.overall.interval();
    if (report.overall.wins + report.overall.losses > 0) {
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

int runBacktest(const Options& options, std::string& out, std::string& err) {
    BacktestReport report;
    if (options.source == SourceKind::Replay) {
        ReplayData data = loadReplay(options.data);
        if (!data.ok()) {
            err = data.error;
            return 2;
        }
        const std::string span = formatMinute(data.bars.front().bar.time) + " to " +
                                 formatMinute(data.bars.back().bar.closeTime());
        report = backtestBars(data.bars, options.expiryMinutes, "replay " + span);
    } else {
        report = backtestSimulated(options.seed, options.days, options.expiryMinutes);
    }
    out = formatReport(report, options.payout);
    return 0;
}

} // namespace zentravo::service
