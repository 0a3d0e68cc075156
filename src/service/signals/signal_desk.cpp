#include "signals/signal_desk.h"

#include "market/source_kind.h"
#include "signals/signal_message.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zentravo::service {

SignalDesk::SignalDesk(std::string source, int expiryMinutes, TradeStore* store, EntryRule entry,
                       KeepBars keepBars)
    : m_source(std::move(source)), m_expiryMinutes(expiryMinutes), m_store(store),
      m_keepBars(keepBars),
      m_log(static_cast<std::int64_t>(expiryMinutes) * kBarSeconds, store, entry, m_source) {
    if (const auto kind = sourceKindNamed(m_source)) m_recordKind = sourceKind(*kind).record;
}

void SignalDesk::read(const BarEvent& event) {
    const std::size_t i = event.instrument;
    m_engine.onBar(i, event.bar);
    const Signal signal = m_engine.criteria()[i].signal;
    const Signal tradeable = signal != Signal::None && enterBy(event) ? signal : Signal::None;
    if (tradeable != m_tradeable[i]) m_signalSince[i] = event.bar.closeTime();
    m_tradeable[i] = tradeable;
    if (m_oldestBar == 0 || event.bar.time < m_oldestBar) m_oldestBar = event.bar.time;
}

void SignalDesk::rebuild(const std::vector<BarEvent>& kept) {
    if (kept.empty()) return;
    // The bars say what the record holds, instrument by instrument; an instrument whose
    // bars ran ahead of another's (ticks close each one's bars on their own) must not take
    // the other's later signals as held.
    m_log.coverNothing();
    for (const BarEvent& e : kept) {
        // Settles nothing the record does not already hold: it was written with these bars.
        m_log.onBar(e.instrument, e.bar);
        read(e);
        m_rebuiltUntil[e.instrument] = e.bar.time;
        m_awaitingBar[e.instrument] = true;
        m_newestBarClose = std::max(m_newestBarClose, e.bar.closeTime());
        m_lastBarClose[e.instrument] = e.bar.closeTime();
    }
    // A signal running at the newest kept bar is held when the record gave it since it began:
    // written with the bar that gave it, so also one whose entry had not come when the run
    // stopped (restored as waiting). One that began in a warm-up the record does not take, or
    // that could not be traded when it began (too near its market's close), is given at the
    // next bar that can trade it.
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const Signal now = m_tradeable[i];
        const auto newest = m_log.newestSignal(i);
        m_held[i] = now != Signal::None && newest && newest->direction == now &&
                            newest->time >= m_signalSince[i]
                        ? now
                        : Signal::None;
    }
}

bool SignalDesk::isNew(const BarEvent& event) const {
    const auto until = m_rebuiltUntil[event.instrument];
    return !until || event.bar.time > *until;
}

void SignalDesk::awaitNewBars() {
    m_awaitingBar.fill(true);
}

std::optional<std::int64_t> SignalDesk::enterBy(const BarEvent& event) {
    constexpr std::int64_t kAnyTime = std::numeric_limits<std::int64_t>::max();
    if (!m_hours) return kAnyTime;
    // The entry comes with the first price at or after the delay: a bar's close, on whole
    // minutes, or a tick.
    const std::int64_t close = event.bar.closeTime();
    const std::int64_t delay = m_log.entryRule().delaySeconds;
    const std::int64_t entry = m_log.entryRule().grain == PriceGrain::Ticks
                                   ? close + delay
                                   : close + (delay + kBarSeconds - 1) / kBarSeconds * kBarSeconds;
    const std::int64_t expiry = entry + static_cast<std::int64_t>(m_expiryMinutes) * kBarSeconds;
    // From the bar's own start: a bar of a closed market gives nothing either.
    const MarketState session = m_hours->at(event.instrument, event.bar.time);
    if (!session.open || (session.until && *session.until < expiry)) return std::nullopt;
    // A tick may come later than planned: the trade must still end by the close.
    return session.until ? *session.until - (expiry - entry) : kAnyTime;
}

void SignalDesk::onBar(const BarEvent& event) {
    // A bar the record holds already tells of the past: the criteria stay "0" until a newer one.
    if (!isNew(event)) return;
    const std::size_t i = event.instrument;
    m_awaitingBar[i] = false;
    m_log.onBar(i, event.bar);
    read(event);
    // With hours, a signal withheld at a close and still given by the rules at the next open
    // begins again there.
    const Signal now = m_tradeable[i];
    if (m_warmingUp) {
        // The record holds a running signal only as long as it runs.
        if (now != m_held[i]) m_held[i] = Signal::None;
    } else if (now == Signal::None) {
        m_held[i] = Signal::None;
    } else if (now != m_held[i]) {
        if (!m_log.covers(i, event.bar.closeTime()))
            m_log.onSignal(i, now, event.bar, *enterBy(event));
        m_held[i] = now;
    }
    if (m_store && m_keepBars == KeepBars::Yes) m_store->barClosed(event);
    m_newestBarClose = std::max(m_newestBarClose, event.bar.closeTime());
    m_lastBarClose[event.instrument] = event.bar.closeTime();
}

void SignalDesk::onTick(const Tick& tick) {
    m_log.onTick(tick.instrument, tick.time, tick.price);
}

