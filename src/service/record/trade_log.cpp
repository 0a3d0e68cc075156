#include "record/trade_log.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {

TradeLog::TradeLog(std::int64_t expirySeconds, TradeStore* store, EntryRule entry,
                   std::string source)
    : m_expiry(expirySeconds), m_store(store), m_entry(entry), m_source(std::move(source)) {}

void TradeLog::restore(std::vector<Trade> trades) {
    std::sort(trades.begin(), trades.end(),
              [](const Trade& a, const Trade& b) { return a.id < b.id; });
    m_open.clear();
    m_waiting.clear();
    m_tally = {};
    m_tallies = {};
    m_curve = {};
    m_coveredUntil = std::numeric_limits<std::int64_t>::min();
    std::vector<const Trade*> bySettling;
    m_newest = {};
    m_oldest = 0;
    for (const Trade& t : trades) {
        given(t.instrument, t.time, t.direction);
        m_nextId = std::max(m_nextId, t.id + 1);
        m_coveredUntil = std::max(m_coveredUntil, t.time);
        if (t.outcome == Outcome::Open && t.entered == 0 && t.entry == 0) {
            m_waiting.push_back({t.id, t.instrument, t.direction, t.time, t.entryDelay});
            m_tally.add(Outcome::Open);
            m_tallies[t.instrument].add(Outcome::Open);
            continue;
        }
        m_tally.add(t.outcome);
        m_tallies[t.instrument].add(t.outcome);
        bySettling.push_back(&t);
        if (t.outcome == Outcome::Open) m_open.push_back(t);
    }
    std::stable_sort(bySettling.begin(), bySettling.end(),
                     [](const Trade* a, const Trade* b) { return a->expiry < b->expiry; });
    for (const Trade* t : bySettling)
        m_curve.add(t->expiry, t->outcome);
    m_coveredAtEnd = {};
    for (const Trade& t : trades)
        if (t.time == m_coveredUntil) m_coveredAtEnd[t.instrument] = true;
    std::erase_if(trades, [](const Trade& t) {
        return t.outcome == Outcome::Open && t.entered == 0 && t.entry == 0;
    });
    const std::size_t keep = std::min(trades.size(), kKeptTrades);
    m_trades.assign(trades.end() - static_cast<std::ptrdiff_t>(keep), trades.end());
}

void TradeLog::given(std::size_t instrument, std::int64_t time, Signal direction) {
    std::optional<GivenSignal>& newest = m_newest[instrument];
    if (!newest || time >= newest->time) newest = GivenSignal{time, direction};
    if (m_oldest == 0 || time < m_oldest) m_oldest = time;
}

bool TradeLog::covers(std::size_t instrument, std::int64_t time) const {
    return time < m_coveredUntil || (time == m_coveredUntil && m_coveredAtEnd[instrument]);
}

void TradeLog::coverUntil(std::int64_t time) {
    if (time < m_coveredUntil) return;
    m_coveredUntil = time;
    m_coveredAtEnd.fill(true);
}

bool TradeLog::holds(std::size_t instrument, std::int64_t time) const {
    return std::any_of(
               m_trades.rbegin(), m_trades.rend(),
               [&](const Trade& t) { return t.instrument == instrument && t.time == time; }) ||
           std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) {
               return w.instrument == instrument && w.time == time;
           });
}

void TradeLog::coverNothing() {
    m_coveredUntil = std::numeric_limits<std::int64_t>::min();
    m_coveredAtEnd = {};
}

void TradeLog::settle(Trade& open, Outcome outcome, double exit) {
    open.outcome = outcome;
    open.exit = exit;
    m_tally.settle(outcome);
    m_tallies[open.instrument].settle(outcome);
    m_curve.add(open.expiry, outcome);
    if (Trade* shown = find(open.id)) *shown = open;
    if (m_store) m_store->outcomeKnown(open);
}

