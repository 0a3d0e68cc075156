#include "signal_message.h"

#include "instruments.h"
#include "message.h"
#include "trade_log.h"
#include "utc_time.h"

namespace zentravo::service {
namespace {

constexpr std::string_view kMet = "1";
constexpr std::string_view kNotMet = "0";
constexpr std::string_view kCall = "1";
constexpr std::string_view kPut = "2";
constexpr std::string_view kNoTrade = "0";
constexpr std::string_view kNoBarYet = "-";
// The trade log record's c2..c6 carry nothing; they keep the record seven items long.
constexpr std::string_view kUnusedItem = "0";

void item(std::string& out, std::string_view text) {
    out.push_back(feed::kItemSeparator);
    out += text;
}

} // namespace

std::string buildMessage(const MessageHeader& header,
                         const std::array<Criteria, kInstrumentCount>& criteria,
                         std::string_view tradeLog,
                         const std::array<bool, kInstrumentCount>& stale) {
    std::string out;
    out.reserve(1024 + tradeLog.size());
    out += feed::kVersionTag;
    item(out, std::to_string(header.sequence));
    item(out, header.barTime > 0 ? formatMinute(header.barTime) : std::string(kNoBarYet));
    item(out, sanitizedLogLine(header.source));
    item(out, std::to_string(header.expiryMinutes) + "m");
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // No criterion, trend or signal on old data.
        const Criteria& c = stale[i] ? Criteria{} : criteria[i];
        item(out, feed::kInstruments[i].key);
        item(out, c.c1 ? kMet : kNotMet);
        item(out, c.c2 ? kMet : kNotMet);
        item(out, c.trend == Trend::Up ? kMet : kNotMet);
        item(out, c.trend == Trend::Down ? kMet : kNotMet);
        item(out, c.c5 ? kMet : kNotMet);
        item(out, c.signal == Signal::Call ? kCall : c.signal == Signal::Put ? kPut : kNoTrade);
    }
    item(out, feed::kTradeLogSymbol);
    item(out, tradeLog);
    for (int i = 0; i < 5; ++i)
        item(out, kUnusedItem);
    return out;
}

} // namespace zentravo::service
