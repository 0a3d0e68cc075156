#pragma once
// What a listener has done, counted on its serving path: requests answered by status code,
// connections opened and closed. Each server thread counts into a shard of its own (relaxed
// atomics on cache lines no other thread writes, as a rule), so counting costs a request
// an uncontended add; a reader sums the shards.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zentravo::service {

// Shards to spread the server threads over; threads beyond it share, which stays correct.
inline constexpr std::size_t kTrafficShards = 16;
// Each shard on lines of its own (x86-64 and most ARM cores have 64-byte cache lines).
inline constexpr std::size_t kCacheLineBytes = 64;
// Every status code HTTP has is counted apart; a code outside them (none is ever sent)
// would count as the highest.
inline constexpr int kLowestStatus = 100;
inline constexpr int kHighestStatus = 599;

struct TrafficTotals {
    std::vector<std::pair<int, std::uint64_t>> requests; // by status code, codes seen only
    std::uint64_t connectionsOpened = 0;
    std::uint64_t connectionsClosed = 0;
    std::uint64_t openConnections() const {
        return connectionsOpened > connectionsClosed ? connectionsOpened - connectionsClosed : 0;
    }
};

class TrafficCounts {
public:
    TrafficCounts() = default;
    TrafficCounts(const TrafficCounts&) = delete;
    TrafficCounts& operator=(const TrafficCounts&) = delete;

    void answered(int status) {
        if (status < kLowestStatus || status > kHighestStatus) status = kHighestStatus;
        shard().requests[static_cast<std::size_t>(status - kLowestStatus)].fetch_add(
            1, std::memory_order_relaxed);
    }
    void connectionOpened() { shard().opened.fetch_add(1, std::memory_order_relaxed); }
    // Release, so that a reader that sees the close sees its connection's open too.
    void connectionClosed() { shard().closed.fetch_add(1, std::memory_order_release); }

    // The sums so far: each count is exact, though counts made while this runs may be in
    // one sum and not yet in another.
    TrafficTotals totals() const;

private:
    struct alignas(kCacheLineBytes) Shard {
        std::array<std::atomic<std::uint64_t>, kHighestStatus - kLowestStatus + 1> requests{};
        std::atomic<std::uint64_t> opened{0};
        std::atomic<std::uint64_t> closed{0};
    };
    Shard& shard();

    std::array<Shard, kTrafficShards> m_shards{};
};

} // namespace zentravo::service
