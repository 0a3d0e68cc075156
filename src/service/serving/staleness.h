#pragma once
// Which instruments have gone without a new bar for too long (market/stale_view.h says what
// that means for the message). Quiet times run on the steady clock, whatever the replay speed,
// opening times and first prices counting as news; the ages it gives run on the source's price
// clock (StaleView::age).

#include "market/stale_view.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zentravo::service {

inline constexpr std::chrono::seconds kDefaultStaleAfter{180};
inline constexpr std::chrono::seconds kMaxStaleAfter{24 * 60 * 60};

using SteadyTime = std::chrono::steady_clock::time_point;

class Staleness {
public:
    // `start`: when the service started, which counts as every instrument's last news.
    Staleness(std::chrono::milliseconds after, SteadyTime start);

    // A bar of `instrument` that closes at `closeTime` (UTC seconds), newer than any kept one,
    // was built at `at`.
    void barBuilt(std::size_t instrument, std::int64_t closeTime, SteadyTime at);
    // Its market opened at `at`: only open time counts towards staleness, and bars kept from
    // before a close are no catching up but the last of their session.
    void opened(std::size_t instrument, SteadyTime at);
    // Only the instruments `covered` holds can go stale; the feed is dead when they all are.
    void cover(const std::array<bool, kInstrumentCount>& covered) { m_covered = covered; }
    // The instrument's newest kept bar closes at `closeTime`: it is catching up until a newer
    // bar is built.
    void kept(std::size_t instrument, std::int64_t closeTime);
    // The source is a live feed that tells when each instrument has its first price: until
    // then (or a bar, or a kept bar) an instrument is awaiting it, and stale.
    void awaitPrices();
    // The instruments `priced` holds have had a price by `now`; the quiet time of one without a
    // bar counts from then.
    void priced(const std::array<bool, kInstrumentCount>& priced, SteadyTime now);

    // `wallNow`: UTC seconds, for the instruments without a bar yet; `priceNow`: the time the
    // source's prices have reached (UTC seconds), for the ages.
    StaleView at(SteadyTime now, std::int64_t wallNow, double priceNow) const;

    std::chrono::milliseconds after() const { return m_after; }

    // When an instrument fresh at `now` turns stale if no bar comes; nothing when none is.
    std::optional<SteadyTime> nextChange(SteadyTime now) const;

private:
    std::chrono::milliseconds m_after;
    std::array<SteadyTime, kInstrumentCount> m_lastBar;
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_lastClose;
    std::array<bool, kInstrumentCount> m_catchingUp{};
    std::array<bool, kInstrumentCount> m_awaiting{};
    std::array<bool, kInstrumentCount> m_covered = [] {
        std::array<bool, kInstrumentCount> all{};
        all.fill(true);
        return all;
    }();
};

} // namespace zentravo::service
