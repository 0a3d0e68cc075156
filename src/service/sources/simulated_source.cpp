#include "sources/simulated_source.h"

#include "text/utc_time.h"

#include <algorithm>
#include <chrono>

namespace zentravo::service {
namespace {

std::int64_t minuteStart(std::int64_t t) {
    return t - t % kBarSeconds;
}

} // namespace

SimulatedSource::SimulatedSource(std::uint64_t seed) : m_market(seed) {}

void SimulatedSource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    m_calendar = std::move(calendar);
    m_hours.emplace(*m_calendar);
}

std::array<bool, kInstrumentCount> SimulatedSource::trading(std::int64_t time) {
    std::array<bool, kInstrumentCount> open{};
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        open[i] = !m_hours || m_hours->isOpen(i, time);
    return open;
}

std::vector<BarEvent> SimulatedSource::warmUp() {
    const std::int64_t end = minuteStart(nowSeconds());
    // Each instrument's last day's worth of open minutes: around the clock without hours.
    std::array<std::int64_t, kInstrumentCount> from{};
    from.fill(end - kWarmUpMinutes * kBarSeconds);
    if (m_hours) {
        const std::int64_t earliest = end - kSimulatedWarmUpDays * 24 * 60 * kBarSeconds;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            std::int64_t t = end, open = 0;
            while (open < kWarmUpMinutes && t > earliest) {
                t -= kBarSeconds;
                if (m_hours->isOpen(i, t)) ++open;
            }
            from[i] = t;
        }
    }
    std::vector<BarEvent> bars;
    bars.reserve(static_cast<std::size_t>(kWarmUpMinutes) * kInstrumentCount);
    for (std::int64_t t = *std::min_element(from.begin(), from.end()); t < end; t += kBarSeconds) {
        std::array<bool, kInstrumentCount> open = trading(t);
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            open[i] = open[i] && t >= from[i];
        const auto minute = m_market.minute(t, open);
        bars.insert(bars.end(), minute.begin(), minute.end());
    }
    m_nextMinute = end;
    return bars;
}

bool SimulatedSource::next(std::vector<BarEvent>& bars) {
    const auto closes =
        std::chrono::system_clock::time_point{std::chrono::seconds{m_nextMinute + kBarSeconds}};
    if (!m_wait.until(closes)) return false;
    // After a long stall (a suspended machine) start again a day back rather than make
    // every missed minute.
    const std::int64_t current = minuteStart(nowSeconds());
    m_nextMinute = std::max(m_nextMinute, current - kWarmUpMinutes * kBarSeconds);
    for (; m_nextMinute + kBarSeconds <= nowSeconds(); m_nextMinute += kBarSeconds) {
        const auto minute = m_market.minute(m_nextMinute, trading(m_nextMinute));
        bars.insert(bars.end(), minute.begin(), minute.end());
    }
    return true;
}

} // namespace zentravo::service
