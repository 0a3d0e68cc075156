#pragma once
// The signal message: a version tag, then items separated by ';'. Items 0 to 4 are the
// header; from item 5 on, every seven items form one record (an instrument or the trade log).
// docs/PROTOCOL.md is the reference for anyone writing a service.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::feed {

inline constexpr std::string_view kVersionTag = "v1.7v";
inline constexpr char kItemSeparator = ';';
inline constexpr char kLogLineSeparator = '|';
inline constexpr std::string_view kTradeLogSymbol = "trade_log";
inline constexpr std::size_t kHeaderItems = 5;
inline constexpr std::size_t kRecordItems = 7;

// One record of the message. c1..c5 are the criteria ("1" met), c3/c4 double as the trend
// (up/down), c6 is the signal ("1" call, "2" put, anything else no trade). For the trade log
// record c1 holds the whole log, lines separated by '|'.
struct FeedRecord {
    std::string symbol;
    std::string c1, c2, c3, c4, c5, c6;

    bool operator==(const FeedRecord&) const = default;
};

inline constexpr std::size_t kAllItems = static_cast<std::size_t>(-1);

// Replaces `separator` by a line break, then cuts at every CR LF, lone CR and lone LF.
// A break at the very end gives no empty last item; an empty text gives no items. Only the
// first `maxItems` items are cut out; the text after them is not looked at.
std::vector<std::string> SplitFields(char separator, std::string_view text,
                                     std::size_t maxItems = kAllItems);

// The inverse of SplitFields for items without separators or line breaks.
std::string joinFields(char separator, const std::vector<std::string>& items);

// The message is used up to its first zero byte.
std::string_view cutAtFirstZero(std::string_view bytes);

// Exactly the five bytes of the tag at the start; whatever follows does not matter.
bool hasVersionTag(std::string_view text);

// The whole records from item 5 on (items 5..11, 12..18, ... while all seven exist),
// in message order. Leftover items that do not form a record are dropped.
std::vector<FeedRecord> walkRecords(const std::vector<std::string>& items);

// A descrambled reply as the board applies it: cut at the first zero byte, split at ';',
// and its records, or no records at all if the tag is missing.
struct ParsedMessage {
    bool tagged = false;
    std::vector<std::string> items;
    std::vector<FeedRecord> records;
};
ParsedMessage parseMessage(std::string_view descrambled);

} // namespace zentravo::feed
