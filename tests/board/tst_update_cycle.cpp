// The update cycle's ordering and timing without a window: a fake clock and transport on
// simulated time, so hours of updates take microseconds. Ticks that fall due during an update,
// the period counted from an update's end, the market switch's own update and the clicks that
// come during it, the caption, and the dead-feed count.
#include "rules/update_cycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

using namespace zentravo::board;

namespace {

using Ms = std::int64_t;

constexpr Ms kPeriod = kUpdateIntervalMs;
constexpr int kCurrencies = 1;
constexpr int kStocks = 2;
const std::string kMessage = "v1.7v;a;b;c;d";
const std::string kNoMessage = "<html>not found</html>";

// A reply the simulated service gives: after `delay`, with `text` (empty: nothing came).
struct Reply {
    Ms delay = 100;
    std::string text = kMessage;
};

// The board's surroundings on simulated time: Timer1, the network and the window. Every
// event (a tick, a reply) happens at a moment; run() takes them in order of time.
class Board : public UpdateClock, public UpdateTransport, public UpdateView {
public:
    UpdateCycle cycle{*this, *this, *this};

    // Replies for the next requests in order, then `defaultReply`.
    std::deque<Reply> replies;
    Reply defaultReply;

    Ms now = 0;
    std::optional<Ms> nextTick;
    std::optional<Ms> replyDue;
    std::string replyText;

    // What was seen, with the time.
    std::vector<Ms> requestsAt;
    std::vector<Ms> endsAt;
    std::vector<Ms> periodStartsAt;
    std::vector<bool> captions; // true "updating", in order
    std::vector<bool> deadShown;
    std::vector<int> switchingShown;
    std::vector<int> switchedShown;
    int switchPicture = kCurrencies; // the switch picture shown: the page it stands for
    bool noticeUp = false;
    bool aborted = false;
    int faults = 0; // a request started while one was out, or a caption not matching

    // Runs every event up to and including `until`.
    void runUntil(Ms until) {
        for (;;) {
            const bool tickFirst = nextTick && (!replyDue || *nextTick <= *replyDue);
            const std::optional<Ms> next = tickFirst ? nextTick : replyDue;
            if (!next || *next > until) break;
            now = *next;
            if (tickFirst) {
                nextTick = now + kPeriod;
                cycle.update(); // Timer1Timer calls DoTimer
            } else {
                replyDue.reset();
                endsAt.push_back(now);
                cycle.requestEnded(replyText);
            }
        }
        now = until;
    }
    void runFor(Ms span) { runUntil(now + span); }

    // A click on whichever switch picture is shown.
    void clickSwitch() { cycle.switchTo(switchPicture == kCurrencies ? kStocks : kCurrencies); }

    void restartPeriod() override {
        nextTick = now + kPeriod;
        periodStartsAt.push_back(now);
    }
    void stopPeriod() override { nextTick.reset(); }
    bool startRequest() override {
        if (replyDue) ++faults;
        const Reply reply = replies.empty() ? defaultReply : replies.front();
        if (!replies.empty()) replies.pop_front();
        requestsAt.push_back(now);
        replyDue = now + reply.delay;
        replyText = reply.text;
        return true;
    }
    void abortRequest() override {
        aborted = replyDue.has_value();
        replyDue.reset();
    }
    void showUpdating(bool updating) override {
        captions.push_back(updating);
        if (updating != cycle.isUpdating()) ++faults;
    }
    bool applyMessage(std::string_view text) override { return text.starts_with("v1.7v"); }
    void showFeedDead(bool dead) override { deadShown.push_back(dead); }
    void showSwitching(int page) override {
        switchingShown.push_back(page);
        switchPicture = page;
        noticeUp = true;
    }
    void showSwitched(int page) override {
        switchedShown.push_back(page);
        noticeUp = false;
    }
    void updateEnded() override {}
};

} // namespace

