/*
 * Paces the simulated market by a clock: warmUp() makes the history up to the current minute, then
 * next() waits for each minute to end and makes its bars. Both run the same market forward and
 * share m_nextMinute, which warmUp() sets, so it has to come first, and keepHours() before it.
 */
#include "sources/simulated_source.h"

#include "text/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zentravo::service {
namespace {

// For times from 0 up: 125 gives 120, and 120 stays 120.
std::int64_t minuteStart(std::int64_t t) {
    return t - t % kBarSeconds;
}

} // namespace

SimulatedSource::SimulatedSource(std::uint64_t seed, Clock clock)
    : m_market(seed), m_clock(clock ? std::move(clock) : Clock(&nowExactSeconds)) {}

void SimulatedSource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    // Must not be null, as the cursor is built from the calendar itself.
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
    const std::int64_t end = minuteStart(static_cast<std::int64_t>(std::floor(m_clock())));
    // Each instrument's last day's worth of open minutes: around the clock without hours.
    std::array<std::int64_t, kInstrumentCount> from{};
    from.fill(end - kWarmUpMinutes * kBarSeconds);
    if (m_hours) {
        const std::int64_t earliest = end - kSimulatedWarmUpDays * 24 * 60 * kBarSeconds;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            // Steps back a minute before testing it, so the result is the start of the oldest
            // minute counted. An instrument open 360 minutes a day needs four such days to reach
            // 1440; one with too few open minutes stops at the limit and gets a shorter history.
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
    // One pass from the earliest start keeps the bars oldest first across instruments; those whose
    // own history begins later are masked out until then.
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
    // When the minute had already ended, the loop above never waited, so a stop would go unnoticed
    // without this check.
    if (m_wait.stopped()) return false;
    // After a long stall (a suspended machine) start again a day back rather than make
    // every missed minute.
    const auto now = static_cast<std::int64_t>(std::floor(m_clock()));
    // After a stall of three days this skips the first two and makes the last 1440 minutes; prices
    // go on from the last close across the gap.
    m_nextMinute = std::max(m_nextMinute, minuteStart(now) - kWarmUpMinutes * kBarSeconds);
    // Makes only minutes that have fully ended: from 600 with the clock at 725 it makes 600 and
    // 660 and leaves 720 for later. With every market closed the call still returns true, having
    // added no bar.
    for (; m_nextMinute + kBarSeconds <= now; m_nextMinute += kBarSeconds) {
        const auto minute = m_market.minute(m_nextMinute, trading(m_nextMinute));
        bars.insert(bars.end(), minute.begin(), minute.end());
    }
    return true;
}

} // namespace zentravo::service
