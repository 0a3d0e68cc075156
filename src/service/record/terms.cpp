/*
 * Words the terms of trades for people and tells from a trade's own times which expiry and entry
 * delay it ran under. timingOf() derives that pair and counted() tallies it over many trades, for
 * callers that want every pair or the ones that differ from given terms.
 */
#include "record/terms.h"

#include "text/numbers.h"

#include <algorithm>
#include <map>

namespace zentravo::service {
namespace {

// "5 min", "90 s"
std::string duration(std::int64_t seconds) {
    // Only a positive whole number of minutes reads as minutes: 300 gives "5 min", 0 gives "0 s".
    return seconds % 60 == 0 && seconds > 0 ? std::to_string(seconds / 60) + " min"
                                            : std::to_string(seconds) + " s";
}

std::vector<TimingCount> counted(const std::vector<Trade>& trades, std::int64_t barSeconds,
                                 std::optional<TradeTiming> leaveOut) {
    // Ordered, so the result comes out by expiry, then entry delay. An empty leaveOut equals no
    // timing found, so it drops nothing.
    std::map<TradeTiming, std::size_t> counts;
    for (const Trade& t : trades)
        if (const auto timing = timingOf(t, barSeconds); timing && timing != leaveOut)
            ++counts[*timing];
    std::vector<TimingCount> out;
    for (const auto& [timing, n] : counts)
        out.push_back({timing, n});
    return out;
}

} // namespace

std::string termsText(const TradeTerms& terms) {
    return "expiry " + timingText({terms.expirySeconds, terms.entryDelaySeconds}) + ", payout " +
           fixedDecimals(terms.payout, 2) + ", " + duration(terms.barSeconds) + " bars";
}

std::string timingText(const TradeTiming& timing) {
    return duration(timing.expirySeconds) + ", entry " + std::to_string(timing.entryDelaySeconds) +
           " s after signal";
}

std::optional<TradeTiming> timingOf(const Trade& trade, std::int64_t barSeconds) {
    if (trade.entry == 0 || trade.expiry == 0) return std::nullopt;
    if (trade.entered != 0) return TradeTiming{trade.expiry - trade.entered, trade.entryDelay};
    // Kept before entry times were: it entered with the first bar that closed at or after its
    // delay, so the rest of its run is a whole number of minutes.
    const std::int64_t bar = std::max<std::int64_t>(barSeconds, 1);
    // With 60 s bars, a 15 s delay and an expiry 360 s after the signal, run is 345; taking off
    // 345 % 60 = 45 leaves 300.
    const std::int64_t run = trade.expiry - trade.time - trade.entryDelay;
    return TradeTiming{std::max<std::int64_t>(run - run % bar, 0), trade.entryDelay};
}

std::vector<TimingCount> otherTimings(const std::vector<Trade>& trades, const TradeTerms& terms) {
    return counted(trades, terms.barSeconds,
                   TradeTiming{terms.expirySeconds, terms.entryDelaySeconds});
}

std::vector<TimingCount> timingsOf(const std::vector<Trade>& trades, std::int64_t barSeconds) {
    return counted(trades, barSeconds, std::nullopt);
}

} // namespace zentravo::service
