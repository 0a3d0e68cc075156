#pragma once
// The service's trade log: every CALL/PUT it gives, with its entry price and expiry, and at
// expiry its outcome, tallied since the start.
// A TradeStore, when given, receives every signal and every outcome as they happen, so a
// durable history can keep them across restarts.

#include "feed/update_period.h"
#include "market/bar.h"
#include "market/markets.h"
#include "market/source_kind.h"
#include "record/hit_rate_curve.h"
#include "record/track_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// Trades kept in memory for the log, open or not; the tally counts all of them. Open trades
// are also held apart until they settle, which bounds them by the instruments and the expiry.
inline constexpr std::size_t kKeptTrades = 1000;

// A trade enters this long after its signal unless told otherwise: one board update period,
// the earliest a person watching a board can see a signal and act on it.
inline constexpr std::int64_t kDefaultEntryDelaySeconds = feed::kUpdatePeriodSeconds;
inline constexpr std::int64_t kMaxEntryDelaySeconds = 60 * 60;

// The prices trades enter and end at: the closes of one-minute bars, or the ticks the bars
// are made of, when the source has them.
enum class PriceGrain { Bars, Ticks };

// When and at which price a signal's trade enters: the first price known at or after the
// signal's time plus the delay. With a delay of 0 it enters at the close of the bar that
// gave the signal.
struct EntryRule {
    std::int64_t delaySeconds = 0;
    PriceGrain grain = PriceGrain::Bars;
};

// Where signals and outcomes go besides memory; the durable history implements it. Calls
// come from the thread that drives the log, one at a time.
class TradeStore {
public:
    virtual ~TradeStore() = default;
    // A signal whose trade waits for its entry: entry, expiry and entered are 0. Written
    // before any message shows the signal; signalGiven() with the same id fills in its entry.
    virtual void signalAwaited(const Trade&) {}
    virtual void signalGiven(const Trade& trade) = 0;  // outcome Open
    virtual void outcomeKnown(const Trade& trade) = 0; // the same id, settled
    // A bar the signals were worked out from, after what it settled and gave.
    virtual void barClosed(const BarEvent&) {}
    // What comes between these two may be kept as one write: the warm-up, or a batch of bars,
    // none of which is served before it ends.
    virtual void batchBegins() {}
    virtual void batchEnds() {}
    // The kind of record the source turned out to make (a tick feed's ticks tell live prices
    // from a recorded stream), once, in a batch.
    virtual void recordKindKnown(RecordKind) {}
};

class TradeLog {
public:
    // `entry` says when a signal's trade enters; `source` names the price source on every
    // trade recorded.
    explicit TradeLog(std::int64_t expirySeconds, TradeStore* store = nullptr, EntryRule entry = {},
                      std::string source = {});

    // Starts from trades kept earlier (by a history); ids continue after the highest. A kept
    // signal whose trade had not entered (entered 0, open) waits for its entry again.
    void restore(std::vector<Trade> trades);

    // Whether the restored trades already hold any signal of `instrument` at `time`: all
    // times before the newest restored signal, and its time for the instruments that have
    // one there. A history is written in the order signals are given, so a source that
    // gives its bars again after a restart (a replay) adds nothing up to that point.
    bool covers(std::size_t instrument, std::int64_t time) const;
    // Whether the log holds a signal of `instrument` at `time` among its newest kKeptTrades.
    bool holds(std::size_t instrument, std::int64_t time) const;
    // Takes every signal up to and including `time` as held already.
    void coverUntil(std::int64_t time);
    // Takes no signal as held by its time: a history that keeps bars tells what it holds
    // instrument by instrument, by its newest bar.
    void coverNothing();

    // Marks every open trade unsettled, and every signal still waiting for its entry, which
    // never enters: the prices that would settle them will not come (a simulated market
    // takes a new path at every start).
    void unsettleOpen();

    // Marks the instrument's open trades that expire at or before `time` unsettled: its bars
    // have stopped, and by now they would have reached `time`. Returns how many.
    std::size_t unsettleExpired(std::size_t instrument, std::int64_t time);
    // The instrument's market closed at `time`, and every bar up to it has come: trades that
    // expire by then settle on the last price before their expiry; those that expire later,
    // and signals still waiting for their entry, can have no price at their end (a closure
    // nobody planned for) and are settled UNSETTLED. Returns how many were settled.
    std::size_t marketClosed(std::size_t instrument, std::int64_t time);
    // Whether unsettleExpired(instrument, time) would settle anything.
    bool hasOpenTradeExpiredBy(std::size_t instrument, std::int64_t time) const;

