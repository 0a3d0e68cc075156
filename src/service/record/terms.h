#pragma once
// The terms a record's trades are made under: how long a trade runs, how long after its
// signal it enters, what a win pays, and the bars its signals come from. A history keeps them
// with its kind of record, so that one hit rate never counts trades of different terms and the
// page can say which terms it holds.

#include "record/track_record.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentravo::service {

struct TradeTerms {
    std::int64_t expirySeconds = 0;
    std::int64_t entryDelaySeconds = 0;
    double payout = kDefaultPayout;
    std::int64_t barSeconds = 0;

    bool operator==(const TradeTerms&) const = default;
};

// "expiry 5 min, entry 15 s after signal, payout 0.80, 60 s bars"
std::string termsText(const TradeTerms& terms);

// The part of the terms a trade shows by its own times.
struct TradeTiming {
    std::int64_t expirySeconds = 0;
    std::int64_t entryDelaySeconds = 0;

    auto operator<=>(const TradeTiming&) const = default;
};

// "5 min, entry 15 s after signal"
std::string timingText(const TradeTiming& timing);

// The expiry and entry delay `trade` was made under, from its times: the expiry counts from
// when it entered (for a trade kept before entry times were, from its signal plus the delay,
// to the whole minute, as bars entered); none for a signal that never entered.
std::optional<TradeTiming> timingOf(const Trade& trade, std::int64_t barSeconds);

struct TimingCount {
    TradeTiming timing;
    std::size_t trades = 0;

    bool operator==(const TimingCount&) const = default;
};

// Each timing among `trades` other than `terms`' own, with how many trades it has, by timing.
std::vector<TimingCount> otherTimings(const std::vector<Trade>& trades, const TradeTerms& terms);

// Every timing among `trades`, by timing.
std::vector<TimingCount> timingsOf(const std::vector<Trade>& trades, std::int64_t barSeconds);

} // namespace zentravo::service
