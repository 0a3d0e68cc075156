#pragma once
// Bars built from tick lines read from a file descriptor (standard input in the service),
// written by any adapter. A bad line, a tick from a faulty clock or a late tick is reported
// with its line number and skipped; the service carries on. A bar also closes a few seconds
// after its minute ends when no later tick of its instrument arrives (a quiet market).

#include "sources/price_source.h"
#include "sources/ticks.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zentravo::service {

// How often the reader looks for a stop request while its input is silent, and how often a
// waiting next() looks for bars the clock has closed.
inline constexpr std::chrono::milliseconds kTickPoll{200};

// What became of the lines read, or the ticks pushed (a FIX source's quotes), so far.
struct TickCounts {
    long taken = 0;       // lines read or ticks pushed
    long unreadable = 0;  // not a tick line, or over kMaxTickLineBytes
    long ahead = 0;       // stamped ahead of the wall clock
    long late = 0;        // for a minute already closed
    long badPrice = 0;    // no price (TickVerdict::BadPrice)
    long jump = 0;        // too far from the recent price
    long closed = 0;      // stamped outside its instrument's trading hours
    long otherKind = 0;   // a live feed's tick behind the clock, or a recorded stream's live one
    long unconfirmed = 0; // a first tick no other agreed with
    bool operator==(const TickCounts&) const = default;
};

// Why a line was skipped.
enum class TickRejection {
    Unreadable,  // not a tick line
    TooLong,     // over kMaxTickLineBytes (counted as unreadable)
    Ahead,       // stamped ahead of the wall clock
    Late,        // for a minute already closed
    BadPrice,    // not finite, zero, negative, denormal or far from any price of the instrument
    Jump,        // too far from the instrument's recent prices
    Crossed,     // a FIX quote whose bid is above its offer: no market
    Closed,      // stamped outside its instrument's trading hours
    Behind,      // a live feed's tick stamped behind the clock
    Live,        // a recorded stream's tick stamped at the clock
    Unconfirmed, // a first tick that no other agreed with
};

class TickSource : public PriceSource {
public:
    using Report = std::function<void(const std::string&)>;
    using WallClock = std::function<double()>; // UTC seconds
    // A skipped line: why, and the report about it.
    using Rejected = std::function<void(TickRejection reason, const std::string& report)>;

    // Reads `fd` (not closed here) on a thread of its own; `name` prefixes reports
    // ("stdin:12: bad price 'x', skipped"), which go to `report`, or those of skipped lines
    // to `rejected` when given. `wallClock` defaults to the system clock. With `fd` -1 the
    // source reads nothing: its ticks come through push(), and a report numbers them as
    // quotes ("fix quote 12: ...").
    TickSource(int fd, std::string name, Report report, WallClock wallClock = {},
               Rejected rejected = {});
    ~TickSource() override;

    SourceKind kind() const override { return SourceKind::Stdin; }
    // A tick stamped outside its instrument's hours is refused as such and counted.
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    void resumeAfter(const KeptUntil& kept) override;
    std::optional<RecordKind> recordKindNow() const override;
    void goOnWith(RecordKind kind) override;
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    bool nextWithTicks(std::vector<BarEvent>& bars, std::vector<Tick>& ticks) override;
    void stop() override;
    std::optional<double> priceClock() const override;
    Coverage priced() const override;
    // Nothing of the instrument yet: no tick used, no minute of it kept from an earlier run.
    bool untouched(std::size_t instrument) const;

    TickCounts counts();

    // A tick from elsewhere than the descriptor, counted and checked as a line's would be.
    void push(const Tick& tick);

private:
    void read();
    void takeLine(std::string_view line);
    // Where the tick numbered `number` came from: "stdin:12", "fix quote 12".
    std::string where(long number) const;
    void skipped(TickRejection reason, long number, const std::string& problem);
    // What add() decided, counted and reported; called with the lock held, which it releases.
    void settle(std::unique_lock<std::mutex>& lock, const std::vector<TickOutcome>& decided);

    int m_fd;
    std::string m_name;
    Report m_report;
    WallClock m_wallClock;
    Rejected m_rejected;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    TickBars m_builder;
    std::shared_ptr<const TradingCalendar> m_calendar;
    std::optional<HoursCursor> m_hours;
    std::vector<BarEvent> m_ready;
    std::vector<Tick> m_readyTicks; // used since the last next(), at most a bar's worth
    TickCounts m_counts;
    bool m_kindReported = false;
    bool m_ended = false;
    bool m_stopped = false;
    std::thread m_reader;
};

} // namespace zentravo::service
