#include "signals/signal_desk.h"

#include "signals/signal_message.h"

#include <algorithm>

namespace zentravo::service {

SignalDesk::SignalDesk(std::string source, int expiryMinutes, TradeStore* store, EntryRule entry)
    : m_source(std::move(source)), m_expiryMinutes(expiryMinutes),
      m_log(static_cast<std::int64_t>(expiryMinutes) * kBarSeconds, store, entry) {}

void SignalDesk::onBar(const BarEvent& event) {
    m_log.onBar(event.instrument, event.bar);
    const auto direction = m_engine.onBar(event.instrument, event.bar);
    if (direction && !m_log.covers(event.instrument, event.bar.closeTime()))
        m_log.onSignal(event.instrument, *direction, event.bar);
    m_newestBarClose = std::max(m_newestBarClose, event.bar.closeTime());
    m_lastBarClose[event.instrument] = event.bar.closeTime();
}

void SignalDesk::onTick(const Tick& tick) {
    m_log.onTick(tick.instrument, tick.time, tick.price);
}

void SignalDesk::onPrices(const std::vector<BarEvent>& bars, const std::vector<Tick>& ticks) {
    if (ticks.empty()) {
        for (const BarEvent& e : bars)
            onBar(e);
        return;
    }
    // Each list keeps every instrument's own time order, and instruments do not touch each
    // other: stable sorts by time and a merge keep each instrument's bars and ticks in the
    // order they happened.
    std::vector<BarEvent> byClose = bars;
    std::stable_sort(byClose.begin(), byClose.end(), [](const BarEvent& a, const BarEvent& b) {
        return a.bar.closeTime() < b.bar.closeTime();
    });
    std::vector<Tick> byTime = ticks;
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const Tick& a, const Tick& b) { return a.time < b.time; });
    std::size_t b = 0, t = 0;
    while (b < byClose.size() || t < byTime.size()) {
        const bool barFirst = t == byTime.size() ||
                              (b < byClose.size() &&
                               static_cast<double>(byClose[b].bar.closeTime()) <= byTime[t].time);
        if (barFirst)
            onBar(byClose[b++]);
        else
            onTick(byTime[t++]);
    }
}

std::shared_ptr<const Published> SignalDesk::publish(std::int64_t now, const StaleView& view) {
    const MessageHeader header{++m_sequence, m_newestBarClose, m_source, m_expiryMinutes};
    RecordBodies record;
    if (m_recordMaker) record = m_recordMaker(recordView(now, view));
    return makePublished(
        buildMessage(header, m_engine.criteria(), m_log.text(staleNote(view)), view.stale),
        m_sequence, now, view.dead, std::move(record));
}

RecordView SignalDesk::recordView(std::int64_t now, const StaleView& view) const {
    RecordView r;
    r.builtAt = now;
    r.newestBarClose = m_newestBarClose;
    r.source = m_source;
    r.feedDead = view.dead;
    r.expiryMinutes = m_expiryMinutes;
    r.entryDelaySeconds = m_log.entryRule().delaySeconds;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        InstrumentView& v = r.instruments[i];
        v.stale = view.stale[i];
        v.criteria = v.stale ? Criteria{} : m_engine.criteria()[i];
        // A watched source knows when each bar came; the simulated market's come at their close.
        if (view.hadBar[i])
            v.barAge = view.quiet[i].count();
        else if (m_lastBarClose[i])
            v.barAge = std::max<std::int64_t>(0, now - *m_lastBarClose[i]);
        v.tally = m_log.instrumentTallies()[i];
    }
    r.overall = m_log.tally();
    r.curve = m_log.curve().points();
    const auto& trades = m_log.trades();
    for (auto it = trades.rbegin(); it != trades.rend() && r.newest.size() < kRecordPageTrades;
         ++it)
        r.newest.push_back(*it);
    return r;
}

} // namespace zentravo::service
