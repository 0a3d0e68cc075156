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
    // Every instrument's criteria go out "0" until its next bar: what they show now was
    // worked out from bars the record does not tell (a simulated market's new day).
    void awaitNewBars();

    // One closed bar: settles the instrument's trades that expire with it, enters those
    // waiting for it, updates its criteria, and gives a new signal at its close unless the
    // restored log holds it.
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
    // market's; the source's own kind unless told.
    void setRecordKind(RecordKind kind) { m_recordKind = kind; }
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
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_rebuiltUntil{};
    std::array<bool, kInstrumentCount> m_awaitingBar{};
    std::uint64_t m_sequence = 0;
    std::int64_t m_newestBarClose = 0;
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_lastBarClose{};
    std::optional<HoursCursor> m_hours;
    // What each instrument's signal column shows: the engine's signal while a trade entered
    // now fits in its session, else none. A signal is given when this turns CALL or PUT.
    std::array<Signal, kInstrumentCount> m_shown{};

    // The latest entry at which a trade of a signal at the close of `event`'s bar still ends
    // in its session; none when the entry the rule plans does not.
    std::optional<std::int64_t> enterBy(const BarEvent& event);
    // Notes the engine's signal after `event` as shown or not; true when it begins to show.
    bool show(const BarEvent& event);
    // The engine's criteria as the message shows them: no signal where none is shown.
    std::array<Criteria, kInstrumentCount> shownCriteria() const;
};

} // namespace zentravo::service
