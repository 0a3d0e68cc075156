#include "signals/signal_desk.h"

#include "signals/signal_message.h"

#include <algorithm>

namespace zentravo::service {

SignalDesk::SignalDesk(std::string source, int expiryMinutes, TradeStore* store)
    : m_source(std::move(source)), m_expiryMinutes(expiryMinutes),
      m_log(static_cast<std::int64_t>(expiryMinutes) * kBarSeconds, store) {}

void SignalDesk::onBar(const BarEvent& event) {
    m_log.onBar(event.instrument, event.bar);
    const auto direction = m_engine.onBar(event.instrument, event.bar);
    if (direction && !m_log.covers(event.instrument, event.bar.closeTime()))
        m_log.record(event.instrument, *direction, event.bar);
    m_newestBarClose = std::max(m_newestBarClose, event.bar.closeTime());
}

std::shared_ptr<const Published> SignalDesk::publish(std::int64_t now, const StaleView& view) {
    const MessageHeader header{++m_sequence, m_newestBarClose, m_source, m_expiryMinutes};
    return makePublished(
        buildMessage(header, m_engine.criteria(), m_log.text(staleNote(view)), view.stale),
        m_sequence, now, view.dead);
}

} // namespace zentravo::service
