#pragma once
// Bars in, messages out: the engine, the trade log and the message for one run of the
// service (or a backtest), driven from one thread.

#include "market/calendar.h"
#include "market/source_kind.h"
#include "market/stale_view.h"
#include "market/tick.h"
#include "record/trade_log.h"
#include "signals/engine.h"
#include "signals/publication.h"
#include "signals/record_view.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentravo::service {

// How long a signal runs before its outcome when not told, and the longest: a day.
inline constexpr int kDefaultExpiryMinutes = 5;
inline constexpr int kMaxExpiryMinutes = 24 * 60;

// Whether the desk hands the bars it reads to the store. The simulated market's are not
// kept: it takes a new path at every start, so its bars would rebuild nothing.
enum class KeepBars { Yes, No };

class SignalDesk {
public:
    // `source` names the price source in the message header and on every trade. `store`,
    // when given, receives every signal and outcome, and every bar unless `keepBars` is No.
    // `entry` says when a signal's trade enters.
    SignalDesk(std::string source, int expiryMinutes, TradeStore* store = nullptr,
               EntryRule entry = {}, KeepBars keepBars = KeepBars::Yes);

    // Before any bar is read: takes the bars a history kept (by time) as read already, so
    // that the indicators stand as if the run that kept them had never stopped. A bar of
    // an instrument at or before its newest kept one is then passed over: the record holds
    // what it gave. An instrument's criteria go out as "0" until a bar of it comes in this
    // run: until then they tell of the past, not of the market now.
    void rebuild(const std::vector<BarEvent>& kept);

    // Whether `event` is newer than the instrument's kept bars: anything else is passed over.
    bool isNew(const BarEvent& event) const;
    // While warming up (a replay's first part, the simulated market's made-up day) the bars
    // feed the indicators but give no signal to the record: no board could have traded on them
    // as they happened. A CALL or PUT that runs on past the warm-up is given at the first bar
    // after it, the first a board can see.
    void setWarmingUp(bool warming) { m_warmingUp = warming; }
    // Every instrument's criteria go out "0" until its next bar: what they show now was
    // worked out from bars the record does not tell (a simulated market's new day).
    void awaitNewBars();

    // One closed bar: settles the instrument's trades that expire with it, enters those
    // waiting for it, updates its criteria, and gives a signal at its close when its CALL or
    // PUT is one the record does not hold running (new, or running on from bars whose signals
    // the record does not take) unless the restored log holds it. A CALL or PUT goes out in
    // the message only once the record holds it.
    void onBar(const BarEvent& event);
    // A tick of a source that has them, in time order with the bars.
    void onTick(const Tick& tick);
    // A source's bars and the ticks that came with them (a tick source hands over each bar
    // with the tick that closed it), taken in time order: a bar when it closed, before the
    // tick that closed it, so that the signals come in the same order however the prices
    // were batched.
    void onPrices(const std::vector<BarEvent>& bars, const std::vector<Tick>& ticks);

    // Signals only where they can be traded: one whose entry or expiry would fall outside its
    // instrument's hours is not given (the engine reads the bar as any other, its criteria
    // show as they are, the signal is not shown). `calendar` must outlive the desk; without
    // one every instrument trades at all times.
    void keepHours(const TradingCalendar& calendar) { m_hours.emplace(calendar); }

    // The kind of record the log holds, which its first line tells when it is the simulated
    // market's or a recorded stream's; the source's own kind unless told (none: not known yet).
    void setRecordKind(std::optional<RecordKind> kind) { m_recordKind = kind; }
    std::optional<RecordKind> recordKind() const { return m_recordKind; }

    // Builds and scrambles the message for the bars read so far; `now` stamps it. The
    // instruments `view` holds stale go out with every item "0" and are named in the tally
    // line; a dead feed's message is marked so. `record`, the bodies made from
    // recordView(now, view), is served beside it.
    std::shared_ptr<const Published> publish(std::int64_t now, const StaleView& view = {},
                                             RecordBodies record = {});

    // What the record page shows at `now`.
    RecordView recordView(std::int64_t now, const StaleView& view = {}) const;

    const SignalEngine& engine() const { return m_engine; }
    TradeLog& log() { return m_log; }
    const TradeLog& log() const { return m_log; }
    std::int64_t newestBarClose() const { return m_newestBarClose; }

private:
    std::string m_source;
    std::optional<RecordKind> m_recordKind;
    int m_expiryMinutes;
    TradeStore* m_store;
    KeepBars m_keepBars;
    SignalEngine m_engine;
    TradeLog m_log;
    // The criteria as the message shows them: the signal only when it can be traded and the
    // record holds it.
    Criteria shown(std::size_t instrument) const;
    // The first time its record's prices tell of: its oldest signal or bar.
    std::int64_t spanFrom() const;
    // Reads a bar into the engine, noting from when its signal has been what it is.
    void read(const BarEvent& event);

    std::array<std::optional<std::int64_t>, kInstrumentCount> m_rebuiltUntil{};
    std::array<bool, kInstrumentCount> m_awaitingBar{};
    // The CALL or PUT of each instrument that the record holds running: given at the bar it
    // began or at the first bar after bars whose signals the record does not take.
    std::array<Signal, kInstrumentCount> m_held{};
    // Each instrument's signal where a trade of it can be entered now and end in its session
    // (with hours), else none: the signal the record may hold.
    std::array<Signal, kInstrumentCount> m_tradeable{};
    // The close of the bar from which each instrument's tradeable signal has been what it is.
    std::array<std::int64_t, kInstrumentCount> m_signalSince{};
    bool m_warmingUp = false;
    std::int64_t m_oldestBar = 0;
    std::uint64_t m_sequence = 0;
    std::int64_t m_newestBarClose = 0;
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_lastBarClose{};
    std::optional<HoursCursor> m_hours;

    // The latest entry at which a trade of a signal at the close of `event`'s bar still ends
    // in its session; none when the entry the rule plans does not.
    std::optional<std::int64_t> enterBy(const BarEvent& event);
};

} // namespace zentravo::service
