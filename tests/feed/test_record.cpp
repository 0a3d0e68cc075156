/*
 * Checks the meaning of a record's items and the way back into text. Decoding turns c1 to c5 into
 * five criteria and c6 into a signal; the trend is not stored apart but read from the third and
 * fourth criteria. Encoding reverses this, and buildMessage joins header and records into the text
 * that parseMessage reads. The tests go from single items to whole messages, so a failure in an
 * early one often explains the later ones.
 */
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/record.h"

#include <gtest/gtest.h>

using namespace zentravo::feed;

namespace {

// '+' for a met criterion, '-' for one not met.
std::string marksOf(const RecordValues& v) {
    std::string marks;
    for (const bool met : v.criteria)
        marks.push_back(met ? '+' : '-');
    return marks;
}

} // namespace

TEST(Record, DecodesWhatEachItemMeans) {
    struct Case {
        const char* name;
        FeedRecord record;
        std::string marks;
        Trend trend;
        Signal signal;
    };
    using T = Trend;
    using S = Signal;
    // A criterion is met just when its item is exactly "1"; " 1", "01" and "yes" all count as not
    // met, without an error. When c3 and c4 are both "1", up wins. The signal comes from c6 alone:
    // with all five criteria met, a c6 of "3" still gives no trade.
    const Case cases[] = {
        {"call-up", {"EURUSD", "1", "0", "1", "0", "1", "1"}, "+-+-+", T::Up, S::Call},
        {"put-down", {"EURCHF", "0", "1", "0", "1", "0", "2"}, "-+-+-", T::Down, S::Put},
        {"no-trend", {"AUDUSD", "1", "1", "0", "0", "1", "0"}, "++--+", T::None, S::None},
        {"both-trends-is-up", {"USDJPY", "0", "0", "1", "1", "0", "1"}, "--++-", T::Up, S::Call},
        {"c6-3-no-trade", {"GBPJPY", "1", "1", "1", "1", "1", "3"}, "+++++", T::Up, S::None},
        {"c6-x-no-trade", {"EURUSD", "1", "1", "1", "1", "1", "x"}, "+++++", T::Up, S::None},
        {"not-trimmed", {"EURUSD", " 1", "1 ", "1", " 1", "1", " 1"}, "--+-+", T::Up, S::None},
        {"empty-items", {"EURUSD", "", "", "", "", "", "0"}, "-----", T::None, S::None},
        {"other-texts",
         {"EURUSD", "01", "yes", "true", "2", "11", "22"},
         "-----",
         T::None,
         S::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordValues v = decodeRecord(c.record);
        EXPECT_EQ(marksOf(v), c.marks);
        EXPECT_EQ(v.trend(), c.trend);
        EXPECT_EQ(v.signal, c.signal);
    }
}

TEST(Record, SignalOfC6) {
    EXPECT_EQ(signalOf("1"), Signal::Call);
    EXPECT_EQ(signalOf("2"), Signal::Put);
    for (const char* other : {"0", "3", "", " 1", "1 ", "01", "22"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(signalOf(other), Signal::None);
    }
}

// Whatever the service encodes, the board decodes: every combination of criteria and signal.
TEST(Record, EncodedValuesDecodeToThemselves) {
    // Each bit of the counter is one criterion, so 5 (binary 101) sets the first and the third.
    // With five criteria that makes 32 * 3 = 96 records.
    for (unsigned bits = 0; bits < (1u << kCriteria); ++bits)
        for (const Signal signal : {Signal::None, Signal::Call, Signal::Put}) {
            RecordValues v;
            for (std::size_t k = 0; k < v.criteria.size(); ++k)
                v.criteria[k] = (bits >> k) & 1u;
            v.signal = signal;
            const FeedRecord r = encodeRecord("Dell", v);
            SCOPED_TRACE(
                joinFields(kItemSeparator, {r.symbol, r.c1, r.c2, r.c3, r.c4, r.c5, r.c6}));
            EXPECT_EQ(r.symbol, "Dell");
            EXPECT_EQ(decodeRecord(r), v);
            // The round trip alone would not catch a wrong text for an unmet criterion, because
            // the decoder takes anything but "1" as not met. The exact texts are therefore checked
            // too.
            for (const std::string* item : {&r.c1, &r.c2, &r.c3, &r.c4, &r.c5})
                EXPECT_TRUE(*item == kMetItem || *item == kNotMetItem);
        }
}

// c3 and c4 carry the trend; a trend set is the trend read.
TEST(Record, TheTrendTravelsInC3AndC4) {
    struct Case {
        Trend trend;
        const char* c3;
        const char* c4;
    };
    const Case cases[] = {{Trend::Up, "1", "0"}, {Trend::Down, "0", "1"}, {Trend::None, "0", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.trend));
        RecordValues v;
        // Starting with all criteria set shows that setTrend clears as well as sets. If Down left
        // the third criterion on, both would be set and the trend would read as Up.
        v.criteria = {true, true, true, true, true};
        v.setTrend(c.trend);
        EXPECT_EQ(v.trend(), c.trend);
        const FeedRecord r = encodeRecord("EURUSD", v);
        EXPECT_EQ(r.c3, c.c3);
        EXPECT_EQ(r.c4, c.c4);
        // The criteria that do not carry the trend must keep their values.
        EXPECT_EQ(r.c1 + r.c2 + r.c5, "111");
    }
}

TEST(Record, TheTradeLogRecordCarriesTheLogInC1) {
    EXPECT_EQ(tradeLogRecord("first|second"),
              (FeedRecord{"trade_log", "first|second", "0", "0", "0", "0", "0"}));
    // An empty log still makes a full record. Its last item is "0", so a message ending with it
    // does not end in a separator.
    EXPECT_EQ(tradeLogRecord(""), (FeedRecord{"trade_log", "", "0", "0", "0", "0", "0"}));
}

// What the service builds, the board reads back record for record.
TEST(Message, BuiltMessagesParseBack) {
    struct Case {
        const char* name;
        MessageHeader header;
        std::vector<FeedRecord> records;
        std::string text;
    };
    const Case cases[] = {
        {"header-only", {"a", "b", "c", "d"}, {}, "v1.7v;a;b;c;d"},
        {"empty-header", {"", "", "", ""}, {}, "v1.7v;;;;"},
        {"one-record",
         {"7", "2026-01-05 10:01 UTC", "simulated", "5m"},
         {{"EURUSD", "1", "0", "1", "0", "1", "1"}},
         "v1.7v;7;2026-01-05 10:01 UTC;simulated;5m;EURUSD;1;0;1;0;1;1"},
        {"with-log",
         {"x", "x", "x", "x"},
         {{"EURUSD", "1", "0", "1", "0", "1", "1"}, tradeLogRecord("first line|second line")},
         "v1.7v;x;x;x;x;EURUSD;1;0;1;0;1;1;trade_log;first line|second line;0;0;0;0;0"},
        {"empty-items",
         {"a", "b", "c", "d"},
         {{"Dell", "", "", "", "", "", ""}},
         "v1.7v;a;b;c;d;Dell;;;;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = buildMessage(c.header, c.records);
        EXPECT_EQ(text, c.text);
        const ParsedMessage parsed = parseMessage(text);
        EXPECT_TRUE(parsed.tagged);
        // A record whose last item is empty ends the text with a separator, which gives no
        // item: the message format cannot carry it, and the service never sends one.
        if (c.records.empty() || !c.records.back().c6.empty()) {
            // The condition tests for an empty list first, since back() must not be called on an
            // empty vector.
            EXPECT_EQ(parsed.records, c.records);
        } else {
            // "Dell;;;;;;" splits into the symbol and five empty items, because nothing follows
            // the sixth separator. That is six of the seven items needed, so the record is
            // dropped.
            EXPECT_TRUE(parsed.records.empty());
        }
    }
}
