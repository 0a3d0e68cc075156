/*
 * Checks the notices put at the front of the trade log, in both directions: writers turn lists of
 * instrument indexes into sentences, and readNotices turns the log's first line back into flags
 * per instrument. Writer and reader share the wording and the display names, so a change to either
 * must be made on both sides. A notice for an empty list is an empty string, and the others end in
 * ". ", so they can be joined without further checks.
 */
#include "feed/notice.h"

#include <gtest/gtest.h>

#include <set>

using namespace zentravo::feed;

namespace {

// Positions in kInstruments. The expected texts depend on them, as do the bare numbers in the
// cases below, so reordering the table breaks these tests.
constexpr std::size_t kEurUsd = 0, kEurChf = 1, kUsdJpy = 3, kApple = 6, kDell = 7, kBarclays = 11;

std::set<std::size_t> indexes(const std::array<bool, kInstruments.size()>& named) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < named.size(); ++i)
        if (named[i]) out.insert(i);
    return out;
}

} // namespace

TEST(Notice, WritesEachNotice) {
    EXPECT_EQ(staleNotice({}), "");
    EXPECT_EQ(closedNotice({}), "");
    // The unit changes at 120 of the smaller one: 119 s stays in seconds and 120 s becomes 2 min,
    // while 119 * 60 = 7140 s is still 119 min and 7200 s becomes 2 h.
    EXPECT_EQ(staleNotice({{kEurUsd, 119}, {kApple, 119 * 60}, {2, 2 * 3600}}),
              "No new bar: EUR/USD for 119 s, APPLE for 119 min, AUD/USD for 2 h. ");
    EXPECT_EQ(
        closedNotice(
            {{kApple, "Mon 14:30 UTC"}, {kDell, "Mon 14:30 UTC"}, {kBarclays, "Mon 08:00 UTC"}}),
        "Closed: APPLE, DELL until Mon 14:30 UTC, BARCLAYS until Mon 08:00 UTC. ");
    // Instruments that open together are named together, wherever they come in the list.
    EXPECT_EQ(
        closedNotice(
            {{kEurUsd, "Sun 22:00 UTC"}, {kApple, "Mon 14:30 UTC"}, {kEurChf, "Sun 22:00 UTC"}}),
        "Closed: EUR/USD, EUR/CHF until Sun 22:00 UTC, APPLE until Mon 14:30 UTC. ");
    EXPECT_EQ(quietText(0), "0 s");
    EXPECT_EQ(quietText(120), "2 min");
    EXPECT_EQ(quietText(7200), "2 h");
}

TEST(Notice, ReadsWhatItWrites) {
    const std::vector<StaleItem> stale{{kEurUsd, 240}, {kUsdJpy, 75}};
    const std::vector<ClosedItem> closed{
        {kApple, "Mon 14:30 UTC"}, {kDell, "2026-12-28 14:30 UTC"}, {kBarclays, "Mon 08:00 UTC"}};
    // The three closed items have different opening times, so each gets its own "until", and the
    // reader has to step over a time, with or without a date, to reach the next name. The times
    // themselves are not compared, just which instruments were named.
    const std::string log =
        staleNotice(stale) + closedNotice(closed) + "Since start: 1 signal (times UTC)|10:01 x";
    const NamedInstruments named = readNotices(log);
    EXPECT_EQ(indexes(named.stale), (std::set<std::size_t>{kEurUsd, kUsdJpy}));
    EXPECT_EQ(indexes(named.closed), (std::set<std::size_t>{kApple, kDell, kBarclays}));
}

TEST(Notice, ReadsOnlyTheFirstLinesLists) {
    struct Case {
        const char* name;
        const char* log;
        std::set<std::size_t> stale;
        std::set<std::size_t> closed;
    };
    // A notice may stand anywhere before the first "|", and its heading must match in case. A list
    // ends at the first entry that does not fit, and the names before it are kept: "APPLE, TESLA,
    // DELL" yields APPLE alone. A stale name needs its own "for" time, so "EUR/USD, USD/JPY for 1
    // s" yields nothing, whereas closed names may share one "until".
    const Case cases[] = {
        {"none", "Since start: 3 signals (times UTC)", {}, {}},
        {"stale-first", "No new bar: EUR/USD for 4 min, USD/JPY for 75 s. Since start", {0, 3}, {}},
        {"stale-after-the-tally", "Since start. No new bar: EUR/CHF for 3 h", {1}, {}},
        {"after-a-heading", "SIMULATED PRICES. No new bar: USD/JPY for 2 min|10:01 CALL", {3}, {}},
        {"on-the-second-line", "Since start|No new bar: EUR/USD for 4 min", {}, {}},
        {"name-and-more", "No new bar: EUR/USDX for 4 min, EUR/CHF for 1 s", {}, {}},
        {"name-without-its-time", "No new bar: EUR/USD, USD/JPY for 1 s", {}, {}},
        {"lower-case", "no new bar: EUR/USD for 4 min. closed: APPLE until Mon 14:30 UTC", {}, {}},
        {"closed-everything",
         "Closed: EUR/USD, EUR/CHF, AUD/USD, USD/JPY, GBP/JPY, GBP/USD until Sun 22:00 UTC, APPLE, "
         "DELL, COCA COLA, GOLDMAN SACHS, AMAZON until Mon 14:30 UTC, BARCLAYS until Mon 08:00 "
         "UTC. SIMULATED PRICES, not a market. Since start",
         {},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"closed-and-stale",
         "No new bar: EUR/USD for 4 min. Closed: APPLE until Mon 14:30 UTC. ",
         {0},
         {6}},
        {"closed-list-ends-at-a-stranger",
         "Closed: APPLE, TESLA, DELL until Mon 14:30 UTC",
         {},
         {6}},
        {"closed-name-and-more", "Closed: APPLEX until Mon 14:30 UTC", {}, {}},
        {"closed-on-the-second-line", "Since start|Closed: APPLE until Mon 14:30 UTC", {}, {}},
        {"empty", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamedInstruments named = readNotices(c.log);
        EXPECT_EQ(indexes(named.stale), c.stale);
        EXPECT_EQ(indexes(named.closed), c.closed);
    }
}

TEST(Notice, TheVenuesRefusalsAreNamedToo) {
    EXPECT_EQ(notOfferedNotice({}), "");
    EXPECT_EQ(notOfferedNotice({kDell, kBarclays}), "Not offered by the venue: DELL, BARCLAYS. ");
    const NamedInstruments named = readNotices(
        "No new bar: EUR/USD for 4 min. " + notOfferedNotice({kDell, kBarclays}) + "Since start");
    EXPECT_EQ(indexes(named.notOffered), (std::set<std::size_t>{kDell, kBarclays}));
    EXPECT_EQ(indexes(named.stale), (std::set<std::size_t>{kEurUsd}));
    // The list may also end with the text, without the closing period.
    EXPECT_EQ(indexes(readNotices("Not offered by the venue: DELL").notOffered),
              (std::set<std::size_t>{kDell}));
    EXPECT_TRUE(indexes(readNotices("Not offered by the venue: DELLX. ").notOffered).empty());
}
