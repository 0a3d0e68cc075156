#pragma once
// Tick lines from an outside adapter ("SYMBOL,unix_time,price", one per line, in time order)
// and the one-minute bars built from them. TickBars::add is the one way a tick of any live
// source (tick lines, a FIX session) becomes part of a bar: every rule about a tick is there.

#include "market/bar.h"
#include "market/markets.h"
#include "market/source_kind.h"
#include "market/tick.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentravo::service {

// Longer lines are not tick lines; the reader drops them rather than buffer without end.
inline constexpr std::size_t kMaxTickLineBytes = 1024;
// A tick stamped further ahead of the wall clock than this comes from a faulty clock.
inline constexpr double kMaxTickLeadSeconds = 5;
// The largest move from an instrument's recent price that one tick may make, per market
// (docs/SIGNALS.md gives the data behind them), and the largest within any kJumpWindowSeconds
// of its ticks' stamps, so that many small jumps cannot climb where one may not: beyond it the
// tick is rejected, unless kAgreeingTicks - 1 more ticks agree with it (within the bound of one
// another), which makes the new level (a real jump, as when a currency's peg breaks).
inline constexpr double kMaxCurrencyJump = 0.05;
inline constexpr double kMaxStockJump = 0.20;
inline constexpr double kJumpWindowSeconds = 60;
inline constexpr std::size_t kAgreeingTicks = 3;
// An instrument's first ticks, with no kept close to judge them by, wait until kAgreeingTicks
// of them agree, which sets its level; at most this many wait, the oldest giving way.
inline constexpr std::size_t kMaxWaitingTicks = 8;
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
    Waiting,     // an instrument's first ticks, until they agree on its level
    Ahead,       // stamped more than kMaxTickLeadSeconds ahead of the wall clock
    Behind,      // a live feed's tick that came more than kMaxLiveTickLagSeconds after its stamp
    Live,        // a recorded stream's tick that came within kMaxLiveTickLagSeconds of its stamp
    Late,        // for a minute of its instrument that is closed already
    BadPrice,    // not finite, zero, negative, denormal, or far from any price of the instrument
    Jump,        // beyond its market's largest move from the instrument's recent prices
    Unconfirmed, // a first tick that no other agreed with while it waited
};

// The largest move from the recent price one tick of the instrument may make.
double maxTickJump(std::size_t instrument);

struct TickResult {
    TickVerdict verdict = TickVerdict::Used;
    std::string reason; // for a tick that was not used
};

// What became of a tick, which the caller named with `tag` (a line number): a waiting tick's
// comes when its instrument's level is set.
struct TickOutcome {
    Tick tick;
    long tag = 0;
    TickResult result;
};

// Builds bars from ticks, each instrument on its own: nothing one instrument's ticks do
// changes another's bars. An instrument's minute bar closes when a tick of a later minute of
// that instrument arrives, or when its clock passes the minute's end by
// kTickCloseGraceSeconds. An instrument's clock is its newest tick's time plus the wall-clock
// time since its last tick arrived: the wall clock itself for a live feed, and a recorded
// stream piped in faster than real time keeps its own pace.
// The first tick that has a price and is not ahead of the clock tells the kind of stream: live
// when it came within kMaxLiveTickLagSeconds of its stamp, recorded otherwise; from then on a
// tick of the other kind is rejected, so that one record never holds both.
class TickBars {
public:
    // Adds a tick that arrived at wall-clock time `arrival` (UTC seconds), appending the bars
    // it closes, if any, to `closed`, and the outcome of every tick it decides to `decided`, in
    // order: its own, or nothing while it waits for its instrument's level, or, when it sets
    // that level, those of the ticks that waited, then its own. A tick that is not used adds
    // nothing to any bar, and changes nothing for the ticks after it (but for the rejected
    // ticks that agree on a new level). A bar's close is its latest-stamped tick, whatever the
    // order they came in; its high and low take every tick of its minute.
    void add(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
             std::vector<TickOutcome>& decided);
    // The same, for one tick alone: its own outcome (Waiting while it waits); the outcomes of
    // ticks that waited before it are not given.
    TickResult add(const Tick& tick, double arrival, std::vector<BarEvent>& closed);

    // Closes every bar whose instrument's clock has passed its end by the grace at wall-clock
    // time `now`, appending them by time, then instrument.
    void closeQuiet(double now, std::vector<BarEvent>& closed);

    // Takes the instrument's minutes up to the one starting at `minute` as closed: a tick
    // for them is late. `close`, that minute's close, is its level: the first tick after it is
    // judged by it, as every other tick by the one before.
    void closedUntil(std::size_t instrument, std::int64_t minute, std::optional<double> close = {});
    // Takes `price` as the instrument's level before its first tick, as a kept close is.
    void levelAt(std::size_t instrument, double price);

    // The kind of stream its ticks have shown (live prices or a recorded stream); none before
    // the first tick that tells.
    std::optional<RecordKind> kind() const { return m_kind; }
    // Takes the stream to be of `kind` (the record it goes on with holds it) before any tick.
    void goOnAs(RecordKind kind) { m_kind = kind; }
    // The wall-clock time the feed was started at: a live feed's minute that began before it is
    // incomplete, as the minute still open at the end of input is, and gives no bar.
    void startedAt(double wallClock) { m_startedAt = wallClock; }

    // Whether a tick of the instrument has been used.
    bool priced(std::size_t instrument) const { return m_instruments[instrument].everUsed; }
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
        bool formingPartial = false;            // begun before a live feed started
        std::optional<std::int64_t> lastClosed; // start of the newest closed bar
        double newestTick = 0;                  // time of the newest tick used
        double lastArrival = 0;                 // wall-clock time the last used tick arrived
        double closeStamp = 0;                  // time of the forming bar's close
        std::optional<double> recent;           // the price of the last tick used, its level
        // The prices used within kJumpWindowSeconds of the newest, by stamp.
        std::vector<std::pair<double, double>> window;
        // Rejected jumps since the last tick used, which may agree on a new level.
        std::vector<double> jumped;
        // Ticks that wait for the instrument's level (none kept, none agreed yet).
        struct Waiting {
            Tick tick;
            double arrival;
            long tag;
        };
        std::vector<Waiting> waiting;
        bool everUsed = false; // it had a tick used (for the clock)
    };
    static TickResult badPrice(const Tick& tick);
    TickResult judgeKind(const Tick& tick, double arrival);
    TickResult judgeMove(Instrument& in, const Tick& tick);
    void decide(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
                std::vector<TickOutcome>& decided);
    void wait(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
              std::vector<TickOutcome>& decided);
    void closeForming(std::size_t instrument, std::vector<BarEvent>& closed);
    bool closeIfQuiet(std::size_t instrument, double now, std::vector<BarEvent>& closed);

    std::array<Instrument, kInstrumentCount> m_instruments;
    std::optional<RecordKind> m_kind;
    std::optional<double> m_startedAt;
};

} // namespace zentravo::service
