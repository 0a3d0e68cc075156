#pragma once
// What a serving run counts for its operators besides the server's traffic: signals by
// direction, outcomes by result, skipped tick lines by reason, failed history writes; and
// the snapshot of all of it, with the service's state, that the admin listener shows.

#include "http/metrics.h"
#include "record/history.h"
#include "serving/service.h"
#include "sources/fix_status.h"
#include "sources/tick_source.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace zentravo::service {

// Counted by the threads that see them happen, read by the admin listener's.
class EventCounts {
public:
    void signalGiven(Signal direction) { add(m_signals[static_cast<std::size_t>(direction)]); }
    void outcomeKnown(Outcome outcome) { add(m_outcomes[static_cast<std::size_t>(outcome)]); }
    void tickRejected(TickRejection reason) {
        add(m_rejectedTicks[static_cast<std::size_t>(reason)]);
        add(m_rejectedSinceBar[static_cast<std::size_t>(reason)]);
    }
    // A new bar was kept: the ticks rejected before it did not stop the bars.
    void barKept() {
        for (auto& n : m_rejectedSinceBar)
            n.store(0, std::memory_order_relaxed);
    }
    void historyWriteFailed() { add(m_historyWriteErrors); }

    // Into the snapshot's counts.
    void fill(MetricsSnapshot& snapshot) const;

private:
    static void add(std::atomic<std::uint64_t>& n) { n.fetch_add(1, std::memory_order_relaxed); }

    std::array<std::atomic<std::uint64_t>, kSignalLabels.size()> m_signals{};
    std::array<std::atomic<std::uint64_t>, kOutcomeLabels.size()> m_outcomes{};
    std::array<std::atomic<std::uint64_t>, kTickRejectionLabels.size()> m_rejectedTicks{};
    std::array<std::atomic<std::uint64_t>, kTickRejectionLabels.size()> m_rejectedSinceBar{};
    std::atomic<std::uint64_t> m_historyWriteErrors{0};
};

// A TradeStore that counts every signal and outcome on their way to `inner` (may be null).
class CountingStore : public TradeStore {
public:
    CountingStore(TradeStore* inner, EventCounts& counts) : m_inner(inner), m_counts(counts) {}

    void signalAwaited(const Trade& trade) override;
    void signalGiven(const Trade& trade) override;
    void outcomeKnown(const Trade& trade) override;
    void barClosed(const BarEvent& event) override;
    void batchBegins() override;
    void batchEnds() override;

private:
    TradeStore* m_inner;
    EventCounts& m_counts;
};

struct BuildInfo {
    std::string_view version;
    std::string_view commit;
    std::string_view source;
};

// The admin listener's view now. `service` is null until it serves; `history` may be null.
// `fix`: the FIX session's state, for that source only.
MetricsSnapshot takeSnapshot(const BuildInfo& build, const Service* service,
                             const EventCounts& counts, const History* history,
                             const FixStatus* fix = nullptr);

} // namespace zentravo::service
