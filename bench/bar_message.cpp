// The service's work per bar: the indicators, rules and trade log for all twelve
// instruments, then building and scrambling the message, and with it the track record page
// and its JSON as the service builds them. Goal: well under 1 ms a bar.
#include "http/record_page.h"
#include "signals/signal_desk.h"
#include "sources/simulated_market.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace zentravo::service;

namespace {

constexpr std::int64_t kWarmMinutes = 24 * 60;
constexpr std::int64_t kMeasuredMinutes = 20000;

// A desk after a simulated day, and the minutes of bars that follow it.
struct Setup {
    SignalDesk desk{"simulated", 5};
    std::vector<std::vector<BarEvent>> minutes;

    Setup() {
        SimulatedMarket market(1);
        std::int64_t t = 0;
        for (; t < kWarmMinutes * kBarSeconds; t += kBarSeconds)
            for (const BarEvent& e : market.minute(t))
                desk.onBar(e);
        for (std::int64_t m = 0; m < kMeasuredMinutes; ++m, t += kBarSeconds)
            minutes.push_back(market.minute(t));
    }
};

void oneBar(benchmark::State& state, bool indicators, bool message) {
    Setup setup;
    std::size_t next = 0;
    for (auto _ : state) {
        if (indicators) {
            for (const BarEvent& e : setup.minutes[next])
                setup.desk.onBar(e);
            next = (next + 1) % setup.minutes.size();
        }
        if (message) benchmark::DoNotOptimize(setup.desk.publish(0));
    }
}

void BM_BarAllInstrumentsWithMessage(benchmark::State& state) {
    oneBar(state, true, true);
}
void BM_BarIndicatorsAndTradeLogOnly(benchmark::State& state) {
    oneBar(state, true, false);
}
void BM_MessageOnly(benchmark::State& state) {
    oneBar(state, false, true);
}

// The message with the record page and its JSON, as serve builds them: the page's and the
// JSON's sizes are reported as counters.
void BM_MessageWithRecordPage(benchmark::State& state) {
    Setup setup;
    const RecordTerms terms{kDefaultPayout, true};
    std::shared_ptr<const Published> last;
    for (auto _ : state) {
        last = setup.desk.publish(0, {}, recordBodies(setup.desk.recordView(0), terms));
        benchmark::DoNotOptimize(last);
    }
    state.counters["page_bytes"] = static_cast<double>(last->page.body.size());
    state.counters["json_bytes"] = static_cast<double>(last->json.body.size());
}

} // namespace

BENCHMARK(BM_BarAllInstrumentsWithMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarIndicatorsAndTradeLogOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageWithRecordPage)->Unit(benchmark::kMicrosecond);
