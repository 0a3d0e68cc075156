/*
 * Carries prices from a source to published messages. start() feeds the source's past bars to the
 * desk, publishes once, and only then starts the server and the threads. After that follow() hands
 * new bars to the desk, while watch() sleeps until staleness may have changed something, and both
 * publish through publishLocked(). The two threads share the desk, the staleness and the last
 * shown state under m_mutex; m_wake tells the watch of a moved deadline or of the stop.
 */
#include "commands/service.h"

#include "commands/program.h"
#include "http/record_page.h"
#include "record/record_json.h"
#include "sources/source_config.h"
#include "text/utc_time.h"

#include <chrono>

namespace zentravo::service {
namespace {

// How often the watch looks at the instruments besides when one is due to turn stale: for
// open trades of stale instruments whose expiry time has come.
constexpr std::chrono::seconds kStaleCheckInterval{1};

} // namespace

// m_source is declared before m_desk, so it is already set when the desk's arguments ask it for
// its name and its grain. Reordering those members would break this, and `source` must not be
// null.
Service::Service(const ServiceConfig& config, std::unique_ptr<PriceSource> source,
                 TradeStore* store)
    : m_source(std::move(source)),
      m_desk(std::string(m_source->name()), config.expiryMinutes, store,
             EntryRule{config.entryDelaySeconds,
                       m_source->givesTicks() ? PriceGrain::Ticks : PriceGrain::Bars}) {
    // Captured by value below, because the desk keeps the builder while `config` is only a
    // reference.
    const RecordTerms terms{config.payout, m_source->name() == sourceName(SourceKind::Simulated)};
    m_desk.buildRecordWith([terms](const RecordView& view) {
        return RecordBodies{recordPage(view, terms), recordJson(view, terms)};
    });
    // Whether this is set decides later if a watch thread starts and if publishLocked() looks at
    // staleness at all.
    if (!m_source->makesItsOwnBars())
        m_staleness.emplace(config.staleAfter, std::chrono::steady_clock::now());
}

std::unique_ptr<Service> Service::start(const ServiceConfig& config,
                                        std::unique_ptr<PriceSource> source, std::string& error,
                                        TradeStore* store, std::vector<Trade> kept) {
    // Taken before the source or the store is used, so a port that cannot be had leaves the
    // history as it was.
    ListenSocket socket = ListenSocket::open(config.server.host, config.server.port, error);
    if (!socket) return nullptr;
    return start(config, std::move(source), std::move(socket), error, store, std::move(kept));
}

std::unique_ptr<Service> Service::start(const ServiceConfig& config,
                                        std::unique_ptr<PriceSource> source, ListenSocket socket,
                                        std::string& error, TradeStore* store,
                                        std::vector<Trade> kept) {
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<Service> service(new Service(config, std::move(source), store));
    const std::vector<BarEvent> warmUp = service->m_source->warmUp();
    TradeLog& log = service->m_desk.log();
    // The batch spans both the restoring of kept trades and the replay of the warm-up bars.
    if (store) store->batchBegins();
    if (!kept.empty()) {
        log.restore(std::move(kept));
        // A source that makes its own bars takes a new path at every start: its prices cannot
        // settle the trades of an earlier one, and its warm-up day makes up anew a past the
        // kept trades already tell.
        if (service->m_source->makesItsOwnBars()) {
            log.unsettleOpen();
            if (!warmUp.empty()) log.coverUntil(warmUp.back().bar.closeTime());
        }
    }
    // One arrival time serves the whole warm-up, since these bars all come at once, whatever their
    // close times.
    const auto warmedAt = std::chrono::steady_clock::now();
    for (const BarEvent& e : warmUp) {
        service->m_desk.onBar(e);
        if (service->m_staleness)
            service->m_staleness->barBuilt(e.instrument, e.bar.closeTime(), warmedAt);
    }
    if (store) store->batchEnds();
    {
        // No other thread runs yet; the lock keeps publishLocked()'s precondition. Publishing here
        // means the server has a message from its first request on.
        std::lock_guard lock(service->m_mutex);
        service->publishLocked();
    }

    service->m_server =
        HttpServer::start(config.server, service->m_publisher, std::move(socket), error);
    // Returning destroys the service with no thread started, which is why the destructor checks
    // joinable().
    if (!service->m_server) return nullptr;

    // The threads hold a plain pointer to the service. It stays valid because the object does not
    // move when the unique_ptr does, and the destructor joins both threads before any member goes.
    service->m_follower = std::thread([s = service.get()] { s->follow(); });
    if (service->m_staleness) service->m_watcher = std::thread([s = service.get()] { s->watch(); });
    return service;
}

Service::~Service() {
    {
        // Set under the mutex, so the watch cannot test the flag, miss the notification and then
        // go to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Must come before the join: the follower leaves its loop only when nextWithTicks() returns
    // false.
    m_source->stop();
    if (m_follower.joinable()) m_follower.join();
    if (m_watcher.joinable()) m_watcher.join();
    m_server.reset();
}

void Service::follow() {
    std::vector<BarEvent> bars;
    std::vector<Tick> ticks;
    while (true) {
        bars.clear();
        ticks.clear();
        // Called without the mutex, so the watch can still publish while the source has nothing
        // new.
        if (!m_source->nextWithTicks(bars, ticks)) break;
        if (bars.empty()) continue;
        {
            // The desk, the staleness and the message change under one lock, so the watch sees all
            // of a round or none of it.
            std::lock_guard lock(m_mutex);
            const auto now = std::chrono::steady_clock::now();
            m_desk.onPrices(bars, ticks);
            if (m_staleness)
                for (const BarEvent& e : bars)
                    m_staleness->barBuilt(e.instrument, e.bar.closeTime(), now);
            publishLocked();
        }
        // The watch's next deadline has moved.
        m_wake.notify_all();
    }
    std::lock_guard lock(m_mutex);
    // Tells a source that ended by itself from one the destructor stopped; only the first is
    // reported.
    if (!m_stopping)
        reportLine(std::string(m_source->name()) + " source has ended; serving its last message" +
                   (m_staleness ? " until its instruments are stale" : ""));
}

void Service::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        const StaleView view = m_staleness->at(now, nowSeconds());
        bool changed = view.stale != m_shownStale;
        // Even with the same instruments stale, a trade may have reached its expiry since the last
        // pass, and publishLocked() then has to settle it.
        for (std::size_t i = 0; i < kInstrumentCount && !changed; ++i)
            changed = view.stale[i] && m_desk.log().hasOpenTradeExpiredBy(i, view.reachedBy[i]);
        if (changed) publishLocked();
        // With the next change 300 ms away the wait is 300 ms; with it 40 s away, or none, it is 1
        // s. An early wake does no harm, as each pass works everything out again.
        auto wake = now + kStaleCheckInterval;
        if (const auto next = m_staleness->nextChange(now)) wake = std::min(wake, *next);
        m_wake.wait_until(lock, wake);
    }
}

void Service::publishLocked() {
    StaleView view;
    if (m_staleness) {
        view = m_staleness->at(std::chrono::steady_clock::now(), nowSeconds());
        // A trade whose expiry bar will not come: its instrument has stopped, and by now its
        // bars would have passed the expiry.
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            if (view.stale[i]) m_desk.log().unsettleExpired(i, view.reachedBy[i]);
    }
    m_publisher.publish(m_desk.publish(nowSeconds(), view));
    // Reported only when the state flips, so a long silence gives one line and not one for each
    // publication.
    if (view.dead != m_shownDead)
        reportLine(view.dead ? "no new bar of any instrument for " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                      m_staleness->after())
                                                      .count()) +
                                   " s: the feed is dead, the message path answers 503"
                             : "new bars again: serving the message");
    // watch() compares against this; were it not kept, a stale instrument would make every pass
    // publish again.
    m_shownStale = view.stale;
    m_shownDead = view.dead;
}

} // namespace zentravo::service
