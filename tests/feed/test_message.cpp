/*
 * Checks the path from reply text to records: the text is cut into items, the items are grouped
 * into records, and symbols are looked up in the instrument table. A message is a tag, four header
 * items, then records of seven items: a symbol and c1 to c6. Records are found by counting items,
 * so one item too many or too few in the split moves all the records behind it. The splitting
 * rules are therefore pinned first, and parsing is tested on top of them.
 */
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/scramble.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentravo::feed;
using Items = std::vector<std::string>;

// An item ends at the separator, CR, LF or CRLF, and what follows the last of these is an item
// just when it is not empty. So "a;b;" gives two items, while ";" gives one empty item. CR then LF
// is a single break but LF then CR is two, which leaves an empty item in "a\n\rb".
TEST(SplitFields, CutsAtSeparatorsAndLineBreaks) {
    struct Case {
        const char* name;
        char separator;
        std::string text;
        Items expected;
    };
    const Case cases[] = {
        {"empty", ';', "", {}},
        {"one", ';', "a", {"a"}},
        {"trailing-separator", ';', "a;b;", {"a", "b"}},
        {"lone-separator", ';', ";", {""}},
        {"two-in-a-row", ';', "a;;b", {"a", "", "b"}},
        {"separator-then-lf", ';', "a;\nb", {"a", "", "b"}},
        {"separator-then-crlf", ';', "a;\r\nb", {"a", "", "b"}},
        {"crlf-is-one-break", ';', "a\r\nb", {"a", "b"}},
        {"lone-cr", ';', "a\rb", {"a", "b"}},
        {"lone-lf", ';', "a\nb", {"a", "b"}},
        {"lf-cr-is-two", ';', "a\n\rb", {"a", "", "b"}},
        {"trailing-lf", ';', "a\n", {"a"}},
        {"not-trimmed", ';', " 1;1 ", {" 1", "1 "}},
        {"log-pipes", '|', "first line|second line", {"first line", "second line"}},
        {"log-double-pipe", '|', "a||b", {"a", "", "b"}},
        {"log-keeps-semicolon-free-text", '|', "x;y", {"x;y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitFields(c.separator, c.text), c.expected);
    }
}

TEST(SplitFields, AtMostTheFirstItems) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxItems;
        Items expected;
    };
    const Case cases[] = {
        {"fewer-than-limit", "a|b", 3, {"a", "b"}},
        {"exactly-limit", "a|b|c", 3, {"a", "b", "c"}},
        {"cut-after-limit", "a|b|c|d", 3, {"a", "b", "c"}},
        {"empty-items-count", "||||", 2, {"", ""}},
        {"line-breaks-count", "a\r\nb\rc\nd", 3, {"a", "b", "c"}},
        {"rest-unread", "a|" + std::string(100'000, '|'), 1, {"a"}},
        {"zero", "a|b", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitFields('|', c.text, c.maxItems), c.expected);
        // The first items of the whole split, whatever the limit.
        Items all = SplitFields('|', c.text);
        // The minimum matters when the text holds fewer items than the limit: resizing the two
        // items of "a|b" to 3 would append an empty string that SplitFields does not return.
        all.resize(std::min(all.size(), c.maxItems));
        EXPECT_EQ(SplitFields('|', c.text, c.maxItems), all);
    }
}

TEST(SplitFields, JoinIsTheInverseForPlainItems) {
    // An empty item in the middle survives the round trip. An empty last item, or an item holding
    // a separator or line break, would not come back.
    const Items items{"v1.7v", "", "x", "EURUSD", "1"};
    EXPECT_EQ(SplitFields(';', joinFields(';', items)), items);
}

TEST(Message, VersionTagAndRecordWalk) {
    struct Case {
        const char* name;
        std::string text;
        bool tagged;
        std::vector<std::string> symbols;
    };
    // Twelve items are the least that yield a record: 5 for tag and header plus 7. An incomplete
    // group at the end is dropped. In lf-shifts-records the ";" and the LF enclose an empty item,
    // so the record starts there and EURUSD becomes its c1. The texts with a zero byte pass their
    // lengths, 50 and 33, because a string built from the bare literal would end at that byte.
    const Case cases[] = {
        {"twelve-items", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", true, {"EURUSD"}},
        {"eleven-items", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1", true, {}},
        {"incomplete-second", "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1;Dell;1;1;1;1;1", true, {"EURUSD"}},
        {"two-records",
         "v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1;Dell;0;0;0;0;0;2",
         true,
         {"EURUSD", "Dell"}},
        {"lf-shifts-records", "v1.7v;a;b;c;d;\nEURUSD;1;1;1;1;1;1", true, {""}},
        {"tag-with-suffix", "v1.7vX;a;b;c;d;EURUSD;1;1;1;1;1;1", true, {"EURUSD"}},
        {"upper-case-v", "V1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", false, {}},
        {"leading-space", " v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1", false, {}},
        {"older-version", "v1.6v;a;b;c;d;EURUSD;1;1;1;1;1;1", false, {}},
        {"empty", "", false, {}},
        {"zero-byte-cuts",
         std::string("v1.7v;a;b;c;d;EURUSD;1;1;1;1;1;1\0;Dell;1;1;1;1;1;1", 50),
         true,
         {"EURUSD"}},
        {"zero-byte-in-tag",
         std::string("v1.\0"
                     "7v;a;b;c;d;EURUSD;1;1;1;1;1;1",
                     33),
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As the board reads a reply: its body, scrambled on the wire, becomes message text.
        const ParsedMessage m = parseMessage(messageText(Descramble(c.text)));
        EXPECT_EQ(m.tagged, c.tagged);
        std::vector<std::string> symbols;
        for (const FeedRecord& r : m.records)
            symbols.push_back(r.symbol);
        EXPECT_EQ(symbols, c.symbols);
    }
}

TEST(Message, TheDocumentedExampleGivesItsTwoRecords) {
    const ParsedMessage m =
        parseMessage("v1.7v;x;x;x;x;EURUSD;1;0;1;0;1;1;trade_log;first line|second line;0;0;0;0;0");
    ASSERT_EQ(m.records.size(), 2u);
    EXPECT_EQ(m.records[0], (FeedRecord{"EURUSD", "1", "0", "1", "0", "1", "1"}));
    EXPECT_EQ(m.records[1].symbol, kTradeLogSymbol);
    EXPECT_EQ(SplitFields(kLogLineSeparator, m.records[1].c1),
              (Items{"first line", "second line"}));
}

TEST(Instruments, KeysAreExactAndPlaceEachRowOnce) {
    EXPECT_FALSE(findInstrument("eurusd"));
    EXPECT_FALSE(findInstrument("EURUSD "));
    EXPECT_FALSE(findInstrument("trade_log"));
    // Asserted, not just expected, because the next lines dereference the result.
    ASSERT_TRUE(findInstrument("Coca Cola"));
    EXPECT_EQ(findInstrument("Coca Cola")->page, kStockPage);
    EXPECT_EQ(findInstrument("Coca Cola")->row, 3);
    for (int page = 1; page <= 2; ++page)
        for (int row = 1; row <= kRowsPerPage; ++row) {
            const Instrument& i = instrumentAt(page, row);
            EXPECT_EQ(i.page, page);
            EXPECT_EQ(i.row, row);
            // Comparing addresses shows that instrumentAt returns the table's own entry, not a
            // copy, and that index() is its position there.
            EXPECT_EQ(&kInstruments[i.index()], &i);
            EXPECT_EQ(findInstrument(i.key)->index(), i.index());
        }
}
