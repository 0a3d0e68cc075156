// What counting costs a request on the serving path: TrafficCounts::answered from one and
// from two threads at once (each on a shard of its own), against one atomic counter that
// every thread shares, and a reader's sum of the shards.
#include "http/traffic.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace zentravo::service;

namespace {

TrafficCounts counts;
std::atomic<std::uint64_t> shared{0};

void BM_AnsweredSharded(benchmark::State& state) {
    for (auto _ : state)
        counts.answered(200);
}
BENCHMARK(BM_AnsweredSharded)->Threads(1)->Threads(2)->UseRealTime();

void BM_OneSharedAtomic(benchmark::State& state) {
    for (auto _ : state)
        shared.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_OneSharedAtomic)->Threads(1)->Threads(2)->UseRealTime();

void BM_Totals(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(counts.totals());
}
BENCHMARK(BM_Totals);

} // namespace