// The first update goes out at once; Timer1 starts when it has ended, so the second comes one
// whole period after the first answer, however slow that was.
TEST(UpdateCycle, ThePeriodRunsFromTheEndOfTheFirstUpdate) {
    for (const Ms firstReply : {Ms{0}, Ms{100}, Ms{4'000}, Ms{30'000}}) {
        SCOPED_TRACE(firstReply);
        Board b;
        b.replies = {{firstReply}};
        b.cycle.start();
        EXPECT_EQ(b.requestsAt, std::vector<Ms>{0});
        EXPECT_FALSE(b.nextTick) << "Timer1 runs while the first update is out";
        b.runFor(firstReply + 3 * kPeriod);
        EXPECT_EQ(b.periodStartsAt, std::vector<Ms>{firstReply});
        EXPECT_EQ(b.requestsAt, (std::vector<Ms>{0, firstReply + kPeriod, firstReply + 2 * kPeriod,
                                                 firstReply + 3 * kPeriod}));
    }
}

// Ticks and calls while an update is out give one follow-up, started when it has ended.
TEST(UpdateCycle, TicksDuringAnUpdateGiveOneFollowUp) {
    constexpr Ms kFirst = 1'000; // the first update's answer; the period starts there
    constexpr Ms P = kPeriod;
    struct Case {
        const char* name;
        int calls;   // DoTimer calls while the first update is out
        Ms slowness; // the answer to the second request
        std::vector<Ms> requests;
    };
    const Case cases[] = {
        {"none", 0, 100, {0, kFirst + P, kFirst + 2 * P, kFirst + 3 * P, kFirst + 4 * P}},
        {"three-calls",
         3,
         100,
         {0, kFirst, kFirst + P, kFirst + 2 * P, kFirst + 3 * P, kFirst + 4 * P}},
        // Two ticks fall due while the second is out: one follow-up at its end.
        {"ticks", 0, 2 * P + 500, {0, kFirst + P, kFirst + 3 * P + 500, kFirst + 4 * P}},
        {"calls-and-ticks", 3, 3 * P + 500, {0, kFirst, kFirst + 3 * P + 500, kFirst + 4 * P}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.replies = {{kFirst}, {c.slowness}};
        b.cycle.start();
        for (int i = 0; i < c.calls; ++i)
            b.cycle.update();
        EXPECT_EQ(b.cycle.updatesStarted(), 1);
        b.runUntil(kFirst + 4 * P);
        EXPECT_EQ(b.requestsAt, c.requests);
        EXPECT_EQ(b.faults, 0);
    }
}

// However short the period against the service's answer, one request at a time, each after
// the one before has ended.
TEST(UpdateCycle, UpdatesNeverOverlap) {
    for (const Ms answer : {Ms{10}, kPeriod - 1, kPeriod, kPeriod + 1, 7 * kPeriod / 2}) {
        SCOPED_TRACE(answer);
        Board b;
        b.defaultReply = {answer};
        b.cycle.start();
        b.runFor(40 * kPeriod);
        EXPECT_EQ(b.faults, 0);
        ASSERT_EQ(b.endsAt.size() + (b.cycle.isUpdating() ? 1 : 0), b.requestsAt.size());
        for (std::size_t i = 0; i + 1 < b.requestsAt.size(); ++i)
            EXPECT_GE(b.requestsAt[i + 1], b.endsAt[i]) << "request " << i + 1;
        // From the second update on, a service slower than the period makes the updates
        // follow one another, never pile up (the first waits out a period from its end).
        if (answer >= kPeriod) {
            for (std::size_t i = 1; i + 1 < b.requestsAt.size(); ++i)
                EXPECT_EQ(b.requestsAt[i + 1], b.endsAt[i]) << "request " << i + 1;
        }
        EXPECT_GE(b.requestsAt.size(), answer >= kPeriod ? 40 * kPeriod / answer - 1 : 39);
    }
}

// The caption reads "updating" exactly while a request is out, whatever ends it.
TEST(UpdateCycle, TheCaptionFollowsTheRequest) {
    Board b;
    b.replies = {{300, kNoMessage}, {300, ""}, {0, kMessage}};
    b.cycle.start();
    EXPECT_EQ(b.captions, std::vector<bool>{true});
    b.runFor(300);
    EXPECT_EQ(b.captions, (std::vector<bool>{true, false}));
    b.cycle.update();
    b.runFor(300);
    b.cycle.update();
    b.runFor(0);
    EXPECT_EQ(b.captions, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(b.faults, 0);
}

// A request that cannot start ends the update as a failed one, at once.
TEST(UpdateCycle, ARequestThatCannotStartIsAFailedUpdate) {
    struct Refusing : Board {
        bool startRequest() override {
            requestsAt.push_back(now);
            return false;
        }
    } b;
    b.cycle.start();
    EXPECT_FALSE(b.cycle.isUpdating());
    EXPECT_EQ(b.cycle.updatesFinished(), 1);
    EXPECT_EQ(b.captions, (std::vector<bool>{true, false}));
    EXPECT_EQ(b.periodStartsAt, std::vector<Ms>{0});
}

// The dead feed: kDeadFeedUpdates updates in a row without a message, and not one fewer; the
// next message brings it back. The window hears of each change once.
TEST(UpdateCycle, TheFeedIsDeadAfterThreeFailedUpdatesAndNotTwo) {
    const Reply good{100, kMessage};
    const Reply missing{100, kNoMessage};
    const Reply nothing{100, ""};
    const Reply headerOnly{100, "v1.7v"};
    struct Case {
        const char* name;
        std::vector<Reply> replies; // the start-up update's, then one per update
        bool dead;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"two-failed", {good, missing, missing}, false, {}},
        {"three-failed", {good, missing, missing, missing}, true, {true}},
        {"three-kinds", {good, missing, nothing, nothing}, true, {true}},
        {"from-start", {missing, missing, missing}, true, {true}},
        {"from-start-two", {missing, missing}, false, {}},
        {"good-between", {good, missing, missing, good, missing, missing}, false, {}},
        {"recovers", {good, missing, missing, missing, good}, false, {true, false}},
        {"recovers-header-only",
         {good, missing, missing, missing, headerOnly},
         false,
         {true, false}},
        {"dead-again",
         {good, missing, missing, missing, good, missing, missing, missing},
         true,
         {true, false, true}},
        {"long-dead", {good, missing, missing, missing, missing, missing}, true, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.replies.assign(c.replies.begin(), c.replies.end());
        b.cycle.start();
        b.runFor(static_cast<Ms>(c.replies.size()) * kPeriod);
        EXPECT_EQ(b.cycle.updatesFinished(), static_cast<int>(c.replies.size()));
        EXPECT_EQ(b.cycle.isFeedDead(), c.dead);
        EXPECT_EQ(b.deadShown, c.shown);
    }
}

// A switch: the notice and the page at once, its own update at once, the notice until that
// update has ended, and the next timed update a whole period after it, not on the old schedule.
TEST(UpdateCycle, ASwitchRunsItsOwnUpdateAndRestartsThePeriod) {
    Board b;
    b.defaultReply = {400};
    b.cycle.start();
    b.runFor(400 + kPeriod * 8 / 10); // late in the first period
    b.clickSwitch();
    EXPECT_EQ(b.switchingShown, std::vector<int>{kStocks});
    EXPECT_TRUE(b.noticeUp);
    EXPECT_TRUE(b.cycle.isSwitching());
    EXPECT_FALSE(b.nextTick) << "Timer1 runs during the switch";
    const Ms clickedAt = b.now;
    EXPECT_EQ(b.requestsAt.back(), clickedAt);
    b.runFor(400);
    EXPECT_FALSE(b.noticeUp);
    EXPECT_FALSE(b.cycle.isSwitching());
    EXPECT_EQ(b.switchedShown, std::vector<int>{kStocks});
    EXPECT_EQ(b.periodStartsAt.back(), clickedAt + 400);
    b.runFor(kPeriod);
    EXPECT_EQ(b.requestsAt, (std::vector<Ms>{0, clickedAt, clickedAt + 400 + kPeriod}));
}

// A switch while an update is out: the notice at once, the switch's own update only after the
// one out has ended, and the notice until then.
TEST(UpdateCycle, ASwitchWaitsForTheUpdateInFlight) {
    Board b;
    b.defaultReply = {300};
    b.cycle.start();
    b.runFor(300);
    b.cycle.update();
    b.runFor(100);
    b.clickSwitch();
    EXPECT_TRUE(b.noticeUp);
    EXPECT_EQ(b.requestsAt.size(), 2u);
    b.runFor(200); // the update that was out ends
    EXPECT_TRUE(b.noticeUp);
    EXPECT_EQ(b.requestsAt, (std::vector<Ms>{0, 300, 600}));
    b.runFor(300); // the switch's own
    EXPECT_FALSE(b.noticeUp);
    EXPECT_EQ(b.cycle.updatesFinished(), 3);
    EXPECT_EQ(b.switchedShown, std::vector<int>{kStocks});
    EXPECT_EQ(b.faults, 0);
}

// Clicks on the switch while it switches ask for the other page once more: that switch follows
// when the first has ended, and page and picture agree afterwards.
TEST(UpdateCycle, ClicksDuringASwitchQueueOneMore) {
    struct Case {
        const char* name;
        int clicks;        // during the first switch
        int clicksLater;   // during the second, if there is one
        int page;          // shown at the end
        int switchUpdates; // updates the switches ran
    };
    const Case cases[] = {
        {"one", 1, 0, kStocks, 1},
        {"double-click", 2, 0, kCurrencies, 2},
        {"three", 3, 0, kCurrencies, 2},
        {"and-during-the-second", 2, 1, kStocks, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.defaultReply = {600};
        b.cycle.start();
        b.runFor(600);
        for (int i = 0; i < c.clicks; ++i) {
            b.clickSwitch();
            b.runFor(60);
        }
        b.runUntil(1'200 + 1); // the first switch's update ends; a queued switch starts
        for (int i = 0; i < c.clicksLater; ++i)
            b.clickSwitch();
        b.runFor(3 * 600);
        EXPECT_FALSE(b.cycle.isSwitching());
        EXPECT_FALSE(b.noticeUp);
        EXPECT_EQ(b.switchingShown.back(), c.page);
        EXPECT_EQ(b.switchPicture, c.page);
        EXPECT_EQ(b.switchedShown.size(), static_cast<std::size_t>(c.switchUpdates));
        EXPECT_EQ(b.cycle.updatesFinished(), 1 + c.switchUpdates);
        EXPECT_EQ(b.faults, 0);
    }
}

// A switch asked for again to the page it goes to adds nothing.
TEST(UpdateCycle, ASwitchToThePageAlreadyChosenAddsNone) {
    Board b;
    b.defaultReply = {600};
    b.cycle.start();
    b.runFor(600);
    b.cycle.switchTo(kStocks);
    b.cycle.switchTo(kStocks);
    b.runFor(5 * 600);
    EXPECT_EQ(b.switchingShown, std::vector<int>{kStocks});
    EXPECT_EQ(b.cycle.updatesFinished(), 2);
}

// Closing ends the update out unapplied; no tick, call or queued switch starts another.
TEST(UpdateCycle, NothingAfterTheWindowCloses) {
    Board b;
    b.defaultReply = {600};
    b.cycle.start();
    b.runFor(600);
    b.clickSwitch();
    b.clickSwitch();
    b.cycle.close();
    EXPECT_TRUE(b.aborted);
    EXPECT_FALSE(b.cycle.isUpdating());
    EXPECT_EQ(b.captions.back(), false);
    EXPECT_FALSE(b.nextTick);
    b.cycle.update();
    b.runFor(10 * kPeriod);
    EXPECT_EQ(b.requestsAt.size(), 2u);
    EXPECT_EQ(b.cycle.updatesFinished(), 1);
    EXPECT_EQ(b.faults, 0);
}
