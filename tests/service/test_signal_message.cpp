/*
 * Writes messages with the service's code and reads them back with the feed's parser, so the two
 * must agree on the layout. Two tests call buildMessage with criteria set by hand; the last goes
 * through a SignalDesk, whose body has to be descrambled before it can be parsed.
 */
#include "message.h"
#include "scramble.h"
#include "signal_desk.h"
#include "signal_message.h"

#include <gtest/gtest.h>

using namespace zentravo::service;
namespace feed = zentravo::feed;

TEST(SignalMessage, CarriesHeaderEveryInstrumentAndTheLog) {
    std::array<Criteria, kInstrumentCount> criteria{};
    criteria[0] = {true, true, true, Trend::Up, Signal::Call};
    criteria[5] = {true, false, true, Trend::Down, Signal::None};
    criteria[11] = {true, true, true, Trend::Down, Signal::Put};
    const std::string text =
        buildMessage({42, 1704204300, "replay", 5}, criteria, "Since start: x|14:05 a b");

    const feed::ParsedMessage m = feed::ParseMessage(text);
    ASSERT_TRUE(m.tagged);
    EXPECT_EQ(std::vector<std::string>(m.items.begin(), m.items.begin() + 5),
              (std::vector<std::string>{"v1.7v", "42", "2024-01-02T14:05Z", "replay", "5m"}));
    ASSERT_EQ(m.records.size(), kInstrumentCount + 1);
    // Five header items, then seven for each instrument and seven for the log.
    EXPECT_EQ(m.items.size(), 5 + 7 * (kInstrumentCount + 1)) << "no leftover items";
    // The trend becomes two fields, up then down, placed between the second and third flags. The
    // last field is the signal: 0 for none, 1 for a call, 2 for a put.
    EXPECT_EQ(m.records[0], (feed::FeedRecord{"EURUSD", "1", "1", "1", "0", "1", "1"}));
    EXPECT_EQ(m.records[1], (feed::FeedRecord{"EURCHF", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(m.records[5], (feed::FeedRecord{"GBPUSD", "1", "0", "0", "1", "1", "0"}));
    EXPECT_EQ(m.records[11], (feed::FeedRecord{"Barclays", "1", "1", "0", "1", "1", "2"}));
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(m.records[i].symbol, feed::kInstruments[i].key);
    // The log travels as one more record after the instruments, padded with zeros to seven fields.
    // Its bar, colon and spaces come through unchanged.
    EXPECT_EQ(m.records.back(),
              (feed::FeedRecord{"trade_log", "Since start: x|14:05 a b", "0", "0", "0", "0", "0"}));
}

TEST(SignalMessage, BeforeAnyBarTheTimeIsADash) {
    const auto m = feed::ParseMessage(buildMessage({1, 0, "stdin", 5}, {}, "x"));
    EXPECT_EQ(m.items[2], "-");
    EXPECT_EQ(m.records.size(), kInstrumentCount + 1);
}

TEST(SignalDesk, PublishesOneScrambledMessagePerCallWithARisingSequence) {
    SignalDesk desk("simulated", 5);
    const auto first = desk.publish(100);
    const auto second = desk.publish(160);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_EQ(second->sequence, 2u);
    const auto items = feed::ParseMessage(feed::Descramble(second->body)).items;
    ASSERT_GT(items.size(), 1u);
    EXPECT_EQ(items[1], "2");
    // The tag follows the body's bytes, and the sequence number inside the text makes those
    // differ.
    EXPECT_NE(first->etag, second->etag);
}