void SignalDesk::onPrices(const std::vector<BarEvent>& bars, const std::vector<Tick>& ticks) {
    if (ticks.empty()) {
        for (const BarEvent& e : bars)
            onBar(e);
        return;
    }
    std::vector<Tick> byTime = ticks;
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const Tick& a, const Tick& b) { return a.time < b.time; });
    // A bar is taken when it closed: at its instrument's first tick past its end, which came
    // with it, or, closed by the clock, the grace after its end. Taken by the time it ends, a
    // bar that closed late (its instrument quiet for a minute) would give its signal before
    // those of bars that closed earlier when both came in one batch, and after them when
    // they did not: the order of the record would hang on how the ticks were batched.
    std::array<std::vector<double>, kInstrumentCount> tickTimes;
    for (const Tick& t : byTime)
        tickTimes[t.instrument].push_back(t.time);
    std::vector<std::pair<double, const BarEvent*>> byClosing;
    byClosing.reserve(bars.size());
    for (const BarEvent& e : bars) {
        const auto end = static_cast<double>(e.bar.closeTime());
        const std::vector<double>& own = tickTimes[e.instrument];
        const auto closing = std::lower_bound(own.begin(), own.end(), end);
        byClosing.emplace_back(closing != own.end() ? *closing : end + kTickCloseGraceSeconds, &e);
    }
    // Each instrument's bars close in the order of their minutes, and its ticks before a
    // bar's end come before the bar, those from its closing tick on after it.
    std::stable_sort(byClosing.begin(), byClosing.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t b = 0, t = 0;
    while (b < byClosing.size() || t < byTime.size()) {
        const bool barFirst =
            t == byTime.size() || (b < byClosing.size() && byClosing[b].first <= byTime[t].time);
        if (barFirst)
            onBar(*byClosing[b++].second);
        else
            onTick(byTime[t++]);
    }
}

Criteria SignalDesk::shown(std::size_t instrument) const {
    Criteria c = m_engine.criteria()[instrument];
    c.signal = m_tradeable[instrument] == m_held[instrument] ? m_held[instrument] : Signal::None;
    return c;
}

std::shared_ptr<const Published> SignalDesk::publish(std::int64_t now, const StaleView& view,
                                                     RecordBodies record) {
    const SignalHeader header{++m_sequence, m_newestBarClose, m_source, m_expiryMinutes};
    std::array<bool, kInstrumentCount> zeroed = view.stale;
    std::array<Criteria, kInstrumentCount> criteria;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        zeroed[i] = zeroed[i] || m_awaitingBar[i] || view.uncovered[i] || view.closed[i];
        criteria[i] = shown(i);
    }
    // The simulated market's or a recorded stream's heading first, whatever else the line
    // says: nobody may take its prices for a market's now.
    std::string heading;
    if (m_recordKind == RecordKind::Simulated) heading = std::string(kSimulatedLabel) + ". ";
    if (m_recordKind == RecordKind::Recorded)
        heading = recordedHeading(spanFrom(), m_newestBarClose);
    return makePublished(signalMessage(header, criteria,
                                       tradeLogText(m_log, {},
                                                    heading + staleNote(view) + closedNote(view) +
                                                        notOfferedNote(view)),
                                       zeroed),
                         m_sequence, now, view.dead, std::move(record));
}

std::int64_t SignalDesk::spanFrom() const {
    const std::int64_t signal = m_log.oldestSignalTime();
    if (signal == 0 || m_oldestBar == 0) return std::max(signal, m_oldestBar);
    return std::min(signal, m_oldestBar);
}

RecordView SignalDesk::recordView(std::int64_t now, const StaleView& view) const {
    RecordView r;
    r.builtAt = now;
    r.newestBarClose = m_newestBarClose;
    r.source = m_source;
    r.recordKind = m_recordKind;
    r.spanFrom = m_newestBarClose > 0 ? spanFrom() : 0;
    r.spanTo = m_newestBarClose;
    r.feedDead = view.dead;
    r.allClosed = view.allClosed();
    r.hoursAt = view.hoursAt;
    r.expiryMinutes = m_expiryMinutes;
    r.entryDelaySeconds = m_log.entryRule().delaySeconds;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        InstrumentView& v = r.instruments[i];
        v.stale = view.stale[i];
        v.covered = !view.uncovered[i];
        v.notOffered = view.notOffered[i];
        v.closed = view.closed[i] && !view.uncovered[i];
        v.opens = view.opens[i];
        v.criteria = v.stale || m_awaitingBar[i] || !v.covered || v.closed ? Criteria{} : shown(i);
        // A watched source's ages are the staleness's, on its price clock, which /metrics
        // shows too; the simulated market's bars come at their close on the wall clock.
        if (view.watched) {
            if (view.hadBar[i]) v.barAge = view.age[i].count();
        } else if (m_lastBarClose[i]) {
            v.barAge = std::max<std::int64_t>(0, now - *m_lastBarClose[i]);
        }
        v.tally = m_log.instrumentTallies()[i];
    }
    r.overall = m_log.tally();
    r.curve = m_log.curve().points();
    const auto& trades = m_log.trades();
    for (auto it = trades.rbegin(); it != trades.rend() && r.newest.size() < kRecordPageTrades;
         ++it)
        r.newest.push_back(*it);
    return r;
}

} // namespace zentravo::service
