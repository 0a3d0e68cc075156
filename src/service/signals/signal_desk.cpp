#include "signals/signal_desk.h"

#include "signals/signal_message.h"
#include "sources/simulated_market.h"

#include <algorithm>

namespace zentravo::service {

SignalDesk::SignalDesk(std::string source, int expiryMinutes, TradeStore* store, KeepBars keepBars)
    : m_source(std::move(source)), m_expiryMinutes(expiryMinutes), m_store(store),
      m_keepBars(keepBars),
      m_log(static_cast<std::int64_t>(expiryMinutes) * kBarSeconds, store, m_source) {}

void SignalDesk::rebuild(const std::vector<BarEvent>& kept) {
    if (kept.empty()) return;
    // The bars say what the record holds, instrument by instrument; an instrument whose
    // bars ran ahead of another's (ticks close each one's bars on their own) must not take
    // the other's later signals as held.
    m_log.coverNothing();
    for (const BarEvent& e : kept) {
        // Settles nothing the record does not already hold: it was written with these bars.
        m_log.onBar(e.instrument, e.bar);
        m_engine.onBar(e.instrument, e.bar);
        m_rebuiltUntil[e.instrument] = e.bar.time;
        m_awaitingBar[e.instrument] = true;
        m_newestBarClose = std::max(m_newestBarClose, e.bar.closeTime());
    }
}

void SignalDesk::onBar(const BarEvent& event) {
    m_awaitingBar[event.instrument] = false;
    if (const auto until = m_rebuiltUntil[event.instrument]; until && event.bar.time <= *until)
        return;
    m_log.onBar(event.instrument, event.bar);
    const auto direction = m_engine.onBar(event.instrument, event.bar);
    if (direction && !m_log.covers(event.instrument, event.bar.closeTime()))
        m_log.record(event.instrument, *direction, event.bar);
    if (m_store && m_keepBars == KeepBars::Yes) m_store->barClosed(event);
    m_newestBarClose = std::max(m_newestBarClose, event.bar.closeTime());
}

std::shared_ptr<const Published> SignalDesk::publish(std::int64_t now, const StaleView& view) {
    const MessageHeader header{++m_sequence, m_newestBarClose, m_source, m_expiryMinutes};
    std::array<bool, kInstrumentCount> zeroed = view.stale;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        zeroed[i] = zeroed[i] || m_awaitingBar[i];
    const std::string heading =
        m_source == kSimulatedSourceName ? std::string(kSimulatedLogHeading) : std::string();
    return makePublished(
        buildMessage(header, m_engine.criteria(), m_log.text(staleNote(view), heading), zeroed),
        m_sequence, now, view.dead);
}

} // namespace zentravo::service