void TradeLog::unsettleOpen() {
    // A signal that never entered has no entry price: it is settled as it stands.
    for (const Waiting& w : m_waiting) {
        m_open.push_back(awaiting(w));
        keep(m_open.back());
    }
    m_waiting.clear();
    for (Trade& trade : m_open)
        settle(trade, Outcome::Unsettled, 0);
    m_open.clear();
    trim();
}

Trade TradeLog::awaiting(const Waiting& w) const {
    Trade trade;
    trade.id = w.id;
    trade.instrument = w.instrument;
    trade.time = w.time;
    trade.direction = w.direction;
    trade.entryDelay = w.delay;
    trade.source = m_source;
    return trade;
}

std::size_t TradeLog::unsettleExpired(std::size_t instrument, std::int64_t time) {
    const auto expired = [&](const Trade& t) {
        return t.instrument == instrument && t.expiry <= time;
    };
    std::size_t count = 0;
    for (Trade& trade : m_open)
        if (expired(trade)) {
            settle(trade, Outcome::Unsettled, 0);
            ++count;
        }
    std::erase_if(m_open, expired);
    return count;
}

std::size_t TradeLog::marketClosed(std::size_t instrument, std::int64_t time) {
    const std::size_t before = m_open.size() + m_waiting.size();
    // Only the clock passes the close: what expires by then settles as it would on a bar.
    observe(instrument, static_cast<double>(time) + 1, std::nullopt);
    const auto waits = [&](const Waiting& w) { return w.instrument == instrument; };
    for (const Waiting& w : m_waiting)
        if (waits(w)) {
            m_open.push_back(awaiting(w));
            keep(m_open.back());
        }
    std::erase_if(m_waiting, waits);
    unsettleExpired(instrument, std::numeric_limits<std::int64_t>::max());
    trim();
    return before - (m_open.size() + m_waiting.size());
}

bool TradeLog::hasOpenTradeExpiredBy(std::size_t instrument, std::int64_t time) const {
    return std::any_of(m_open.begin(), m_open.end(), [&](const Trade& t) {
        return t.instrument == instrument && t.expiry <= time;
    });
}

Trade* TradeLog::find(std::uint64_t id) {
    if (m_trades.empty() || id < m_trades.front().id) return nullptr;
    // Ids are consecutive in memory unless a history skipped some.
    const std::size_t guess = static_cast<std::size_t>(id - m_trades.front().id);
    if (guess < m_trades.size() && m_trades[guess].id == id) return &m_trades[guess];
    const auto it = std::lower_bound(m_trades.begin(), m_trades.end(), id,
                                     [](const Trade& t, std::uint64_t v) { return t.id < v; });
    return it != m_trades.end() && it->id == id ? &*it : nullptr;
}

void TradeLog::observe(std::size_t instrument, double time, std::optional<double> price) {
    LastPrice& last = m_lastPrice[instrument];
    // A bar's close is the price at its end. A tick is one of perhaps several stamped that
    // second: the price at an expiry is the last tick stamped at or before it, known once a
    // tick stamped after it comes (or the bar holding it closes).
    const bool closeOfBar = price && m_entry.grain == PriceGrain::Bars;
    const auto settles = [&](const Trade& t) {
        return t.instrument == instrument && (closeOfBar ? static_cast<double>(t.expiry) <= time
                                                         : static_cast<double>(t.expiry) < time);
    };
    for (Trade& trade : m_open) {
        if (!settles(trade)) continue;
        // Without a price between entry and expiry (a log restored after a long stop) the
        // price at expiry is unknown.
        const auto expiry = static_cast<double>(trade.expiry);
        const bool atExpiry = closeOfBar && time == expiry;
        const bool lastBefore = last.known && last.time <= expiry &&
                                last.time >= static_cast<double>(trade.time + trade.entryDelay);
        if (atExpiry || lastBefore) {
            const double exit = atExpiry ? *price : last.price;
            settle(trade, outcomeOf(trade.direction, trade.entry, exit), exit);
        } else {
            settle(trade, Outcome::Unsettled, 0);
        }
    }
    std::erase_if(m_open, settles);
    if (!price) return;
    // A tick that comes after a later-stamped one is no later price.
    if (!last.known || time >= last.time) last = {time, *price, true};

    // Entries in the order their signals were given.
    std::vector<Waiting> entering;
    std::erase_if(m_waiting, [&](const Waiting& w) {
        if (w.instrument != instrument || static_cast<double>(w.time + w.delay) > time)
            return false;
        entering.push_back(w);
        return true;
    });
    // A tick's time has fractions; the trade counts from the whole second it falls in, so
    // that its expiry is never before the moment plus the expiry.
    const auto enteredAt = static_cast<std::int64_t>(std::ceil(time));
    for (const Waiting& w : entering) {
        if (enteredAt > w.enterBy) {
            // Too late to end before the close: a signal that never entered has no price.
            Trade never = awaiting(w);
            keep(never);
            settle(never, Outcome::Unsettled, 0);
            continue;
        }
        enter(w.id, w.instrument, w.direction, w.time, *price, enteredAt, w.delay, true);
    }
    trim();
}