    // Settles the instrument's open trades that expire with this bar (its close time is at
    // or past their expiry). The price at expiry is this bar's close when the bar ends at
    // the expiry, else the last close before it (the bar at the expiry is missing, as over
    // a market's closed hours). Then enters the signals waiting for a price at or before
    // this bar's close. Call with every closed bar, before record() or onSignal().
    // With ticks as the grain the bar's close is no price to trade at: it only tells that
    // the instrument's clock has passed it, so trades that expired before it settle at the
    // last tick before their expiry.
    void onBar(std::size_t instrument, const Bar& bar);

    // A tick of the instrument at `time` (UTC seconds), in time order with its bars: with
    // ticks as the grain it settles and enters as a bar's close does; otherwise nothing.
    void onTick(std::size_t instrument, double time, double price);

    // A new signal at the close of `bar`: its trade enters by the entry rule, at once when
    // the delay is 0, else with the first price at or after the delay. It counts as open from
    // now on, and is in the trades from its entry. A trade whose first price comes after
    // `enterBy` (UTC seconds) could no longer end before its market closes: it never enters,
    // and is settled UNSETTLED.
    void onSignal(std::size_t instrument, Signal direction, const Bar& bar,
                  std::int64_t enterBy = std::numeric_limits<std::int64_t>::max());

    // A trade that enters now at the close of `bar`, whatever the entry rule.
    const Trade& record(std::size_t instrument, Signal direction, const Bar& bar);

    // The newest signal it holds of `instrument` (restored ones too), waiting or entered.
    struct GivenSignal {
        std::int64_t time = 0;
        Signal direction = Signal::Call;
    };
    std::optional<GivenSignal> newestSignal(std::size_t instrument) const {
        return m_newest[instrument];
    }
    // The time of the oldest signal it holds (restored ones too); 0 without one.
    std::int64_t oldestSignalTime() const { return m_oldest; }

    const Tally& tally() const { return m_tally; }
    // Each instrument's share of tally().
    const std::array<Tally, kInstrumentCount>& instrumentTallies() const { return m_tallies; }
    // The hit rate trade by trade, restored trades included.
    const HitRateCurve& curve() const { return m_curve; }
    const EntryRule& entryRule() const { return m_entry; }
    // Signals whose trade has not entered yet.
    std::size_t waiting() const { return m_waiting.size(); }
    // The newest kKeptTrades trades, oldest first.
    const std::deque<Trade>& trades() const { return m_trades; }

private:
    Trade* find(std::uint64_t id);
    void settle(Trade& open, Outcome outcome, double exit);
    // A price of the instrument at `time`: settles what expires by then, enters what waits.
    // `price` is empty when only the clock is known to have passed `time`.
    void observe(std::size_t instrument, double time, std::optional<double> price);
    const Trade& enter(std::uint64_t id, std::size_t instrument, Signal direction,
                       std::int64_t signalTime, double price, std::int64_t enteredAt,
                       std::int64_t delay, bool awaited = false);
    // Adds a trade to the newest ones, in the order of ids.
    void keep(const Trade& trade);
    void trim();

    struct Waiting {
        std::uint64_t id;
        std::size_t instrument;
        Signal direction;
        std::int64_t time; // the signal's
        std::int64_t delay;
        std::int64_t enterBy = std::numeric_limits<std::int64_t>::max();
    };
    Trade awaiting(const Waiting& w) const;

    std::int64_t m_expiry;
    TradeStore* m_store;
    EntryRule m_entry;
    std::vector<Waiting> m_waiting;
    std::array<Tally, kInstrumentCount> m_tallies{};
    HitRateCurve m_curve;
    std::string m_source;
    std::deque<Trade> m_trades;
    std::vector<Trade> m_open; // every open trade by id, also those trimmed from m_trades
    Tally m_tally;
    std::uint64_t m_nextId = 1;
    std::int64_t m_coveredUntil = std::numeric_limits<std::int64_t>::min();
    std::array<bool, kInstrumentCount> m_coveredAtEnd{};
    struct LastPrice {
        double time = 0;
        double price = 0;
        bool known = false;
    };
    std::array<LastPrice, kInstrumentCount> m_lastPrice{};
    std::array<std::optional<GivenSignal>, kInstrumentCount> m_newest{};
    std::int64_t m_oldest = 0;
    void given(std::size_t instrument, std::int64_t time, Signal direction);
};

} // namespace zentravo::service
