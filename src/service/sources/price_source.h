#pragma once
// Where the service's bars come from. Every source starts warm (a day of simulated
// history, the first part of a replay) so the first message already carries criteria,
// signals and settled trades, then delivers closed bars as they close.

#include "market/bar.h"
#include "market/calendar.h"
#include "market/markets.h"
#include "market/source_kind.h"
#include "sources/ticks.h"
#include "text/utc_time.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// A simulated day, and the most a replay reads ahead before serving.
inline constexpr std::int64_t kWarmUpMinutes = 24 * 60;

// Which instruments a source covers, indexed like feed::kInstruments.
using Coverage = std::array<bool, kInstrumentCount>;
inline Coverage allInstruments() {
    Coverage all;
    all.fill(true);
    return all;
}

// An instrument's newest bar that a history keeps: its minute's start, and its close.
struct KeptBar {
    std::int64_t minute = 0;
    double close = 0;
};
// For each instrument, its newest bar that a history keeps, if any.
using KeptUntil = std::array<std::optional<KeptBar>, kInstrumentCount>;

class PriceSource {
public:
    virtual ~PriceSource() = default;

    // Its row of kSourceKinds, which says the rest of what it is.
    virtual SourceKind kind() const = 0;
    // As the message header names the source.
    std::string_view name() const { return sourceKind(kind()).name; }
    RecordKind recordKind() const { return sourceKind(kind()).record; }

    // Before warmUp(): prices only inside each instrument's trading hours. A source that makes
    // them makes none outside; one that reads them leaves out those stamped outside (a tick
    // source refuses and counts them). Without it a source keeps no hours.
    virtual void keepHours(std::shared_ptr<const TradingCalendar> calendar) { (void)calendar; }
    // The hours its prices keep when narrower than those it was given (a FIX session logged
    // out outside its own hours), which the service then keeps too; none otherwise.
    virtual std::shared_ptr<const TradingCalendar> narrowedHours() const { return nullptr; }

    // Before warmUp(): the bars up to `kept` are in the record already. A source that
    // builds bars from what it is given takes those minutes as closed.
    virtual void resumeAfter(const KeptUntil& kept) { (void)kept; }

    // The closed bars from before serving starts, oldest first.
    virtual std::vector<BarEvent> warmUp() = 0;

    // Waits until more bars close and appends them, oldest first. Returns false once the
    // source has nothing more to give (a replay at its end, the end of standard input) or
    // stop() was called.
    virtual bool next(std::vector<BarEvent>& bars) = 0;

    bool givesTicks() const { return sourceKind(kind()).givesTicks; }
    // The kind of record its prices make: its row's, but for a source that gives ticks, which
    // tells live prices from a recorded stream by its ticks' stamps (none until the first
    // tells). Safe from any thread.
    virtual std::optional<RecordKind> recordKindNow() const { return recordKind(); }
    // Before warmUp(): the record it goes on with is of `kind`, which a source that gives
    // ticks keeps to (a tick of the other kind is rejected).
    virtual void goOnWith(RecordKind kind) { (void)kind; }
    // next(), with the ticks used since the call before appended to `ticks` (in the order
    // they came) by a source that gives them. Once its input has ended, such a source
    // returns true once more with no bar for the ticks that came after its last bar.
    virtual bool nextWithTicks(std::vector<BarEvent>& bars, std::vector<Tick>& ticks) {
        (void)ticks;
        return next(bars);
    }

    // Makes a waiting next() return false soon; safe from any thread.
    virtual void stop() = 0;

    bool makesItsOwnBars() const { return sourceKind(kind()).makesItsOwnBars; }

    // The instruments its prices can cover at all (a replay: those of its files).
    virtual Coverage covers() const { return allInstruments(); }

    // The time its prices have reached (UTC seconds): the clock on which the age of a bar is
    // counted. A live market's is the wall clock; a replay's runs at its speed from the close
    // of the newest minute it gave; a recorded tick stream's keeps the stream's own pace.
    // Nothing when it cannot tell yet (no tick so far). Safe from any thread.
    virtual std::optional<double> priceClock() const { return nowExactSeconds(); }
    // Seconds of its price clock in a second of the wall clock while no price comes.
    virtual double priceClockRate() const { return 1; }
    // The price clock, or the wall clock until it can tell.
    double priceNow() const { return priceClock().value_or(nowExactSeconds()); }

    // The instruments a price of which has come in this run: a live feed's as its ticks come;
    // a source that makes or reads its bars has them all from its warm-up. Safe from any
    // thread.
    virtual Coverage priced() const { return allInstruments(); }

    // Whether the market offers the instrument, as found while running (a venue may refuse a
    // symbol): one it does not is left out as one the source does not cover. Safe from any
    // thread.
    virtual bool offers(std::size_t instrument) const {
        (void)instrument;
        return true;
    }
};

// A wait that stop() cuts short, for the sources that pace themselves by the clock.
class StopWait {
public:
    // False when stopped before (or while) waiting.
    template <class Clock, class Duration>
    bool until(std::chrono::time_point<Clock, Duration> when) {
        std::unique_lock lock(m_mutex);
        return !m_condition.wait_until(lock, when, [this] { return m_stopped; });
    }
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_condition.notify_all();
    }
    bool stopped() {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopped = false;
};

} // namespace zentravo::service
