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

void SignalDesk::rebuild(const std::vector<BarEvent>& kept) {
    if (kept.empty()) return;
    // The bars say what the record holds, instrument by instrument; an instrument whose
    // bars ran ahead of another's (ticks close each one's bars on their own) must not take
    // the other's later signals as held.
    m_log.coverNothing();
    std::vector<std::pair<BarEvent, Signal>> given;
    for (const BarEvent& e : kept) {
        // Settles nothing the record does not already hold: it was written with these bars.
        m_log.onBar(e.instrument, e.bar);
        const auto direction = m_engine.onBar(e.instrument, e.bar);
        if (const bool begins = show(e); m_hours ? begins : direction.has_value())
            given.emplace_back(e, m_shown[e.instrument]);
        m_rebuiltUntil[e.instrument] = e.bar.time;
        m_awaitingBar[e.instrument] = true;
        m_newestBarClose = std::max(m_newestBarClose, e.bar.closeTime());
        m_lastBarClose[e.instrument] = e.bar.closeTime();
    }
    // A signal given by the newest kept bars whose entry had not come when the run stopped
    // waits for its entry again, as it would have in a run that never stopped: the record
    // holds it with its entry still to come (restored as waiting), or not at all when the run
    // stopped before the batch that gave it was written (then no message showed it).
    const std::int64_t delay = m_log.entryRule().delaySeconds;
    for (const auto& [e, direction] : given) {
        const std::int64_t signalTime = e.bar.closeTime();
        if (signalTime + delay > *m_lastBarClose[e.instrument] &&
            !m_log.holds(e.instrument, signalTime))
            m_log.onSignal(e.instrument, direction, e.bar,
                           enterBy(e).value_or(std::numeric_limits<std::int64_t>::max()));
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

bool SignalDesk::show(const BarEvent& event) {
    const Signal signal = m_engine.criteria()[event.instrument].signal;
    const Signal shown = signal != Signal::None && enterBy(event) ? signal : Signal::None;
    const bool begins = shown != Signal::None && shown != m_shown[event.instrument];
    m_shown[event.instrument] = shown;
    return begins;
}

std::array<Criteria, kInstrumentCount> SignalDesk::shownCriteria() const {
    std::array<Criteria, kInstrumentCount> criteria = m_engine.criteria();
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        criteria[i].signal = m_shown[i];
    return criteria;
}

void SignalDesk::onBar(const BarEvent& event) {
    // A bar the record holds already tells of the past: the criteria stay "0" until a newer one.
    if (!isNew(event)) return;
    m_awaitingBar[event.instrument] = false;
    m_log.onBar(event.instrument, event.bar);
    const auto direction = m_engine.onBar(event.instrument, event.bar);
    // Without hours the engine's own beginnings are the signals; with them, a signal withheld
    // at a close and still given by the rules at the next open begins again there.
    const bool begins = show(event);
    if ((m_hours ? begins : direction.has_value()) &&
        !m_log.covers(event.instrument, event.bar.closeTime()))
        m_log.onSignal(event.instrument, m_shown[event.instrument], event.bar, *enterBy(event));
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

std::shared_ptr<const Published> SignalDesk::publish(std::int64_t now, const StaleView& view,
                                                     RecordBodies record) {
    const SignalHeader header{++m_sequence, m_newestBarClose, m_source, m_expiryMinutes};
    std::array<bool, kInstrumentCount> zeroed = view.stale;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        zeroed[i] = zeroed[i] || m_awaitingBar[i] || view.uncovered[i] || view.closed[i];
    // The simulated market's heading first, whatever else the line says: nobody may take its
    // random walk for a market.
    const std::string heading =
        m_recordKind == RecordKind::Simulated ? std::string(kSimulatedLabel) + ". " : std::string();
    return makePublished(signalMessage(header, shownCriteria(),
                                       tradeLogText(m_log, {},
                                                    heading + staleNote(view) + closedNote(view) +
                                                        notOfferedNote(view)),
                                       zeroed),
                         m_sequence, now, view.dead, std::move(record));
}

RecordView SignalDesk::recordView(std::int64_t now, const StaleView& view) const {
    RecordView r;
    r.builtAt = now;
    r.newestBarClose = m_newestBarClose;
    r.source = m_source;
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
        v.criteria =
            v.stale || m_awaitingBar[i] || !v.covered || v.closed ? Criteria{} : shownCriteria()[i];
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
