#include "rules/update_cycle.h"

#include <algorithm>
#include <utility>

namespace zentravo::board {

UpdateCycle::UpdateCycle(UpdateClock& clock, UpdateTransport& transport, UpdateView& view)
    : m_clock(clock), m_transport(transport), m_view(view) {}

void UpdateCycle::start() {
    m_firstUpdateOut = true;
    update();
}

void UpdateCycle::update() {
    if (m_closed) return;
    if (m_requestOut) {
        // Never two at once: however many calls come while a request is out, one update
        // follows it.
        m_followUpOwed = true;
        return;
    }
    m_requestOut = true;
    ++m_updatesStarted;
    m_view.showUpdating(true);
    if (!m_transport.startRequest()) requestEnded({});
}

void UpdateCycle::requestEnded(std::string_view text) {
    m_requestOut = false;
    ++m_updatesFinished;
    m_view.showUpdating(false);
    noteFeed(m_view.applyMessage(text));
    if (std::exchange(m_firstUpdateOut, false) && !m_closed && !isSwitching())
        m_clock.restartPeriod();
    endSwitchIfDone();
    m_view.updateEnded();
    if (m_followUpOwed && !m_closed) {
        m_followUpOwed = false;
        update();
    }
}

void UpdateCycle::switchTo(int page) {
    if (isSwitching()) {
        m_queuedPage = page;
        return;
    }
    m_view.showSwitching(page);
    m_clock.stopPeriod();
    // The switch's own update is the next one to start: at once, or after the one still out.
    m_switchUpdate = m_updatesStarted + 1;
    m_switchPage = page;
    update();
    endSwitchIfDone();
}

void UpdateCycle::endSwitchIfDone() {
    if (!isSwitching() || m_updatesFinished < m_switchUpdate) return;
    m_switchUpdate = 0;
    // The update period starts again from the switch's own update.
    if (!m_closed) m_clock.restartPeriod();
    m_view.showSwitched(m_switchPage);
    // A click during the switch asked for a page: go there now, if it is not this one.
    const int queued = std::exchange(m_queuedPage, 0);
    if (queued != 0 && queued != m_switchPage && !m_closed) switchTo(queued);
}

void UpdateCycle::noteFeed(bool tagged) {
    const bool wasDead = isFeedDead();
    m_missedUpdates = tagged ? 0 : std::min(m_missedUpdates + 1, kDeadFeedUpdates);
    if (isFeedDead() != wasDead) m_view.showFeedDead(isFeedDead());
}

void UpdateCycle::close() {
    m_closed = true;
    m_clock.stopPeriod();
    m_transport.abortRequest();
    m_followUpOwed = false;
    if (m_requestOut) {
        m_requestOut = false;
        m_view.showUpdating(false);
    }
}

} // namespace zentravo::board
