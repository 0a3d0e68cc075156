/*
 * Counts a serving run's events and gathers them with the service's state into one snapshot.
 * CountingStore stands in front of the real store: it bumps the shared EventCounts and hands each
 * call on when there is an inner store. takeSnapshot reads those counts from the reader's thread,
 * then works on a copy of the service's status, so it does not wait for a message being built.
 */
#include "serving/operations.h"

#include <algorithm>
#include <chrono>

namespace zentravo::service {
namespace {

// The label tables follow the enums they name.
static_assert(static_cast<std::size_t>(Signal::Put) + 1 == kSignalLabels.size());
static_assert(static_cast<std::size_t>(Outcome::Unsettled) + 1 == kOutcomeLabels.size());
// EventCounts sizes its arrays by these tables and indexes them by the enum's value, so a table
// shorter than its enum would let a count land past the end. Each check reaches only as far as the
// enumerator it names: one added after it has to be named here instead.
static_assert(static_cast<std::size_t>(TickRejection::Unconfirmed) + 1 ==
              kTickRejectionLabels.size());

double secondsBetween(SteadyTime from, SteadyTime to) {
    // The builder may stamp its beat after the reader took `now`: a beat 0.002 s later would give
    // -0.002, shown as 0.
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

} // namespace

// Each counter is read on its own, not all at one instant: a tick rejected between the loops can
// show in rejectedSinceBar and not yet in rejectedTicks.
void EventCounts::fill(MetricsSnapshot& s) const {
    for (std::size_t i = 0; i < m_signals.size(); ++i)
        s.signals[i] = m_signals[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < m_outcomes.size(); ++i)
        s.outcomes[i] = m_outcomes[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < m_rejectedTicks.size(); ++i)
        s.rejectedTicks[i] = m_rejectedTicks[i].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < m_rejectedSinceBar.size(); ++i)
        s.rejectedSinceBar[i] = m_rejectedSinceBar[i].load(std::memory_order_relaxed);
    s.historyWriteErrors = m_historyWriteErrors.load(std::memory_order_relaxed);
}

void CountingStore::signalAwaited(const Trade& trade) {
    // Counted when its trade enters.
    if (m_inner) m_inner->signalAwaited(trade);
}

void CountingStore::signalGiven(const Trade& trade) {
    m_counts.signalGiven(trade.direction);
    if (m_inner) m_inner->signalGiven(trade);
}

void CountingStore::outcomeKnown(const Trade& trade) {
    m_counts.outcomeKnown(trade.outcome);
    if (m_inner) m_inner->outcomeKnown(trade);
}

void CountingStore::barClosed(const BarEvent& event) {
    // Clears only the rejections since the last bar, for all instruments together; the running
    // totals stay.
    m_counts.barKept();
    if (m_inner) m_inner->barClosed(event);
}

// The counts take no part in batches: a signal counts when it is given, not when its batch ends.
void CountingStore::batchBegins() {
    if (m_inner) m_inner->batchBegins();
}

void CountingStore::batchEnds() {
    if (m_inner) m_inner->batchEnds();
}

void CountingStore::recordKindKnown(RecordKind kind) {
    if (m_inner) m_inner->recordKindKnown(kind);
}

MetricsSnapshot takeSnapshot(const BuildInfo& build, const Service* service,
                             const EventCounts& counts, const History* history,
                             const FixStatus* fix) {
    MetricsSnapshot s;
    s.version = build.version;
    s.commit = build.commit;
    s.source = build.source;
    counts.fill(s);
    s.historyWriting = history && history->writing();
    const auto now = std::chrono::steady_clock::now();
    if (fix) s.fix = fix->at(now);
    // Before the service exists, the counts, build and FIX state still go out, and `ready` is not
    // set.
    if (!service) return s;

    const ServiceStatus status = service->status();
    const StaleView view = status.at(now);
    s.ready = true;
    // A kind not yet known compares unequal, so it reads as not recorded.
    s.recordedPrices = status.source && status.source->recordKindNow() == RecordKind::Recorded;
    s.messageAgeSeconds = secondsBetween(status.messageBuilt, now);
    s.builderBeatAgeSeconds = secondsBetween(status.lastBeat, now);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        s.barAgeSeconds[i] = static_cast<double>(view.age[i].count());
    s.stale = view.stale;
    // ServiceStatus::at clears only `stale` and `dead` for a source that cannot fall silent, so
    // these two are held back here.
    if (status.canGoStale) {
        s.catchingUp = view.catchingUp;
        s.awaitingPrice = view.awaitingPrice;
    }
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        s.covered[i] = !view.uncovered[i];
        s.open[i] = !view.closed[i];
        s.opens[i] = view.opens[i];
    }
    s.hoursAt = view.hoursAt;
    // A session is wanted only while a market it serves is open: its time down counts from
    // the latest opening, and one logged out while every such market is closed is not down.
    if (s.fix && !s.fix->loggedOn && status.calendar) {
        HoursCursor hours(*status.calendar);
        std::optional<double> openFor;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            if (view.uncovered[i]) continue;
            const MarketState market = hours.at(i, view.hoursAt);
            if (!market.open) continue;
            // With no known opening, the whole down time stands in, which leaves it uncut.
            const double since = market.since ? static_cast<double>(view.hoursAt - *market.since)
                                              : s.fix->downSeconds;
            // The market open longest decides: down 7200 s with markets open for 600 s and 1800 s
            // gives 1800 s.
            openFor = std::max(openFor.value_or(0), since);
        }
        s.fix->downSeconds = openFor ? std::min(s.fix->downSeconds, *openFor) : 0;
    }
    s.feedDead = view.dead;
    s.traffic = service->traffic().totals();
    return s;
}

} // namespace zentravo::service
