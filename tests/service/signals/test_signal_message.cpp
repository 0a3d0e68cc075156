/*
 * Tests the feed text by a round trip: signalMessage builds it, or SignalDesk::publish builds and
 * scrambles it, and parseMessage splits it back into header items and records. Bodies from the
 * desk go through Descramble first, because the parser reads plain text. Records are checked by
 * position, so an instrument has the same index in the criteria, in the stale flags and in the
 * message, and the log's record follows the last instrument.
 */
#include "feed/message.h"
#include "feed/scramble.h"
#include "signals/signal_desk.h"
#include "signals/signal_message.h"

#include <gtest/gtest.h>

using namespace zentravo::service;
namespace feed = zentravo::feed;

TEST(SignalMessage, CarriesHeaderEveryInstrumentAndTheLog) {
    // The three entries differ so that each item's source shows. A false second flag gives c2 "0",
    // Trend::Up gives c3 and c4 "1","0" and Trend::Down "0","1", and c6 is 0, 1 or 2 for None,
    // Call and Put. Entries left at their defaults must come out as six zeros.
    std::array<Criteria, kInstrumentCount> criteria{};
    criteria[0] = {true, true, true, Trend::Up, Signal::Call};
    criteria[5] = {true, false, true, Trend::Down, Signal::None};
    criteria[11] = {true, true, true, Trend::Down, Signal::Put};
    const std::string text =
        signalMessage({42, 1704204300, "replay", 5}, criteria, "Since start: x|14:05 a b");

    const feed::ParsedMessage m = feed::parseMessage(text);
    ASSERT_TRUE(m.tagged);
    EXPECT_EQ(std::vector<std::string>(m.items.begin(), m.items.begin() + 5),
              (std::vector<std::string>{"v1.7v", "42", "2024-01-02T14:05Z", "replay", "5m"}));
    ASSERT_EQ(m.records.size(), kInstrumentCount + 1);
    // Five header items, then seven per record: a symbol and six values. The log's record is
    // padded with zeros to the same width, so the count stays a multiple of seven after the
    // header.
    EXPECT_EQ(m.items.size(), 5 + 7 * (kInstrumentCount + 1)) << "no leftover items";
    EXPECT_EQ(m.records[0], (feed::FeedRecord{"EURUSD", "1", "1", "1", "0", "1", "1"}));
    EXPECT_EQ(m.records[1], (feed::FeedRecord{"EURCHF", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(m.records[5], (feed::FeedRecord{"GBPUSD", "1", "0", "0", "1", "1", "0"}));
    EXPECT_EQ(m.records[11], (feed::FeedRecord{"Barclays", "1", "1", "0", "1", "1", "2"}));
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(m.records[i].symbol, feed::kInstruments[i].key);
    EXPECT_EQ(m.records.back(),
              (feed::FeedRecord{"trade_log", "Since start: x|14:05 a b", "0", "0", "0", "0", "0"}));
}

TEST(SignalMessage, BeforeAnyBarTheTimeIsADash) {
    // A bar time of 0 stands for no bar yet and must not be printed as a date in 1970.
    const auto m = feed::parseMessage(signalMessage({1, 0, "stdin", 5}, {}, "x"));
    EXPECT_EQ(m.items[2], "-");
    EXPECT_EQ(m.records.size(), kInstrumentCount + 1);
}

TEST(SignalDesk, PublishesOneScrambledMessagePerCallWithARisingSequence) {
    SignalDesk desk("simulated", 5);
    const auto first = desk.publish(100);
    const auto second = desk.publish(160);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(second->sequence, 2u);
    const auto items = feed::parseMessage(feed::Descramble(second->body)).items;
    // Stops the test before items[1], the sequence number, is read from a body that did not parse.
    ASSERT_GT(items.size(), 1u);
    EXPECT_EQ(items[1], "2");
    EXPECT_NE(first->etag, second->etag);
}

TEST(SignalMessage, AStaleInstrumentsRecordIsAllZeroWhateverItsCriteria) {
    std::array<Criteria, kInstrumentCount> criteria{};
    criteria.fill({true, true, true, Trend::Up, Signal::Call});
    std::array<bool, kInstrumentCount> stale{};
    stale[0] = stale[6] = true;
    const auto m =
        feed::parseMessage(signalMessage({1, 1704204300, "stdin", 5}, criteria, "x", stale));
    ASSERT_EQ(m.records.size(), kInstrumentCount + 1);
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(m.records[i].symbol);
        const feed::FeedRecord& r = m.records[i];
        const std::string items = r.c1 + r.c2 + r.c3 + r.c4 + r.c5 + r.c6;
        // A fresh instrument gives "111011": the flags are set, Up fills c3 and leaves c4 at 0,
        // and Call is 1. A stale one loses even its signal.
        EXPECT_EQ(items, stale[i] ? "000000" : "111011");
    }
}

TEST(SignalDesk, NamesStaleInstrumentsAheadOfTheTallyAndMarksADeadFeed) {
    SignalDesk desk("stdin", 5);
    StaleView view;
    view.stale[0] = view.hadBar[0] = true;
    // 250 seconds is 4 minutes 10 seconds, which the log gives as "4 min".
    view.quiet[0] = std::chrono::seconds(250);
    view.stale[1] = true; // never had a bar: nothing to name
    auto message = desk.publish(100, view);
    // Two stale instruments are not enough to mark the feed dead.
    EXPECT_FALSE(message->feedDead);
    const auto log = feed::parseMessage(feed::Descramble(message->body)).records.back().c1;
    // First, so that a board shows it within the log's width.
    EXPECT_EQ(log, "No new bar: EUR/USD for 4 min. Since start: 0 signals, 0 won, 0 lost, 0 ties, "
                   "hit rate - (times UTC)");

    view.stale.fill(true);
    view.dead = true;
    EXPECT_TRUE(desk.publish(160, view)->feedDead);
}

TEST(SignalDesk, TheSimulatedMarketsLogSaysSoOnItsFirstLine) {
    struct Case {
        const char* source;
        const char* firstLine;
    };
    const Case cases[] = {
        {"simulated", "SIMULATED PRICES, not a market. Since start: 0 signals, 0 won, 0 lost, "
                      "0 ties, hit rate - (times UTC)"},
        {"replay", "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC)"},
        {"stdin", "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        SignalDesk desk(c.source, 5);
        const auto log =
            feed::parseMessage(feed::Descramble(desk.publish(100)->body)).records.back().c1;
        EXPECT_EQ(log, c.firstLine);
    }
}

TEST(SignalDesk, ARebuiltInstrumentShowsItsCriteriaFromItsFirstBarOfTheRun) {
    // A rising market whose criteria are all met by its end.
    std::vector<BarEvent> kept;
    double close = 100;
    for (std::int64_t i = 0; i < 150; ++i) {
        const double open = close;
        // The +0.25, +0.25, -0.5 pattern cancels over three bars, leaving the 0.01 step and a
        // growing drift. Closes therefore dip every third bar, yet rise from 100 to about 104.85.
        close += 0.01 + (i % 3 == 2 ? -0.5 : 0.25) + 0.0003 * static_cast<double>(i);
        for (std::size_t instrument : {0, 1})
            kept.push_back({instrument, Bar{1704204300 + i * 60, open, std::max(open, close) + 0.05,
                                            std::min(open, close) - 0.05, close}});
    }
    SignalDesk desk("stdin", 5);
    desk.rebuild(kept);
    // The engine must already hold a Call here; otherwise the zeros expected below would prove
    // nothing about hiding rebuilt criteria.
    ASSERT_EQ(desk.engine().criteria()[0].signal, Signal::Call);
    EXPECT_EQ(desk.newestBarClose(), kept.back().bar.closeTime());
    // Each call publishes a new message, so it shows the desk's state at that moment.
    const auto items = [&](std::size_t instrument) {
        const auto m = feed::parseMessage(feed::Descramble(desk.publish(100)->body));
        const feed::FeedRecord& r = m.records[instrument];
        return r.c1 + r.c2 + r.c3 + r.c4 + r.c5 + r.c6;
    };
    // Until a bar comes in this run, the criteria tell of the past.
    EXPECT_EQ(items(0), "000000");
    EXPECT_EQ(items(1), "000000");
    // A bar the history holds already changes nothing; the next one counts.
    Bar next = kept.back().bar;
    // The bar was kept for instrument 1, but both instruments were given equal bars, so it is a
    // duplicate for instrument 0 as well.
    desk.onBar({0, next});
    EXPECT_EQ(desk.log().tally().signals, 0u);
    next.time += 60;
    desk.onBar({0, next});
    EXPECT_NE(items(0), "000000");
    // Instrument 1 has had no bar in this run, so the bar for instrument 0 must not reveal its
    // criteria.
    EXPECT_EQ(items(1), "000000");
}
