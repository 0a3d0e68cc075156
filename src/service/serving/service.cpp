#include "serving/service.h"

#include "http/record_page.h"
#include "sources/source_config.h"
#include "text/log.h"
#include "text/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zentravo::service {
namespace {

// Bars and ticks the source's thread may hand over before it waits for the builder to take
// them: a fast replay cannot pile up more than this.
constexpr std::size_t kMaxPendingPrices = 4096;

std::int64_t wholeSeconds(double time) {
    return static_cast<std::int64_t>(std::floor(time));
}

} // namespace

StaleView ServiceStatus::at(SteadyTime now) const {
    const double priceNow = source ? source->priceNow() : nowExactSeconds();
    StaleView view = staleness.at(now, nowSeconds(), priceNow);
    view.notOffered = notOffered;
    if (!canGoStale) {
        view.stale = {};
        view.dead = false;
    }
    if (calendar) {
        HoursCursor hours(*calendar);
        applyHours(view, hours, wholeSeconds(priceNow));
    }
    return view;
}

Service::Service(const ServiceConfig& config, std::unique_ptr<PriceSource> source,
                 TradeStore* store)
    : m_source(std::move(source)), m_beat(config.beat), m_beatInterval(config.beatInterval),
      m_store(store),
      m_desk(std::string(m_source->name()), config.expiryMinutes, store,
             EntryRule{config.entryDelaySeconds,
                       m_source->givesTicks() ? PriceGrain::Ticks : PriceGrain::Bars},
             m_source->makesItsOwnBars() ? KeepBars::No : KeepBars::Yes),
      m_recordTerms{config.payout,
                    config.recordKind.value_or(m_source->recordKind()) == RecordKind::Simulated,
                    config.termsKept, config.otherTimings, config.kindGuessed},
      m_staleness(config.staleAfter, std::chrono::steady_clock::now()),
      m_status(config.staleAfter, std::chrono::steady_clock::now()) {
    if (config.recordKind) m_source->goOnWith(*config.recordKind);
    m_desk.setRecordKind(config.recordKind ? config.recordKind : m_source->recordKindNow());
    m_status.canGoStale = canGoStale();
    m_status.source = m_source.get();
    // Without a calendar every instrument trades at all times, and no signal is held back.
    m_calendar = config.calendar;
    if (m_calendar) m_desk.keepHours(*m_calendar);
    m_status.calendar =
        m_calendar ? m_calendar
                   : std::make_shared<const TradingCalendar>(TradingCalendar::alwaysOpen());
    m_hours.emplace(*m_status.calendar);
    // As often as the ages move on a second on the source's clock, within the bounds.
    const auto clockSecond = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(1.0 / m_source->priceClockRate()));
    m_recordInterval = std::min(m_beatInterval, std::max(kFastestRecordRebuild, clockSecond));
    const Coverage sourceCovers = m_source->covers();
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        m_covered[i] = config.covered[i] && sourceCovers[i];
    m_staleness.cover(m_covered);
    // A live feed's instruments are not fresh before their first price.
    if (canGoStale() && m_source->givesTicks()) m_staleness.awaitPrices();
    m_status.staleness = m_staleness;
}

