#include "sources/simulated_source.h"

#include "text/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zentravo::service {
namespace {

std::int64_t minuteStart(std::int64_t t) {
    return t - t % kBarSeconds;
}

} // namespace

SimulatedSource::SimulatedSource(std::uint64_t seed, Clock clock)
    : m_market(seed), m_clock(clock ? std::move(clock) : Clock(&nowExactSeconds)) {}

std::vector<BarEvent> SimulatedSource::warmUp() {
    const std::int64_t end = minuteStart(static_cast<std::int64_t>(std::floor(m_clock())));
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
    // Waits on the steady clock, a little at a time: the time to wait is the market's clock's,
    // which need not be the machine's.
    const auto closes = static_cast<double>(m_nextMinute + kBarSeconds);
    for (double left = closes - m_clock(); left > 0; left = closes - m_clock()) {
        const auto wait = std::min<std::chrono::steady_clock::duration>(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(left)),
            kSimulatedClockPoll);
        if (!m_wait.until(std::chrono::steady_clock::now() + wait)) return false;
    }
    if (m_wait.stopped()) return false;
    // After a long stall (a suspended machine) start again a day back rather than make
    // every missed minute.
    const auto now = static_cast<std::int64_t>(std::floor(m_clock()));
    m_nextMinute = std::max(m_nextMinute, minuteStart(now) - kWarmUpMinutes * kBarSeconds);
    for (; m_nextMinute + kBarSeconds <= now; m_nextMinute += kBarSeconds) {
        const auto minute = m_market.minute(m_nextMinute);
        bars.insert(bars.end(), minute.begin(), minute.end());
    }
    return true;
}

} // namespace zentravo::service
