// What the trading hours cost: one question to the calendar from nothing (a day or more of
// each market worked out in its zone), the same questions in time order through a cursor (as
// the sources, the desk and the builder ask them), and a tick of a live feed with and without
// the hours checked.
#include "market/calendar.h"
#include "sources/tick_source.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace zentravo::service;

namespace {

constexpr std::int64_t kMonday = 1773014400; // 2026-03-09T00:00Z

std::shared_ptr<const TradingCalendar> standard() {
    std::string error;
    auto calendar = TradingCalendar::standard(error);
    if (!calendar) std::abort();
    return std::make_shared<const TradingCalendar>(std::move(*calendar));
}

void CalendarAt(benchmark::State& state) {
    const auto calendar = standard();
    const auto instrument = static_cast<std::size_t>(state.range(0));
    std::int64_t t = kMonday;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calendar->at(instrument, t));
        t += 7919; // a prime number of seconds: every hour of the week in turn
    }
}
BENCHMARK(CalendarAt)->Arg(0)->Arg(6)->Arg(11);

void CursorInTimeOrder(benchmark::State& state) {
    const auto calendar = standard();
    HoursCursor cursor(*calendar);
    std::int64_t t = kMonday;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            benchmark::DoNotOptimize(cursor.isOpen(i, t));
        t += 1; // a tick a second of each instrument
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kInstrumentCount));
}
BENCHMARK(CursorInTimeOrder);

void TickPush(benchmark::State& state) {
    TickSource source(
        -1, "bench", [](const std::string&) {}, [] { return 1.9e9; });
    if (state.range(0)) source.keepHours(standard());
    double time = static_cast<double>(kMonday) + 36000; // Monday 10:00 UTC: the pairs trade
    std::size_t n = 0;
    for (auto _ : state) {
        source.push(Tick{0, time, 1.08 + 0.0001 * static_cast<double>(n++ % 7)});
        time += 0.01;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TickPush)->ArgName("hours")->Arg(0)->Arg(1);

} // namespace
