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

std::vector<BarEvent> SimulatedSource::warmUp() {
    const std::int64_t end = minuteStart(nowSeconds());
    std::vector<BarEvent> bars;
    bars.reserve(static_cast<std::size_t>(kWarmUpMinutes) * kInstrumentCount);
    for (std::int64_t t = end - kWarmUpMinutes * kBarSeconds; t < end; t += kBarSeconds) {
        const auto minute = m_market.minute(t);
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
        const auto minute = m_market.minute(m_nextMinute);
        bars.insert(bars.end(), minute.begin(), minute.end());
    }
    return true;
}

} // namespace zentravo::service
