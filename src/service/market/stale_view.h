#pragma once
// Which instruments are stale or closed at one moment. A stale instrument's record goes out
// with every item "0", so no signal is ever given on old data, and its name and quiet time head
// the trade log; when every instrument that is open is stale the feed is dead and the message
// path answers 503. A closed one (outside its trading hours) goes out all "0" too, named with
// when it opens, and is never stale. serving/staleness.h works staleness out, applyHours the
// hours.

#include "market/calendar.h"
#include "market/markets.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

// When a closed instrument opens, when the calendar cannot tell within its horizon.
inline constexpr std::string_view kOpensPastHorizon = "further notice";

// The instruments' state at one moment.
struct StaleView {
    std::array<bool, kInstrumentCount> stale{};
    // Time since the instrument's last bar was built, its market opened or its first price
    // came (since the start before any), on the steady clock.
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
    bool dead = false; // every instrument that is open stale
    // Covered, but the market turned out not to offer it (a FIX venue's reject): uncovered
    // from then on, and shown as not offered.
    std::array<bool, kInstrumentCount> notOffered{};
    // Covered by a live feed that has given no price of it in this run, and no bar of it is
    // kept from an earlier one: nothing tells that its market is calm, so it is stale.
    std::array<bool, kInstrumentCount> awaitingPrice{};
    // Outside its trading hours at the prices' time `hoursAt` (UTC seconds): served, it goes
    // out with every item 0 as a stale one does, but is never stale (nor catching up, nor
    // awaiting a price), never counted towards a dead feed; `opens` says when it opens (none
    // past the calendar's horizon).
    std::array<bool, kInstrumentCount> closed{};
    std::array<std::optional<std::int64_t>, kInstrumentCount> opens{};
    std::int64_t hoursAt = 0;

    bool anyStale() const;
    // Some instrument is served and every one served is closed.
    bool allClosed() const;
    // Every stale instrument is only catching up.
    bool onlyCatchingUp() const;
    // Every stale instrument is awaiting its first price.
    bool onlyAwaitingPrice() const;
};

// The trading hours at the prices' time `priceTime` applied to `view`: an instrument served
// and outside its hours is closed, and neither stale nor catching up nor awaiting a price; the
// feed is dead only when every served instrument that is open is stale.
void applyHours(StaleView& view, HoursCursor& hours, std::int64_t priceTime);

// What heads the trade log about stale instruments that had bars in this run or kept ones, or
// are awaiting their first price: "No new bar: EUR/USD for 4 min, APPLE for 75 s. "; empty
// when there are none.
std::string staleNote(const StaleView& view);
// What heads it about closed ones: "Closed: APPLE, DELL until Mon 14:30 UTC. ".
std::string closedNote(const StaleView& view);

// What follows it about the instruments the market does not offer: "Not offered by the venue:
// DELL, BARCLAYS. "; empty when there are none.
std::string notOfferedNote(const StaleView& view);

} // namespace zentravo::service
