#pragma once
// The signal message: a version tag, then items separated by ';'. Items 0 to 4 are the
// header; from item 5 on, every seven items form one record (an instrument or the trade log).
// Both ways: the service builds it here, the board reads it here. docs/PROTOCOL.md is the
// reference for anyone writing a service.

#include "feed/record.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::feed {

inline constexpr std::string_view kVersionTag = "v1.7v";
inline constexpr char kItemSeparator = ';';
inline constexpr char kLogLineSeparator = '|';
inline constexpr std::size_t kHeaderItems = 5;
inline constexpr std::size_t kRecordItems = 7;

inline constexpr std::size_t kAllItems = static_cast<std::size_t>(-1);

// Replaces `separator` by a line break, then cuts at every CR LF, lone CR and lone LF.
// A break at the very end gives no empty last item; an empty text gives no items. Only the
// first `maxItems` items are cut out; the text after them is not looked at.
std::vector<std::string> SplitFields(char separator, std::string_view text,
                                     std::size_t maxItems = kAllItems);

// The inverse of SplitFields for items without separators or line breaks.
std::string joinFields(char separator, const std::vector<std::string>& items);

// The message a reply body carries: descrambled and used up to its first zero byte. The one
// place a received body becomes message text.
std::string messageText(std::string_view body);

// Exactly the five bytes of the tag at the start; whatever follows does not matter.
bool hasVersionTag(std::string_view text);

// The whole records from item 5 on (items 5..11, 12..18, ... while all seven exist),
// in message order. Leftover items that do not form a record are dropped.
std::vector<FeedRecord> walkRecords(const std::vector<std::string>& items);

// Message text as the board applies it: split at ';', and its records, or no records at all
// if the tag is missing.
struct ParsedMessage {
    bool tagged = false;
    std::vector<std::string> items;
    std::vector<FeedRecord> records;
};
ParsedMessage parseMessage(std::string_view text);

// Items 1 to 4, which the board does not read (the service puts its sequence number, time,
// source and expiry there).
using MessageHeader = std::array<std::string_view, kHeaderItems - 1>;

// The plain message, before scrambling: the tag, the header, the records in the order given.
// No item may hold ';' or a line break.
std::string buildMessage(const MessageHeader& header, const std::vector<FeedRecord>& records);

} // namespace zentravo::feed
