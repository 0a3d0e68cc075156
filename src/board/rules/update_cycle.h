#pragma once
// The board's update cycle without widgets: when an update starts, what follows a tick that
// falls due while one is out, the market switch's own update and the clicks that come during
// it, the period restarting from an update's end, and the dead-feed count. It is driven by a
// clock and a transport through the small interfaces below and shows itself through the
// window's UpdateView, so its ordering rules are tested with a fake clock and no window.

#include "feed/update_period.h"

#include <string_view>

namespace zentravo::board {

// Timer1: one update every update period.
inline constexpr int kUpdateIntervalMs = feed::kUpdatePeriodSeconds * 1000;
// The feed counts as dead once this many updates in a row, as many update periods at the
// timer's pace, ended without a message bearing the version tag (no answer, an error, or an
// untagged text); the next tagged message brings it back.
inline constexpr int kDeadFeedUpdates = 3;

// The update period. Its ticks come back as UpdateCycle::update.
class UpdateClock {
public:
    virtual ~UpdateClock() = default;
    // The next tick one whole period from now, then one every period.
    virtual void restartPeriod() = 0;
    virtual void stopPeriod() = 0;
};

// The request of one update. Its end comes back as UpdateCycle::requestEnded, exactly once
// and never from inside startRequest.
class UpdateTransport {
public:
    virtual ~UpdateTransport() = default;
    // False if no request could start; the update then ends as a failed one.
    virtual bool startRequest() = 0;
    // Ends the request that is out, if any; no end is reported for it.
    virtual void abortRequest() = 0;
};

// What the window shows of the cycle.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    // The caption: "updating" exactly while a request is out.
    virtual void showUpdating(bool updating) = 0;
    // Applies a reply's text; false if it was no message (no version tag).
    virtual bool applyMessage(std::string_view text) = 0;
    virtual void showFeedDead(bool dead) = 0;
    // A switch to `page` begins: its notice comes up and the page is selected.
    virtual void showSwitching(int page) = 0;
    // The switch to `page` has had its update: the notice goes.
    virtual void showSwitched(int page) = 0;
    // An update has ended and its reply, if any, was applied.
    virtual void updateEnded() = 0;
};

class UpdateCycle {
public:
    UpdateCycle(UpdateClock& clock, UpdateTransport& transport, UpdateView& view);

    // The first update. The period starts when it has ended, as after a switch: a slow first
    // answer does not shorten the wait for the second.
    void start();
    // One update now; while one is out, one follow-up once it has ended instead (however many
    // calls come meanwhile).
    void update();
    // The request is back with its text, empty when nothing came.
    void requestEnded(std::string_view text);
    // The market switch to `page`: the notice and the page at once, then an update of its own,
    // after any update still out; the period starts again from that update's end. Asked for
    // while a switch is on, it follows when that switch has ended, unless it is for the page
    // that switch went to.
    void switchTo(int page);
    // The window closes: an update still out ends unapplied, and nothing follows.
    void close();

    bool isUpdating() const { return m_requestOut; }
    int updatesStarted() const { return m_updatesStarted; }
    int updatesFinished() const { return m_updatesFinished; }
    bool isSwitching() const { return m_switchUpdate != 0; }
    bool isFeedDead() const { return m_missedUpdates >= kDeadFeedUpdates; }

private:
    void endSwitchIfDone();
    void noteFeed(bool tagged);

    UpdateClock& m_clock;
    UpdateTransport& m_transport;
    UpdateView& m_view;
    bool m_requestOut = false;
    bool m_followUpOwed = false;
    bool m_firstUpdateOut = false;
    bool m_closed = false;
    int m_updatesStarted = 0;
    int m_updatesFinished = 0;
    int m_missedUpdates = 0; // updates in a row without a tagged message
    // The number of the switch's own update (counted like updatesStarted), 0 when no switch is
    // on; the page it goes to; and the page a click asked for meanwhile, 0 if none.
    int m_switchUpdate = 0;
    int m_switchPage = 0;
    int m_queuedPage = 0;
};

} // namespace zentravo::board
