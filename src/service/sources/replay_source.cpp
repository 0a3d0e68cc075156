#include "sources/replay_source.h"

#include "feed/instruments.h"
#include "text/log.h"
#include "text/utc_time.h"

#include <set>

namespace zentravo::service {

ReplaySource::ReplaySource(ReplayData data, double speed)
    : m_data(std::move(data)), m_speed(speed) {}

Coverage ReplaySource::covers() const {
    Coverage covered{};
    for (const BarEvent& e : m_data.bars)
        covered[e.instrument] = true;
    return covered;
}

void ReplaySource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    HoursCursor hours(*calendar);
    std::size_t left = 0;
    std::optional<BarEvent> first;
    std::erase_if(m_data.bars, [&](const BarEvent& e) {
        if (hours.isOpen(e.instrument, e.bar.time)) return false;
        if (!first) first = e;
        ++left;
        return true;
    });
    if (first)
        logInfo("replay: " + std::to_string(left) + (left == 1 ? " bar lies" : " bars lie") +
                " outside their instruments' trading hours, left out (the first: " +
                std::string(feed::kInstruments[first->instrument].key) + " " +
                formatMinute(first->bar.time) + ")");
}

void ReplaySource::resumeAfter(const KeptUntil& kept) {
    m_kept = kept;
}

bool ReplaySource::isKept(std::int64_t minute) const {
    // Kept when every instrument with a bar at that minute has a kept bar at or after it.
    bool any = false;
    for (std::size_t i = m_position; i < m_data.bars.size() && m_data.bars[i].bar.time == minute;
         ++i) {
        const auto& until = m_kept[m_data.bars[i].instrument];
        if (!until || minute > until->minute) return false;
        any = true;
    }
    return any;
}

std::optional<std::int64_t> replayWarmUpEnd(const ReplayData& data) {
    std::set<std::int64_t> minutes;
    for (const BarEvent& e : data.bars)
        minutes.insert(e.bar.time);
    const std::size_t warmMinutes =
        std::min<std::size_t>(static_cast<std::size_t>(kWarmUpMinutes), minutes.size() / 2);
    if (warmMinutes == 0) return std::nullopt;
    return *std::next(minutes.begin(), static_cast<std::ptrdiff_t>(warmMinutes));
}

std::vector<BarEvent> ReplaySource::warmUp() {
    std::vector<BarEvent> bars;
    if (const auto end = replayWarmUpEnd(m_data))
        while (m_position < m_data.bars.size() && m_data.bars[m_position].bar.time < *end)
            bars.push_back(m_data.bars[m_position++]);
    // The minutes a history keeps already come at once: played at its pace they would only
    // hold the record back from the market for as long as the run before had played.
    while (m_position < m_data.bars.size() && isKept(m_data.bars[m_position].bar.time))
        for (const std::int64_t minute = m_data.bars[m_position].bar.time;
             m_position < m_data.bars.size() && m_data.bars[m_position].bar.time == minute;)
            bars.push_back(m_data.bars[m_position++]);
    m_start = std::chrono::steady_clock::now();
    if (!bars.empty()) gave(bars.back().bar.closeTime(), m_start);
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
    gave(minute + kBarSeconds, due);
    return true;
}

void ReplaySource::gave(std::int64_t close, std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(m_clockMutex);
    m_givenClose = close;
    m_givenAt = at;
}

std::optional<double> ReplaySource::priceClock() const {
    // Its minutes follow one another at 60/speed seconds however far apart their own times
    // lie, so from the newest one given its clock runs at the replay's speed.
    std::lock_guard lock(m_clockMutex);
    if (!m_givenClose) return std::nullopt;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - m_givenAt;
    return static_cast<double>(*m_givenClose) + since.count() * m_speed;
}

} // namespace zentravo::service
