#pragma once
// One record of the message and what its items mean, both ways: the service encodes an
// instrument's criteria and signal into seven items, the board decodes them. Every meaning of
// "1" and "2" in a record is written here and nowhere else.

#include <array>
#include <string>
#include <string_view>

namespace zentravo::feed {

inline constexpr std::string_view kTradeLogSymbol = "trade_log";
inline constexpr int kCriteria = 5;

// The items' values. A criterion is met only by exactly "1" (no trimming); c6 is "1" for a
// call, "2" for a put, anything else no trade. The service writes these and nothing else.
inline constexpr std::string_view kMetItem = "1";
inline constexpr std::string_view kNotMetItem = "0";
inline constexpr std::string_view kCallItem = "1";
inline constexpr std::string_view kPutItem = "2";
inline constexpr std::string_view kNoTradeItem = "0";
// The trade log record's c2..c6 carry nothing; they keep the record seven items long.
inline constexpr std::string_view kUnusedItem = "0";

// One record: an instrument's key and c1..c6, or the trade log, whose c1 holds the whole log,
// lines separated by '|'.
struct FeedRecord {
    std::string symbol;
    std::string c1, c2, c3, c4, c5, c6;

    bool operator==(const FeedRecord&) const = default;
};

enum class Signal { None, Call, Put };
enum class Trend { None, Up, Down };

// What an instrument's record says.
struct RecordValues {
    std::array<bool, kCriteria> criteria{}; // c1..c5 met
    Signal signal = Signal::None;           // c6

    // c3 and c4 double as the trend: up when c3 is met, else down when c4 is.
    Trend trend() const;
    // Sets c3 and c4 so that trend() reads `t`.
    void setTrend(Trend t);

    bool operator==(const RecordValues&) const = default;
};

bool isMet(std::string_view item);
Signal signalOf(std::string_view c6);

RecordValues decodeRecord(const FeedRecord& record);
FeedRecord encodeRecord(std::string_view key, const RecordValues& values);
FeedRecord tradeLogRecord(std::string_view log);

} // namespace zentravo::feed
