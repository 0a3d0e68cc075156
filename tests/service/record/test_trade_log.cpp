/*
 * Checks how a trade log turns bars and signals into settled trades and into the text shown for
 * them. Each test feeds bars per instrument, records signals or restores earlier trades, then
 * moves time on with later bars or with calls that unsettle what is open. A trade takes its entry
 * from the close of its signal's bar and runs five minutes from that close. Results are read from
 * the log's list of trades, its tally and its text lines, and in some tests from a store that the
 * log reports to. Bars are named by their start, so a bar's close is 60 seconds later than the
 * time passed in.
 */
#include "feed/instruments.h"
#include "feed/message.h"
#include "record/trade_log.h"
#include "signals/signal_message.h"

#include <gtest/gtest.h>

using namespace zentravo::service;

namespace {

constexpr std::int64_t k1404 = 1704204240; // 2024-01-02 14:04, the bar that closes at 14:05
constexpr std::int64_t kFiveMinutes = 300;

// A flat bar: open, high, low and close are the same, so the close is the only price a result can
// come from.
Bar barAt(std::int64_t start, double close) {
    return Bar{start, close, close, close, close};
}

// Keeps a copy of each trade as it stood when the log reported it, in call order. The two lists
// are separate, so a test can tell an outcome reported twice from one reported once. The log is
// given a plain pointer, so the tests declare the store before the log and it outlives it.
class RecordingStore : public TradeStore {
public:
    void signalGiven(const Trade& t) override { given.push_back(t); }
    void outcomeKnown(const Trade& t) override { settled.push_back(t); }
    std::vector<Trade> given, settled;
};

} // namespace

