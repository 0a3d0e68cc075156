#include "http/traffic.h"

namespace zentravo::service {

TrafficCounts::Shard& TrafficCounts::shard() {
    static std::atomic<std::size_t> nextThread{0};
    thread_local const std::size_t index =
        nextThread.fetch_add(1, std::memory_order_relaxed) % kTrafficShards;
    return m_shards[index];
}

TrafficTotals TrafficCounts::totals() const {
    TrafficTotals totals;
    for (std::size_t code = 0; code < m_shards[0].requests.size(); ++code) {
        std::uint64_t sum = 0;
        for (const Shard& s : m_shards)
            sum += s.requests[code].load(std::memory_order_relaxed);
        if (sum > 0) totals.requests.emplace_back(kLowestStatus + static_cast<int>(code), sum);
    }
    // Closed before opened: every close seen comes with its open, so more connections never
    // show as closed than opened.
    for (const Shard& s : m_shards)
        totals.connectionsClosed += s.closed.load(std::memory_order_acquire);
    for (const Shard& s : m_shards)
        totals.connectionsOpened += s.opened.load(std::memory_order_relaxed);
    return totals;
}

} // namespace zentravo::service
