#pragma once
// The service's trade log: every CALL/PUT it gives, with its entry price and expiry, and at
// expiry its outcome, tallied since the start. It also writes the trade log lines the
// message carries to boards.
// A TradeStore, when given, receives every signal and every outcome as they happen, so a
// durable history can keep them across restarts.

#include "record/track_record.h"
#include "sources/bar.h"
#include "sources/markets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// Trade lines sent to boards, newest first, after the tally line.
inline constexpr std::size_t kTradeLogLines = 50;
// Trades kept in memory for the log, open or not; the tally counts all of them. Open trades
// are also held apart until they settle, which bounds them by the instruments and the expiry.
inline constexpr std::size_t kKeptTrades = 1000;

// Where signals and outcomes go besides memory; the durable history implements it. Calls
// come from the thread that drives the log, one at a time.
class TradeStore {
public:
    virtual ~TradeStore() = default;
    virtual void signalGiven(const Trade& trade) = 0;  // outcome Open
    virtual void outcomeKnown(const Trade& trade) = 0; // the same id, settled
    // A bar the signals were worked out from, after what it settled and gave.
    virtual void barClosed(const BarEvent&) {}
    // What comes between these two may be kept as one write: the warm-up, or a batch of bars,
    // none of which is served before it ends.
    virtual void batchBegins() {}
    virtual void batchEnds() {}
};

// "Since start: 12 signals, 7 won, 4 lost, 1 tie, hit rate 63.6% (times UTC)"
std::string tallyLine(const Tally& tally);

// "14:05 EUR/USD CALL 1.08452 -> 1.08470 WIN", "14:05 EUR/USD CALL 1.08452 open until 14:10"
std::string tradeLine(const Trade& trade);

// Printable ASCII with no ';' (the message's separator) or '|' (the log's): anything else
// becomes a space.
std::string sanitizedLogLine(std::string_view line);

class TradeLog {
public:
    // `source` names the price source on every trade recorded.
    explicit TradeLog(std::int64_t expirySeconds, TradeStore* store = nullptr,
                      std::string source = {});

    // Starts from trades kept earlier (by a history); ids continue after the highest.
    void restore(std::vector<Trade> trades);

    // Whether the restored trades already hold any signal of `instrument` at `time`: all
    // times before the newest restored signal, and its time for the instruments that have
    // one there. A history is written in the order signals are given, so a source that
    // gives its bars again after a restart (a replay) adds nothing up to that point.
    bool covers(std::size_t instrument, std::int64_t time) const;
    // Takes every signal up to and including `time` as held already.
    void coverUntil(std::int64_t time);
    // Takes no signal as held by its time: a history that keeps bars tells what it holds
    // instrument by instrument, by its newest bar.
    void coverNothing();

    // Marks every open trade unsettled: the prices that would settle them will not come
    // (a simulated market takes a new path at every start).
    void unsettleOpen();

    // Marks the instrument's open trades that expire at or before `time` unsettled: its bars
    // have stopped, and by now they would have reached `time`. Returns how many.
    std::size_t unsettleExpired(std::size_t instrument, std::int64_t time);
    // Whether unsettleExpired(instrument, time) would settle anything.
    bool hasOpenTradeExpiredBy(std::size_t instrument, std::int64_t time) const;

    // Settles the instrument's open trades that expire with this bar (its close time is at
    // or past their expiry). The price at expiry is this bar's close when the bar ends at
    // the expiry, else the last close before it (the bar at the expiry is missing, as over
    // a market's closed hours). Call with every closed bar, before record().
    void onBar(std::size_t instrument, const Bar& bar);

    // A new signal at the close of `bar`.
    const Trade& record(std::size_t instrument, Direction direction, const Bar& bar);

    const Tally& tally() const { return m_tally; }
    // The newest kKeptTrades trades, oldest first.
    const std::deque<Trade>& trades() const { return m_trades; }
    std::int64_t expirySeconds() const { return m_expiry; }

    // The trade_log record's text: `heading` and the tally line with `tallyNote` after it,
    // then up to kTradeLogLines trades, newest first, joined with '|'.
    std::string text(std::string_view tallyNote = {}, std::string_view heading = {}) const;

private:
    Trade* find(std::uint64_t id);
    void settle(Trade& open, Outcome outcome, double exit);
    void trim();

    std::int64_t m_expiry;
    TradeStore* m_store;
    std::string m_source;
    std::deque<Trade> m_trades;
    std::vector<Trade> m_open; // every open trade by id, also those trimmed from m_trades
    Tally m_tally;
    std::uint64_t m_nextId = 1;
    std::int64_t m_coveredUntil = std::numeric_limits<std::int64_t>::min();
    std::array<bool, kInstrumentCount> m_coveredAtEnd{};
    struct LastClose {
        std::int64_t time = 0;
        double price = 0;
        bool known = false;
    };
    std::array<LastClose, kInstrumentCount> m_lastClose{};
};

} // namespace zentravo::service