TEST(TradeLog, SettlesAtExpiryWithTheCloseOfThatBar) {
    struct Case {
        const char* name;
        Signal direction;
        double entry, exit;
        Outcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {"call-up", Signal::Call, 1.08452, 1.08470, Outcome::Win,
         "14:05 EUR/USD CALL 1.08452 -> 1.08470 WIN"},
        {"call-down", Signal::Call, 1.08452, 1.08440, Outcome::Loss,
         "14:05 EUR/USD CALL 1.08452 -> 1.08440 LOSS"},
        {"put-down", Signal::Put, 1.08452, 1.08440, Outcome::Win,
         "14:05 EUR/USD PUT 1.08452 -> 1.08440 WIN"},
        {"put-up", Signal::Put, 1.08452, 1.08470, Outcome::Loss,
         "14:05 EUR/USD PUT 1.08452 -> 1.08470 LOSS"},
        {"tie", Signal::Call, 1.08452, 1.08452, Outcome::Tie,
         "14:05 EUR/USD CALL 1.08452 -> 1.08452 TIE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStore store;
        TradeLog log(kFiveMinutes, &store);
        log.onBar(0, barAt(k1404, c.entry));
        // The log sees the bar first and the signal drawn from it second. The bar starts at 14:04
        // and closes at 14:05, so the trade is stamped 14:05 and expires at 14:10.
        log.record(0, c.direction, barAt(k1404, c.entry));
        ASSERT_EQ(store.given.size(), 1u);
        EXPECT_EQ(tradeLine(log.trades().back()), "14:05 EUR/USD " +
                                                      std::string(directionName(c.direction)) +
                                                      " 1.08452 open until 14:10");
        // Bars that close at 14:06 .. 14:09 leave it open; the one closing at 14:10 settles.
        for (int m = 1; m <= 4; ++m)
            log.onBar(0, barAt(k1404 + 60 * m, c.exit + 1));
        // The four bars closed a whole 1.0 above the expected exit, so a settlement that came too
        // early would show a wrong price as well as a wrong outcome.
        EXPECT_EQ(log.trades().back().outcome, Outcome::Open);
        log.onBar(1, barAt(k1404 + 300, c.exit)); // another instrument's bar does nothing
        EXPECT_EQ(log.trades().back().outcome, Outcome::Open);
        log.onBar(0, barAt(k1404 + 300, c.exit));
        const Trade& t = log.trades().back();
        EXPECT_EQ(t.outcome, c.outcome);
        EXPECT_EQ(tradeLine(t), c.line);
        ASSERT_EQ(store.settled.size(), 1u);
        // The stored copy must equal the log's own trade in full, so the store is told only after
        // outcome and exit are both filled in.
        EXPECT_EQ(store.settled[0], t);
        EXPECT_EQ(log.tally().open, 0u);
    }
}

// A mid between two quotes keeps its half tick: a lost trade never reads as two equal prices.
TEST(TradeLog, ShowsAMidBetweenTwoQuotesWithItsHalfTick) {
    TradeLog log(kFiveMinutes, nullptr);
    // Half way between the quotes is 0.660805, which needs a sixth decimal. The put then loses by
    // half a tick when the bar closes at 0.66081.
    const double mid = (0.66080 + 0.66081) / 2;
    log.onBar(2, barAt(k1404, mid));
    log.record(2, Signal::Put, barAt(k1404, mid));
    EXPECT_EQ(tradeLine(log.trades().back()), "14:05 AUD/USD PUT 0.660805 open until 14:10");
    log.onBar(2, barAt(k1404 + 300, 0.66081));
    EXPECT_EQ(tradeLine(log.trades().back()), "14:05 AUD/USD PUT 0.660805 -> 0.66081 LOSS");
}

TEST(TradeLog, AMissingExpiryBarSettlesWithTheLastCloseBeforeIt) {
    TradeLog log(kFiveMinutes);
    log.onBar(0, barAt(k1404, 1.1));
    log.record(0, Signal::Call, barAt(k1404, 1.1));
    log.onBar(0, barAt(k1404 + 120, 1.2));  // closes 14:07
    log.onBar(0, barAt(k1404 + 3600, 0.9)); // the market was closed from 14:07 to 15:04
    // The bar that starts at 15:04 shows that 14:10 has passed, but its own close must not count:
    // 0.9 against the entry of 1.1 would be a loss, while the 14:07 close of 1.2 wins.
    EXPECT_EQ(log.trades().back().outcome, Outcome::Win);
    EXPECT_DOUBLE_EQ(log.trades().back().exit, 1.2);
}

TEST(TradeLog, ARestoredTradeWithoutBarsUpToItsExpiryIsUnsettledNotGuessed) {
    // In order: id, instrument, signal time, direction, entry, expiry, outcome and exit. The
    // signal is from 14:05 and expires at 14:10.
    Trade t{7, 3, k1404 + 60, Signal::Put, 150.0, k1404 + 360, Outcome::Open, 0};
    TradeLog log(kFiveMinutes);
    log.restore({t});
    EXPECT_EQ(log.tally().open, 1u);
    // The first bar comes a day late. Its close of 140 would make the put from 150 a win, but this
    // log has seen no close at or before the expiry, so there is no price to settle with.
    log.onBar(3, barAt(k1404 + 86400, 140.0));
    EXPECT_EQ(log.trades().back().outcome, Outcome::Unsettled);
    EXPECT_EQ(tradeLine(log.trades().back()), "14:05 USD/JPY PUT 150.000 unsettled");
    EXPECT_EQ(log.tally().unsettled, 1u);
    // Ids go on after the restored ones.
    EXPECT_EQ(log.record(3, Signal::Call, barAt(k1404 + 86400, 140.0)).id, 8u);
}

TEST(TradeLog, ARestoredLogCoversWhatItHoldsAndUpToItsNewestSignal) {
    // EUR/USD and GBP/JPY gave the newest signals, at 14:10; an open USD/JPY one is older.
    TradeLog log(kFiveMinutes);
    log.restore({{1, 3, k1404 + 60, Signal::Put, 150.0, k1404 + 360, Outcome::Open, 0},
                 {2, 0, k1404 + 360, Signal::Call, 1.1, k1404 + 660, Outcome::Win, 1.2},
                 {3, 4, k1404 + 360, Signal::Put, 190.0, k1404 + 660, Outcome::Open, 0}});
    struct Case {
        const char* name;
        std::size_t instrument;
        std::int64_t time;
        bool covered;
    };
    // Times before the newest signal count as covered for any instrument, even number 7, which
    // holds no trade. At the newest time itself, only an instrument with a signal held there is
    // covered, since another's signal for that same minute may still have to be recorded. Later
    // times are not covered.
    const Case cases[] = {
        {"before-the-newest", 7, k1404 + 300, true},
        {"newest-held", 0, k1404 + 360, true},
        {"newest-time-other-instrument", 5, k1404 + 360, false},
        {"after", 0, k1404 + 420, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log.covers(c.instrument, c.time), c.covered);
    }
    // Moves the limit to 14:11 for every instrument, including number 5, which has no trade in the
    // log. The limit itself is covered and the next minute is not.
    log.coverUntil(k1404 + 420);
    EXPECT_TRUE(log.covers(5, k1404 + 420));
    EXPECT_FALSE(log.covers(5, k1404 + 480));

    // Both open trades become unsettled, once, and the store hears of each.
    RecordingStore store;
    TradeLog stored(kFiveMinutes, &store);
    // The restored win must not be reported again: the store hears of two outcomes for three
    // restored trades.
    stored.restore(std::vector<Trade>(log.trades().begin(), log.trades().end()));
    stored.unsettleOpen();
    // The second call finds nothing open and must not report the same trades again.
    stored.unsettleOpen();
    ASSERT_EQ(store.settled.size(), 2u);
    EXPECT_EQ(store.settled[0].id, 1u);
    EXPECT_EQ(store.settled[1].outcome, Outcome::Unsettled);
    // The tally's fields are signals, won, lost, ties, open and unsettled.
    EXPECT_EQ(stored.tally(), (Tally{3, 1, 0, 0, 0, 2}));
    stored.onBar(3, barAt(k1404 + 300, 140.0)); // the bar at its expiry no longer settles it
    EXPECT_EQ(store.settled.size(), 2u);
}

TEST(TradeLog, TextIsTallyThenNewestFirstCappedAndFreeOfSeparators) {
    TradeLog log(kFiveMinutes);
    // Twenty trades more than the text has lines for, so the cap must cut the list while the tally
    // still counts every signal.
    const int trades = static_cast<int>(kTradeLogLines) + 20;
    for (int i = 0; i < trades; ++i) {
        // Signals are ten minutes apart and run for five, so each trade is settled before the next
        // begins.
        const std::int64_t start = k1404 + 600 * i;
        const std::size_t instrument = static_cast<std::size_t>(i) % 12;
        log.onBar(instrument, barAt(start, 10.0 + i));
        log.record(instrument, i % 2 ? Signal::Put : Signal::Call, barAt(start, 10.0 + i));
        // Rises 3 of 4 times, stays once: calls win, puts lose, every fourth is a tie.
        log.onBar(instrument, barAt(start + 300, 10.0 + i + (i % 4 == 3 ? 0 : 0.5)));
    }
    // One more signal that stays open, to head the list. With 70 trades before it, it starts 42000
    // seconds, or 11:40 hours, after 14:04, so its bar closes at 01:45 on the next day.
    log.onBar(0, barAt(k1404 + 600 * trades, 5.0));
    log.record(0, Signal::Call, barAt(k1404 + 600 * trades, 5.0));

    const std::string text = tradeLogText(log);
    EXPECT_EQ(text.find_first_of(";\r\n"), std::string::npos);
    for (char c : text)
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << int(c);
    const auto lines = zentravo::feed::SplitFields('|', text);
    ASSERT_EQ(lines.size(), 1 + kTradeLogLines);
    // Of the 70 settled trades, the 35 even ones are calls and win; 17 of the odd ones tie and 18
    // lose. The rate leaves ties and the open trade out: 35 / (35 + 18) is 66.0%.
    EXPECT_EQ(lines[0], "Since start: 71 signals, 35 won, 18 lost, 17 ties, 1 open, hit rate "
                        "66.0% (times UTC)");
    EXPECT_EQ(lines[1], "01:45 EUR/USD CALL 5.00000 open until 01:50");
    // The last trade of the loop, number 69: 69 % 12 picks instrument 9, and an odd number makes
    // it a put, which loses when the price rises.
    EXPECT_EQ(lines[2], "01:35 GOLDMAN SACHS PUT 79.00 -> 79.50 LOSS");
}

TEST(TradeLog, TallyLineCountsAndRates) {
    struct Case {
        Tally tally;
        const char* line;
    };
    // The rate is wins over wins plus losses, so 7 of 11 gives 63.6% and the tie does not count.
    // With neither a win nor a loss there is nothing to divide by, and a dash stands in. Open and
    // unsettled counts are named only when they are not zero.
    const Case cases[] = {
        {{}, "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC)"},
        {{12, 7, 4, 1, 0, 0},
         "Since start: 12 signals, 7 won, 4 lost, 1 tie, hit rate 63.6% (times UTC)"},
        {{1, 0, 0, 0, 1, 0},
         "Since start: 1 signal, 0 won, 0 lost, 0 ties, 1 open, hit rate - (times UTC)"},
        {{3, 1, 0, 0, 0, 2},
         "Since start: 3 signals, 1 won, 0 lost, 0 ties, 2 unsettled, hit rate 100.0% (times UTC)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tallyLine(c.tally), c.line);
}

TEST(TradeLog, SanitizedLinesKeepOnlyPrintableAsciiWithoutSeparators) {
    // Each unwanted byte becomes one space and runs are not merged, so the length stays the same:
    // the line break gives two spaces, and the last three bytes give three.
    EXPECT_EQ(sanitizedLogLine("a;b|c\r\nd\te\x7f\xc3\xa9"), "a b c  d e   ");
    EXPECT_EQ(sanitizedLogLine("14:05 EUR/USD CALL 1.08 -> 1.09 WIN"),
              "14:05 EUR/USD CALL 1.08 -> 1.09 WIN");
}

TEST(TradeLog, KeepsItsCapOfTradesWhateverIsOpenAndStillSettlesWhatItDropped) {
    RecordingStore store;
    TradeLog log(kFiveMinutes, &store);
    // USD/JPY gives one signal and stops; EUR/USD goes on and gives more than the cap.
    log.onBar(3, barAt(k1404, 150.0));
    // The id is copied at once, because the trade itself is to drop out of the log's list while
    // still open.
    const std::uint64_t stopped = log.record(3, Signal::Put, barAt(k1404, 150.0)).id;
    const int more = static_cast<int>(kKeptTrades) + 10;
    for (int i = 1; i <= more; ++i) {
        log.onBar(0, barAt(k1404 + 600 * i, 1.0));
        log.record(0, Signal::Call, barAt(k1404 + 600 * i, 1.0));
    }
    // Eleven trades more than the cap were recorded, so the list must shed some even though the
    // oldest is still open.
    EXPECT_EQ(log.trades().size(), kKeptTrades) << "an open trade pinned the lines behind it";
    EXPECT_GT(log.trades().front().id, stopped);
    EXPECT_EQ(log.tally().open, 2u) << "USD/JPY's and the newest EUR/USD's";

    // Out of the lines, the trade still settles, and the store and the tally hear of it.
    log.onBar(3, barAt(k1404 + 300, 149.0));
    // This bar is far older than the latest EUR/USD bars, yet it closes exactly at the USD/JPY
    // trade's expiry, so expiry is judged by each instrument's own bars. The put from 150 wins at
    // 149.
    ASSERT_FALSE(store.settled.empty());
    EXPECT_EQ(store.settled.back().id, stopped);
    EXPECT_EQ(store.settled.back().outcome, Outcome::Win);
    EXPECT_EQ(log.tally().open, 1u);
}

TEST(TradeLog, AStoppedInstrumentsTradesAreUnsettledOnceTheirExpiryHasPassed) {
    RecordingStore store;
    TradeLog log(kFiveMinutes, &store);
    log.onBar(3, barAt(k1404, 150.0));
    log.record(3, Signal::Put, barAt(k1404, 150.0));      // expires 14:10
    log.onBar(3, barAt(k1404 + 60, 150.0));               // closes 14:06
    log.record(3, Signal::Call, barAt(k1404 + 120, 151)); // expires 14:12
    log.onBar(0, barAt(k1404, 1.1));
    log.record(0, Signal::Call, barAt(k1404, 1.1)); // another instrument's: left alone

    struct Step {
        const char* name;
        std::int64_t reachedBy;
        std::size_t unsettled;
    };
    // The limit is inclusive: one second before 14:10 nothing is due, and at 14:10 the first trade
    // is. The 14:06 close is not used as its exit, unlike when a later bar of the instrument shows
    // that the market went on.
    const Step steps[] = {
        {"before-either-expiry", k1404 + 60 + 299, 0},
        {"first-expiry", k1404 + 360, 1},
        {"again", k1404 + 360, 0},
        {"second-expiry", k1404 + 480, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Asked before the next call, which closes the trades in question and so changes the
        // answer.
        EXPECT_EQ(log.hasOpenTradeExpiredBy(3, s.reachedBy), s.unsettled > 0);
        EXPECT_EQ(log.unsettleExpired(3, s.reachedBy), s.unsettled);
    }
    ASSERT_EQ(store.settled.size(), 2u);
    for (const Trade& t : store.settled) {
        EXPECT_EQ(t.instrument, 3u);
        EXPECT_EQ(t.outcome, Outcome::Unsettled);
    }
    // The one still open is the EUR/USD call, although its expiry has passed too: only the named
    // instrument is touched.
    EXPECT_EQ(log.tally(), (Tally{3, 0, 0, 0, 1, 2}));
    EXPECT_EQ(tradeLine(log.trades().front()), "14:05 USD/JPY PUT 150.000 unsettled");
    // The bar at its expiry, should it come after all, changes nothing.
    log.onBar(3, barAt(k1404 + 300, 140.0));
    EXPECT_EQ(store.settled.size(), 2u);
}

TEST(TradeLog, TheTallyNoteFollowsTheTallyLine) {
    TradeLog log(kFiveMinutes);
    // The note is appended directly to the tally line, so it brings its own full stop and space,
    // and it stays in the first field of the text.
    EXPECT_EQ(tradeLogText(log, ". No new bar: EUR/USD for 4 min"),
              "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC). No new bar: "
              "EUR/USD for 4 min");
}
