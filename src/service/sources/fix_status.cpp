/*
 * Keeps the state of a FIX session for readers on other threads: events update m_state under the
 * mutex, while the tick count and last-message time are atomics that need no lock. at() joins both
 * into one copy and works out the ages on it. m_notOffered mirrors m_state.notOffered, and both
 * change together under the lock.
 */
#include "sources/fix_status.h"

#include <algorithm>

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

void FixStatus::heartbeat(double seconds) {
    std::lock_guard lock(m_mutex);
    m_state.heartbeatSeconds = seconds;
}

void FixStatus::loggedOut(std::string why, SteadyTime at) {
    std::lock_guard lock(m_mutex);
    // Only the loss of a live session sets the start of the outage; a failed retry keeps it but
    // still counts as a disconnect. Lost at 100 s and failed again at 130 s, the session is 60 s
    // down at 160 s.
    if (m_state.loggedOn) m_downSince = at;
    m_state.loggedOn = false;
    m_state.down = std::move(why);
    ++m_state.disconnects;
}

void FixStatus::received(SteadyTime at) {
    m_lastMessage.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

void FixStatus::tick() {
    m_ticks.fetch_add(1, std::memory_order_relaxed);
}

void FixStatus::refused() {
    std::lock_guard lock(m_mutex);
    ++m_state.refusedMessages;
}

bool FixStatus::markNotOffered(std::size_t instrument) {
    std::lock_guard lock(m_mutex);
    if (m_state.notOffered[instrument]) return false;
    m_state.notOffered[instrument] = true;
    m_notOffered[instrument] = true;
    return true;
}

bool FixStatus::offeredAgain(std::size_t instrument) {
    // Lets the usual quote through without the lock; the check is repeated under it, so only one
    // of two racing callers gets true.
    if (!m_notOffered[instrument].load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(m_mutex);
    if (!m_state.notOffered[instrument]) return false;
    m_state.notOffered[instrument] = false;
    m_notOffered[instrument] = false;
    return true;
}

bool FixStatus::offers(std::size_t instrument) const {
    std::lock_guard lock(m_mutex);
    return !m_state.notOffered[instrument];
}

FixSessionMetrics FixStatus::at(SteadyTime now) const {
    std::lock_guard lock(m_mutex);
    FixSessionMetrics copy = m_state;
    copy.ticks = m_ticks.load(std::memory_order_relaxed);
    // Clamped at zero because now may have been taken just before a logout recorded a later time.
    if (!copy.loggedOn)
        copy.downSeconds = std::max(0.0, std::chrono::duration<double>(now - m_downSince).count());
    if (const auto last = m_lastMessage.load(std::memory_order_relaxed); last != kNoMessage)
        copy.lastMessageAgeSeconds =
            std::chrono::duration<double>(now - SteadyTime(SteadyTime::duration(last))).count();
    return copy;
}

} // namespace zentravo::service
