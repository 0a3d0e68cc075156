#include "signals/signal_message.h"

#include "instruments.h"
#include "message.h"
#include "record/trade_log.h"
#include "text/utc_time.h"

namespace zentravo::service {
namespace {

constexpr std::string_view kNoBarYet = "-";

feed::RecordValues valuesOf(const Criteria& c) {
    feed::RecordValues v;
    v.criteria = {c.c1, c.c2, false, false, c.c5};
    v.setTrend(c.trend);
    v.signal = c.signal;
    return v;
}

} // namespace

std::string buildMessage(const MessageHeader& header,
                         const std::array<Criteria, kInstrumentCount>& criteria,
                         std::string_view tradeLog,
                         const std::array<bool, kInstrumentCount>& stale) {
    std::vector<feed::FeedRecord> records;
    records.reserve(kInstrumentCount + 1);
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // No criterion, trend or signal on old data.
        const Criteria& c = stale[i] ? Criteria{} : criteria[i];
        records.push_back(feed::encodeRecord(feed::kInstruments[i].key, valuesOf(c)));
    }
    records.push_back(feed::tradeLogRecord(tradeLog));
    const std::string sequence = std::to_string(header.sequence);
    const std::string barTime =
        header.barTime > 0 ? formatMinute(header.barTime) : std::string(kNoBarYet);
    const std::string source = sanitizedLogLine(header.source);
    const std::string expiry = std::to_string(header.expiryMinutes) + "m";
    return feed::buildMessage({sequence, barTime, source, expiry}, records);
}

} // namespace zentravo::service