std::unique_ptr<Service> Service::start(const ServiceConfig& config,
                                        std::unique_ptr<PriceSource> source, ListenSocket socket,
                                        std::string& error, TradeStore* store,
                                        std::vector<Trade> kept, std::vector<BarEvent> keptBars) {
    std::unique_ptr<Service> service(new Service(config, std::move(source), store));
    // A source that makes its own bars takes a new path at every start: bars of an earlier
    // one rebuild nothing.
    if (service->m_source->makesItsOwnBars()) keptBars.clear();
    KeptUntil keptUntil;
    for (const BarEvent& e : keptBars)
        keptUntil[e.instrument] = KeptBar{e.bar.time, e.bar.close};
    if (!keptBars.empty()) service->m_source->resumeAfter(keptUntil);
    const std::vector<BarEvent> warmUp = service->m_source->warmUp();
    TradeLog& log = service->m_desk.log();
    // The restored log's changes and the warm-up are one write, before anything is served.
    if (store) store->batchBegins();
    const bool restored = !kept.empty();
    if (restored) {
        log.restore(std::move(kept));
        // A source that makes its own bars takes a new path at every start: its prices cannot
        // settle the trades of an earlier one.
        if (service->m_source->makesItsOwnBars()) log.unsettleOpen();
    }
    service->m_desk.rebuild(keptBars);
    for (const BarEvent& e : keptBars)
        service->m_staleness.kept(e.instrument, e.bar.closeTime());
    // Bars kept from before the market last opened are the last of their session, not a past
    // to catch up on; a market closed now counts from when it opens.
    const auto startedAt = std::chrono::steady_clock::now();
    const std::int64_t priceTime = wholeSeconds(service->m_source->priceNow());
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const MarketState hours = service->m_hours->at(i, priceTime);
        service->m_wasOpen[i] = hours.open;
        std::optional<std::int64_t> keptClose;
        for (const BarEvent& e : keptBars)
            if (e.instrument == i) keptClose = e.bar.closeTime();
        if (hours.open && keptClose && hours.since && *keptClose <= *hours.since)
            service->m_staleness.opened(i, startedAt);
    }
    // The warm-up's bars are a past no board saw as it happened: they feed the indicators, and
    // the record counts from the first bar after them.
    service->m_desk.setWarmingUp(true);
    service->take(warmUp, {}, std::chrono::steady_clock::now());
    service->m_desk.setWarmingUp(false);
    // The simulated market's new day gave signals the record does not take (it tells that
    // past already): none of them may show.
    if (service->m_source->makesItsOwnBars() && restored) service->m_desk.awaitNewBars();
    if (store) store->batchEnds();
    service->publish(std::chrono::steady_clock::now());

    service->m_server =
        HttpServer::start(config.server, service->m_publisher, std::move(socket), error);
    if (!service->m_server) return nullptr;

    service->m_builder = std::thread([s = service.get()] { s->build(); });
    service->m_follower = std::thread([s = service.get()] { s->follow(); });
    return service;
}

Service::~Service() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_source->stop();
    if (m_follower.joinable()) m_follower.join();
    if (m_builder.joinable()) m_builder.join();
    m_server.reset();
    // Ticks the builder had not looked at yet may have told the kind: a stop right after a
    // feed's first ticks keeps it too.
    if (!m_desk.recordKind() && m_source->recordKindNow()) {
        if (m_store) m_store->batchBegins();
        learnRecordKind();
        if (m_store) m_store->batchEnds();
    }
}

Coverage Service::served(std::array<bool, kInstrumentCount>& notOffered) const {
    Coverage served = m_covered;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        notOffered[i] = m_covered[i] && !m_source->offers(i);
        served[i] = served[i] && !notOffered[i];
    }
    return served;
}

ServiceStatus Service::status() const {
    std::array<bool, kInstrumentCount> notOffered;
    const Coverage coverage = served(notOffered);
    std::lock_guard lock(m_statusMutex);
    ServiceStatus copy = m_status;
    copy.staleness.cover(coverage);
    copy.notOffered = notOffered;
    return copy;
}

StaleView Service::staleAt(SteadyTime now) {
    m_staleness.priced(m_source->priced(), now);
    std::array<bool, kInstrumentCount> notOffered;
    const Coverage serving = served(notOffered);
    const double priceNow = m_source->priceNow();
    const std::int64_t priceTime = wholeSeconds(priceNow);
    // Only open time counts towards staleness: an opening is news, as a bar is.
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const bool open = m_hours->isOpen(i, priceTime);
        if (open && !m_wasOpen[i]) m_staleness.opened(i, now);
        m_wasOpen[i] = open;
    }
    m_staleness.cover(serving);
    shareStaleness();
    StaleView view;
    if (canGoStale()) {
        view = m_staleness.at(now, nowSeconds(), priceNow);
    } else {
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            view.uncovered[i] = !serving[i];
    }
    view.notOffered = notOffered;
    applyHours(view, *m_hours, priceTime);
    return view;
}

