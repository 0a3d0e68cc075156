/*
 * Translates between a record's text items and typed values. decodeRecord reads exact matches and
 * encodeRecord writes the fixed items back; the trend has no item of its own and is read from and
 * set in the criteria.
 */
#include "feed/record.h"

namespace zentravo::feed {
namespace {

constexpr std::size_t kTrendUpCriterion = 2;   // c3
constexpr std::size_t kTrendDownCriterion = 3; // c4

std::string itemOf(bool met) {
    return std::string(met ? kMetItem : kNotMetItem);
}

std::string itemOf(Signal signal) {
    return std::string(signal == Signal::Call  ? kCallItem
                       : signal == Signal::Put ? kPutItem
                                               : kNoTradeItem);
}

} // namespace

Trend RecordValues::trend() const {
    if (criteria[kTrendUpCriterion]) return Trend::Up;
    if (criteria[kTrendDownCriterion]) return Trend::Down;
    return Trend::None;
}

void RecordValues::setTrend(Trend t) {
    // Both are written every time: going from Up to Down with c3 left met, trend() would still
    // read Up.
    criteria[kTrendUpCriterion] = t == Trend::Up;
    criteria[kTrendDownCriterion] = t == Trend::Down;
}

bool isMet(std::string_view item) {
    return item == kMetItem;
}

Signal signalOf(std::string_view c6) {
    if (c6 == kCallItem) return Signal::Call;
    if (c6 == kPutItem) return Signal::Put;
    return Signal::None;
}

RecordValues decodeRecord(const FeedRecord& r) {
    return {{isMet(r.c1), isMet(r.c2), isMet(r.c3), isMet(r.c4), isMet(r.c5)}, signalOf(r.c6)};
}

// Unknown text does not survive a round trip: c6 of "7" decodes to None and is written as "0".
FeedRecord encodeRecord(std::string_view key, const RecordValues& v) {
    const auto& c = v.criteria;
    return {std::string(key), itemOf(c[0]), itemOf(c[1]),    itemOf(c[2]),
            itemOf(c[3]),     itemOf(c[4]), itemOf(v.signal)};
}

FeedRecord tradeLogRecord(std::string_view log) {
    const std::string unused(kUnusedItem);
    return {std::string(kTradeLogSymbol), std::string(log), unused, unused, unused, unused, unused};
}

} // namespace zentravo::feed
