/*
 * Records when news last came for an instrument and when its newest bar closes, and turns that
 * into a view on request. The event methods just update per-instrument arrays; at() and
 * nextChange() read them and change nothing, so both can be called at any moment. News times and
 * closing times move forward only, whatever order the events arrive in.
 */
#include "serving/staleness.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {

Staleness::Staleness(std::chrono::milliseconds after, SteadyTime start) : m_after(after) {
    m_lastBar.fill(start);
}

void Staleness::barBuilt(std::size_t instrument, std::int64_t closeTime, SteadyTime at) {
    m_lastBar[instrument] = std::max(m_lastBar[instrument], at);
    // value_or(closeTime) makes a first close compare with itself, so an empty entry simply takes
    // the new value.
    m_lastClose[instrument] = std::max(m_lastClose[instrument].value_or(closeTime), closeTime);
    m_catchingUp[instrument] = false;
    m_awaiting[instrument] = false;
}

void Staleness::awaitPrices() {
    // Instruments that already have a close are flagged too; the readers ignore the flag for
    // those.
    m_awaiting.fill(true);
}

void Staleness::priced(const std::array<bool, kInstrumentCount>& priced, SteadyTime now) {
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!m_awaiting[i] || !priced[i]) continue;
        m_awaiting[i] = false;
        // With a close on record, a price clears the flag but does not restart the quiet time.
        if (!m_lastClose[i]) m_lastBar[i] = std::max(m_lastBar[i], now);
    }
}

void Staleness::opened(std::size_t instrument, SteadyTime at) {
    m_lastBar[instrument] = std::max(m_lastBar[instrument], at);
    // The awaiting flag is left alone: an opening does not replace the first price.
    m_catchingUp[instrument] = false;
}

void Staleness::kept(std::size_t instrument, std::int64_t closeTime) {
    m_lastClose[instrument] = std::max(m_lastClose[instrument].value_or(closeTime), closeTime);
    // m_lastBar is not touched, since a kept bar is no fresh news.
    m_catchingUp[instrument] = true;
}

StaleView Staleness::at(SteadyTime now, std::int64_t wallNow, double priceNow) const {
    StaleView view;
    // Starts true and is ANDed over the covered instruments, so a single fresh one makes it false.
    view.dead = true;
    view.watched = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const auto quiet = now - m_lastBar[i];
        view.uncovered[i] = !m_covered[i];
        view.catchingUp[i] = m_covered[i] && m_catchingUp[i];
        view.awaitingPrice[i] = m_covered[i] && m_awaiting[i] && !m_lastClose[i];
        // Compared at full clock precision and inclusive: with a limit of 180 s, an instrument is
        // stale at exactly 180 s.
        view.stale[i] =
            m_covered[i] && (quiet >= m_after || m_catchingUp[i] || view.awaitingPrice[i]);
        view.quiet[i] = std::chrono::duration_cast<std::chrono::seconds>(quiet);
        view.hadBar[i] = m_lastClose[i].has_value();
        view.reachedBy[i] = m_lastClose[i] ? *m_lastClose[i] + view.quiet[i].count() : wallNow;
        // Whole seconds, never negative: close 1000 and price time 1059.7 give 59, while price
        // time 999.5 floors to -1 and becomes 0.
        view.age[i] = m_lastClose[i]
                          ? std::chrono::seconds(static_cast<std::int64_t>(std::max(
                                0.0, std::floor(priceNow - static_cast<double>(*m_lastClose[i])))))
                          : view.quiet[i];
        if (m_covered[i]) view.dead = view.dead && view.stale[i];
    }
    return view;
}

std::optional<SteadyTime> Staleness::nextChange(SteadyTime now) const {
    std::optional<SteadyTime> next;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // These are stale already, and it is a price or a bar that changes them, not the passing
        // of time.
        if (!m_covered[i] || (m_awaiting[i] && !m_lastClose[i])) continue;
        const SteadyTime turns = m_lastBar[i] + m_after;
        // Strictly later than now, matching the inclusive test in at(): a limit reached at this
        // instant has already taken effect.
        if (turns > now && (!next || turns < *next)) next = turns;
    }
    return next;
}

} // namespace zentravo::service
