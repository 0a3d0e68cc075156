#pragma once
// Which instruments are stale at one moment. A stale instrument's record goes out with every
// item "0", so no signal is ever given on old data, and its name and quiet time head the trade
// log; when every instrument is stale the feed is dead and the message path answers 503.
// serving/staleness.h works it out.

#include "market/markets.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace zentravo::service {

// The instruments' state at one moment.
struct StaleView {
    std::array<bool, kInstrumentCount> stale{};
    // Wall-clock time since the instrument's last bar (since the start before its first).
    std::array<std::chrono::seconds, kInstrumentCount> quiet{};
    // How old its newest bar is on the source's price clock: the time the prices have
    // reached less the bar's close (its quiet time before its first bar). A bar kept from an
    // earlier run is as old as it is, not as old as the run; a replay's bars age at its speed.
    std::array<std::chrono::seconds, kInstrumentCount> age{};
    std::array<bool, kInstrumentCount> hadBar{}; // a bar of it in this run, or kept bars
    // It has kept bars and no newer one has come in this run: its record tells of the past,
    // so it counts as stale whatever its quiet time.
    std::array<bool, kInstrumentCount> catchingUp{};
    // Not covered by the source (--instruments): never stale, and out with every item 0.
    std::array<bool, kInstrumentCount> uncovered{};
    // The quiet times are those of a watched source (not the simulated market's).
    bool watched = false;
    // The time its bars would have reached by now had they gone on at one a minute: the
    // last bar's close plus the quiet time. A trade whose expiry lies before it cannot be
    // settled by a bar that has not come.
    std::array<std::int64_t, kInstrumentCount> reachedBy{};
    bool dead = false; // every instrument stale
    // Covered, but the market turned out not to offer it (a FIX venue's reject): uncovered
    // from then on, and shown as not offered.
    std::array<bool, kInstrumentCount> notOffered{};
    // Covered by a live feed that has given no price of it in this run, and no bar of it is
    // kept from an earlier one: nothing tells that its market is calm, so it is stale.
    std::array<bool, kInstrumentCount> awaitingPrice{};

    bool anyStale() const;
    // Every stale instrument is only catching up.
    bool onlyCatchingUp() const;
    // Every stale instrument is awaiting its first price.
    bool onlyAwaitingPrice() const;
};

// What heads the trade log about stale instruments that had bars in this run or kept ones, or
// are awaiting their first price: "No new bar: EUR/USD for 4 min, APPLE for 75 s. "; empty
// when there are none.
std::string staleNote(const StaleView& view);

// What follows it about the instruments the market does not offer: "Not offered by the venue:
// DELL, BARCLAYS. "; empty when there are none.
std::string notOfferedNote(const StaleView& view);

} // namespace zentravo::service