std::vector<std::pair<std::size_t, std::int64_t>> Service::closesDue(const StaleView& view) {
    std::vector<std::pair<std::size_t, std::int64_t>> due;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!view.closed[i]) continue;
        const auto closedAt = m_hours->at(i, view.hoursAt).since;
        if (closedAt && view.hoursAt >= *closedAt + kCloseSettleAfterSeconds &&
            m_closeSettled[i] != closedAt)
            due.emplace_back(i, *closedAt);
    }
    return due;
}

void Service::follow() {
    std::vector<BarEvent> bars;
    std::vector<Tick> ticks;
    while (true) {
        bars.clear();
        ticks.clear();
        if (!m_source->nextWithTicks(bars, ticks)) break;
        if (bars.empty() && ticks.empty()) continue;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] {
                return m_stopping || m_pending.size() + m_pendingTicks.size() < kMaxPendingPrices;
            });
            if (m_stopping) return;
            m_pending.insert(m_pending.end(), bars.begin(), bars.end());
            m_pendingTicks.insert(m_pendingTicks.end(), ticks.begin(), ticks.end());
        }
        m_wake.notify_all();
    }
    {
        std::lock_guard lock(m_mutex);
        m_sourceEnded = true;
    }
    m_wake.notify_all();
}

void Service::build() {
    std::vector<BarEvent> bars;
    std::vector<Tick> ticks;
    bool endReported = false;
    while (true) {
        bool ended = false;
        {
            std::unique_lock lock(m_mutex);
            const auto now = std::chrono::steady_clock::now();
            auto wake = now + m_recordInterval;
            if (canGoStale())
                if (const auto next = m_staleness.nextChange(now)) wake = std::min(wake, *next);
            m_wake.wait_until(lock, wake, [&] {
                return m_stopping || !m_pending.empty() || !m_pendingTicks.empty() ||
                       (m_sourceEnded && !endReported);
            });
            if (m_stopping) return;
            bars.swap(m_pending);
            ticks.swap(m_pendingTicks);
            ended = m_sourceEnded;
        }
        // The source's thread may be waiting for room.
        m_wake.notify_all();

        const auto now = std::chrono::steady_clock::now();
        if (!bars.empty() || !ticks.empty()) {
            // What the bars give is kept in one transaction, before it is served: a crash
            // keeps a bar with all it settled and gave, or none of it.
            if (m_store) m_store->batchBegins();
            take(bars, ticks, now);
            if (m_store) m_store->batchEnds();
            publish(now);
            bars.clear();
            ticks.clear();
        } else {
            // Ticks waiting for their instrument's level close no bar, but tell the kind.
            bool changed = false;
            if (!m_desk.recordKind() && m_source->recordKindNow()) {
                if (m_store) m_store->batchBegins();
                changed = learnRecordKind();
                if (m_store) m_store->batchEnds();
            }
            const StaleView view = staleAt(now);
            changed = changed || view.stale != m_shownStale || view.closed != m_shownClosed ||
                      !closesDue(view).empty();
            if (canGoStale())
                for (std::size_t i = 0; i < kInstrumentCount && !changed; ++i)
                    changed = view.stale[i] && !view.catchingUp[i] &&
                              m_desk.log().hasOpenTradeExpiredBy(i, view.reachedBy[i]);
            // The page and its data give each instrument's bar age: built anew at every look,
            // they are never more than a second of the source's clock behind it (or
            // kFastestRecordRebuild, for a fast replay).
            if (changed) {
                publish(now);
            } else if (const auto current = m_publisher.current()) {
                const std::int64_t seconds = nowSeconds();
                m_publisher.publish(withRecord(
                    *current, recordBodies(m_desk.recordView(seconds, view), m_recordTerms),
                    seconds));
            }
        }
        if (ended && !endReported) {
            endReported = true;
            logWarning(std::string(m_source->name()) +
                       " source has ended; serving its last message" +
                       (canGoStale() ? " until its instruments are stale" : ""));
        }
        {
            std::lock_guard lock(m_statusMutex);
            m_status.lastBeat = std::chrono::steady_clock::now();
        }
        if (m_beat) m_beat();
    }
}

