#include "sources/replay_source.h"

#include <set>

namespace zentravo::service {

ReplaySource::ReplaySource(ReplayData data, double speed)
    : m_data(std::move(data)), m_speed(speed) {}

std::vector<BarEvent> ReplaySource::warmUp() {
    // Up to a day ahead, but never more than half the minutes, so there is a replay left.
    std::set<std::int64_t> minutes;
    for (const BarEvent& e : m_data.bars)
        minutes.insert(e.bar.time);
    const std::size_t warmMinutes =
        std::min<std::size_t>(static_cast<std::size_t>(kWarmUpMinutes), minutes.size() / 2);
    std::vector<BarEvent> bars;
    if (warmMinutes > 0) {
        const std::int64_t end =
            *std::next(minutes.begin(), static_cast<std::ptrdiff_t>(warmMinutes));
        while (m_position < m_data.bars.size() && m_data.bars[m_position].bar.time < end)
            bars.push_back(m_data.bars[m_position++]);
    }
    m_start = std::chrono::steady_clock::now();
    return bars;
}

bool ReplaySource::next(std::vector<BarEvent>& bars) {
    if (m_position >= m_data.bars.size()) return false;
    ++m_played;
    const auto due =
        m_start +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_played * kBarSeconds) / m_speed));
    if (!m_wait.until(due)) return false;
    const std::int64_t minute = m_data.bars[m_position].bar.time;
    while (m_position < m_data.bars.size() && m_data.bars[m_position].bar.time == minute)
        bars.push_back(m_data.bars[m_position++]);
    return true;
}

} // namespace zentravo::service
