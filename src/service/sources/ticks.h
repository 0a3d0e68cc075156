#pragma once
// Tick lines from an outside adapter ("SYMBOL,unix_time,price", one per line, in time order)
// and the one-minute bars built from them. TickBars::add is the one way a tick of any live
// source (tick lines, a FIX session) becomes part of a bar: every rule about a tick is there.

#include "market/bar.h"
#include "market/markets.h"
#include "market/tick.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// Longer lines are not tick lines; the reader drops them rather than buffer without end.
inline constexpr std::size_t kMaxTickLineBytes = 1024;
// A tick stamped further ahead of the wall clock than this comes from a faulty clock.
inline constexpr double kMaxTickLeadSeconds = 5;
// The largest move from an instrument's recent price that one tick may make, per market
// (docs/SIGNALS.md gives the data behind them): beyond it the tick is rejected, unless the
// next tick confirms the new level (a real jump, as when a currency's peg breaks).
inline constexpr double kMaxCurrencyJump = 0.05;
inline constexpr double kMaxStockJump = 0.20;
// A price this many times above or below the instrument's usual level is no price of it,
// even as the first tick with no recent price to compare with.
inline constexpr double kMaxLevelFactor = 1000;

struct TickLine {
    std::optional<Tick> tick; // empty for a blank line or a bad one
    std::string error;        // why a line is bad
};

// The symbol is any name markets.h knows; the time whole or fractional unix seconds or an
// ISO time; the price a number (whether it is a plausible price TickBars decides).
// Surrounding spaces and a CR are ignored.
TickLine parseTickLine(std::string_view line);

// A tick's time as reports give it: "2026-12-15T19:25:08Z", with the fraction of a second when
// there is one ("2026-12-15T19:25:08.25Z").
std::string formatInstant(double time);

enum class TickVerdict {
    Used,
    Ahead,    // stamped more than kMaxTickLeadSeconds ahead of the wall clock
    Late,     // for a minute of its instrument that is closed already
    BadPrice, // not finite, zero, negative, denormal, or far from any price of the instrument
    Jump,     // beyond its market's largest move from the instrument's recent price
};

// The largest move from the recent price one tick of the instrument may make.
double maxTickJump(std::size_t instrument);

struct TickResult {
    TickVerdict verdict = TickVerdict::Used;
    std::string reason; // for a tick that was not used
};

// Builds bars from ticks, each instrument on its own: nothing one instrument's ticks do
// changes another's bars. An instrument's minute bar closes when a tick of a later minute of
// that instrument arrives, or when its clock passes the minute's end by
// kTickCloseGraceSeconds. An instrument's clock is its newest tick's time plus the wall-clock
// time since its last tick arrived: the wall clock itself for a live feed, and a recorded
// stream piped in faster than real time keeps its own pace.
class TickBars {
public:
    // Adds a tick that arrived at wall-clock time `arrival` (UTC seconds), appending the bar
    // it closes, if any, to `closed`. A tick that is not used adds nothing to any bar, and
    // changes nothing for the ticks after it (but a rejected jump that the next tick confirms).
    // A bar's close is its latest-stamped tick, whatever the order they came in; its high and
    // low take every tick of its minute.
    TickResult add(const Tick& tick, double arrival, std::vector<BarEvent>& closed);

    // Closes every bar whose instrument's clock has passed its end by the grace at wall-clock
    // time `now`, appending them by time, then instrument.
    void closeQuiet(double now, std::vector<BarEvent>& closed);

    // Takes the instrument's minutes up to the one starting at `minute` as closed: a tick
    // for them is late.
    void closedUntil(std::size_t instrument, std::int64_t minute);

    // Whether a tick of the instrument has been used.
    bool priced(std::size_t instrument) const {
        return m_instruments[instrument].recent.has_value();
    }
    // Neither a tick used nor a minute taken as closed.
    bool untouched(std::size_t instrument) const {
        return !priced(instrument) && !m_instruments[instrument].lastClosed;
    }

    // The time the prices have reached at wall-clock time `now`: the newest of the
    // instruments' clocks, so that a recorded stream's bars are as old as its own pace makes
    // them. Nothing before the first tick used.
    std::optional<double> clock(double now) const;

private:
    struct Instrument {
        std::optional<Bar> forming;
        std::optional<std::int64_t> lastClosed; // start of the newest closed bar
        double newestTick = 0;                  // time of the newest tick used
        double lastArrival = 0;                 // wall-clock time the last used tick arrived
        double closeStamp = 0;                  // time of the forming bar's close
        std::optional<double> recent;           // the price of the last tick used
        std::optional<double> jumpedTo;         // a rejected jump the next tick may confirm
    };
    TickResult judgePrice(Instrument& in, const Tick& tick);
    bool closeIfQuiet(std::size_t instrument, double now, std::vector<BarEvent>& closed);

    std::array<Instrument, kInstrumentCount> m_instruments;
};

} // namespace zentravo::service