void Service::take(const std::vector<BarEvent>& bars, const std::vector<Tick>& ticks,
                   SteadyTime now) {
    // Only a bar newer than the kept ones is news: one the record holds already is passed
    // over, and its instrument stays stale while the source catches up.
    std::vector<BarEvent> covered, fresh;
    for (const BarEvent& e : bars)
        if (m_covered[e.instrument]) {
            covered.push_back(e);
            if (m_desk.isNew(e)) fresh.push_back(e);
        }
    // An instrument the source does not cover is not served: its prices give nothing.
    std::vector<Tick> coveredTicks;
    for (const Tick& t : ticks)
        if (m_covered[t.instrument]) coveredTicks.push_back(t);
    m_desk.onPrices(covered, coveredTicks);
    learnRecordKind();
    for (const BarEvent& e : fresh)
        m_staleness.barBuilt(e.instrument, e.bar.closeTime(), now);
    shareStaleness();
}

void Service::shareStaleness() {
    std::lock_guard lock(m_statusMutex);
    m_status.staleness = m_staleness;
}

bool Service::learnRecordKind() {
    // A tick feed's first ticks tell whether its prices are live: the record says so from then
    // on, and the history keeps it.
    if (m_desk.recordKind()) return false;
    const auto kind = m_source->recordKindNow();
    if (!kind) return false;
    m_desk.setRecordKind(*kind);
    if (m_store) m_store->recordKindKnown(*kind);
    return true;
}

void Service::publish(SteadyTime now) {
    const StaleView view = staleAt(now);
    if (canGoStale()) {
        // A trade whose expiry bar will not come: its instrument has stopped, and by now its
        // bars would have passed the expiry.
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            if (view.stale[i] && !view.catchingUp[i])
                m_desk.log().unsettleExpired(i, view.reachedBy[i]);
    }
    // A closed market settles what expired by its close; what expires later has no price.
    for (const auto& [instrument, closedAt] : closesDue(view)) {
        m_desk.log().marketClosed(instrument, closedAt);
        m_closeSettled[instrument] = closedAt;
    }
    const std::int64_t seconds = nowSeconds();
    m_publisher.publish(m_desk.publish(
        seconds, view, recordBodies(m_desk.recordView(seconds, view), m_recordTerms)));
    {
        std::lock_guard lock(m_statusMutex);
        m_status.messageBuilt = std::chrono::steady_clock::now();
    }
    if (view.dead != m_shownDead) {
        if (view.dead && view.onlyAwaitingPrice())
            logInfo("no price yet from the source: the message path answers 503 until the first");
        else if (!view.dead && m_shownAwaiting)
            logInfo("first prices: serving the message");
        else if (view.dead && view.onlyCatchingUp())
            logWarning("every instrument is catching up on bars the history keeps: the message "
                       "path answers 503 until a newer bar comes");
        else if (view.dead)
            logError(
                "no new bar of any instrument for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(m_staleness.after()).count()) +
                " s: the feed is dead, the message path answers 503");
        else
            logInfo("new bars again: serving the message");
    }
    if (view.allClosed() != m_shownAllClosed) {
        if (view.allClosed()) {
            std::optional<std::int64_t> first;
            for (const auto& opens : view.opens)
                if (opens && (!first || *opens < *first)) first = opens;
            logInfo(
                "every market is closed until " +
                (first ? formatUpcoming(*first, view.hoursAt) : std::string(kOpensPastHorizon)) +
                ": serving the closed notice");
        } else {
            logInfo("a market is open again");
        }
    }
    m_shownStale = view.stale;
    m_shownClosed = view.closed;
    m_shownDead = view.dead;
    m_shownAwaiting = view.dead && view.onlyAwaitingPrice();
    m_shownAllClosed = view.allClosed();
}

} // namespace zentravo::service
