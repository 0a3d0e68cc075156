#pragma once
// Which instruments have gone without a new bar for too long. A stale instrument's record
// goes out with every item "0", so no signal is ever given on old data, and its name and
// quiet time head the trade log; when every instrument is stale the feed is dead and the
// message path answers 503. Counted in wall-clock time, whatever the replay speed.

#include "market/calendar.h"
#include "sources/markets.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

inline constexpr std::chrono::seconds kDefaultStaleAfter{180};
inline constexpr std::chrono::seconds kMaxStaleAfter{24 * 60 * 60};

using SteadyTime = std::chrono::steady_clock::time_point;

// When a closed instrument opens, when the calendar cannot tell within its horizon.
inline constexpr std::string_view kOpensPastHorizon = "further notice";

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
    // Outside its trading hours at the prices' time `hoursAt` (UTC seconds): served, it goes
    // out with every item 0 as a stale one does, but is never stale, never counted towards a
    // dead feed; `opens` says when it opens (none past the calendar's horizon).
    std::array<bool, kInstrumentCount> closed{};
    std::array<std::optional<std::int64_t>, kInstrumentCount> opens{};
    std::int64_t hoursAt = 0;

    bool anyStale() const;
    // Some instrument is served and every one served is closed.
    bool allClosed() const;
    // Every stale instrument is only catching up.
    bool onlyCatchingUp() const;
};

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
    std::array<bool, kInstrumentCount> m_covered = [] {
        std::array<bool, kInstrumentCount> all{};
        all.fill(true);
        return all;
    }();
};

// The trading hours at the prices' time `priceTime` applied to `view`: an instrument served
// and outside its hours is closed, and neither stale nor catching up; the feed is dead only
// when every served instrument that is open is stale.
void applyHours(StaleView& view, HoursCursor& hours, std::int64_t priceTime);

// What heads the trade log about stale instruments that had bars in this run or kept ones:
// "No new bar: EUR/USD for 4 min, APPLE for 75 s. "; empty when there are none.
std::string staleNote(const StaleView& view);
// What heads it about closed ones: "Closed: APPLE, DELL until Mon 14:30 UTC. ".
std::string closedNote(const StaleView& view);

} // namespace zentravo::service