void TradeLog::onBar(std::size_t instrument, const Bar& bar) {
    const auto closes = static_cast<double>(bar.closeTime());
    if (m_entry.grain == PriceGrain::Bars)
        observe(instrument, closes, bar.close);
    else
        observe(instrument, closes, std::nullopt);
}

void TradeLog::onTick(std::size_t instrument, double time, double price) {
    if (m_entry.grain == PriceGrain::Ticks) observe(instrument, time, price);
}

void TradeLog::onSignal(std::size_t instrument, Signal direction, const Bar& bar,
                        std::int64_t enterBy) {
    if (m_entry.delaySeconds <= 0) {
        record(instrument, direction, bar);
        return;
    }
    // The signal is kept from when it is given, so that every signal a message can show is
    // in the record; its entry is filled in when it comes.
    given(instrument, bar.closeTime(), direction);
    m_waiting.push_back(
        {m_nextId++, instrument, direction, bar.closeTime(), m_entry.delaySeconds, enterBy});
    // It counts as open from now on.
    m_tally.add(Outcome::Open);
    m_tallies[instrument].add(Outcome::Open);
    if (m_store) m_store->signalAwaited(awaiting(m_waiting.back()));
}

const Trade& TradeLog::record(std::size_t instrument, Signal direction, const Bar& bar) {
    given(instrument, bar.closeTime(), direction);
    return enter(m_nextId++, instrument, direction, bar.closeTime(), bar.close, bar.closeTime(), 0);
}

const Trade& TradeLog::enter(std::uint64_t id, std::size_t instrument, Signal direction,
                             std::int64_t signalTime, double price, std::int64_t enteredAt,
                             std::int64_t delay, bool awaited) {
    Trade trade;
    trade.id = id;
    trade.instrument = instrument;
    trade.time = signalTime;
    trade.direction = direction;
    trade.entry = price;
    trade.expiry = enteredAt + m_expiry;
    trade.entryDelay = delay;
    trade.source = m_source;
    trade.entered = enteredAt;
    keep(trade);
    m_open.push_back(trade);
    if (!awaited) {
        m_tally.add(Outcome::Open);
        m_tallies[instrument].add(Outcome::Open);
    }
    if (m_store) m_store->signalGiven(trade);
    trim();
    const Trade* kept = find(id);
    return kept ? *kept : m_open.back();
}

void TradeLog::keep(const Trade& trade) {
    // Ids follow the signals; trades of different instruments may enter in another order.
    if (m_trades.empty() || m_trades.back().id < trade.id) {
        m_trades.push_back(trade);
        return;
    }
    m_trades.insert(std::upper_bound(m_trades.begin(), m_trades.end(), trade.id,
                                     [](std::uint64_t v, const Trade& t) { return v < t.id; }),
                    trade);
}

void TradeLog::trim() {
    // An open trade leaves the lines like any other; m_open still settles it.
    while (m_trades.size() > kKeptTrades)
        m_trades.pop_front();
}

} // namespace zentravo::service
