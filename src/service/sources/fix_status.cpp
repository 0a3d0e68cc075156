#include "sources/fix_status.h"

namespace zentravo::service {

void FixStatus::connecting(std::string why) {
    std::lock_guard lock(m_mutex);
    m_state.down = std::move(why);
}

void FixStatus::loggedOn() {
    std::lock_guard lock(m_mutex);
    m_state.loggedOn = true;
    m_state.down.clear();
    ++m_state.logons;
}

void FixStatus::loggedOut(std::string why) {
    std::lock_guard lock(m_mutex);
    m_state.loggedOn = false;
    m_state.down = std::move(why);
    ++m_state.disconnects;
}

void FixStatus::received(SteadyTime at) {
    std::lock_guard lock(m_mutex);
    m_lastMessage = at;
}

void FixStatus::tick() {
    std::lock_guard lock(m_mutex);
    ++m_state.ticks;
}

void FixStatus::refused() {
    std::lock_guard lock(m_mutex);
    ++m_state.refusedMessages;
}

bool FixStatus::notOffered(std::size_t instrument) {
    std::lock_guard lock(m_mutex);
    if (m_state.notOffered[instrument]) return false;
    m_state.notOffered[instrument] = true;
    return true;
}

bool FixStatus::offers(std::size_t instrument) const {
    std::lock_guard lock(m_mutex);
    return !m_state.notOffered[instrument];
}

FixSessionMetrics FixStatus::at(SteadyTime now) const {
    std::lock_guard lock(m_mutex);
    FixSessionMetrics copy = m_state;
    if (m_lastMessage)
        copy.lastMessageAgeSeconds = std::chrono::duration<double>(now - *m_lastMessage).count();
    return copy;
}

} // namespace zentravo::service
