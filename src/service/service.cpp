/*
 * Builds the price source the options choose and runs the service on it. A start feeds the
 * source's warm-up bars through the desk, publishes a first message and only then starts the HTTP
 * server and the follower thread. From there that thread alone drives the desk, publishing once
 * per batch of bars until the source ends or the destructor stops it.
 */
#include "service.h"

#include "bar_file.h"
#include "replay_source.h"
#include "simulated_source.h"
#include "tick_source.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace zentravo::service {
namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void reportLine(const std::string& line) {
    std::fprintf(stderr, "zentravo-service: %s\n", line.c_str());
}

} // namespace

// Returns null with `error` set when the replay data fails to load or the kind is unknown.
std::unique_ptr<PriceSource> makeSource(const Options& options, std::string& error) {
    switch (options.source) {
    case SourceKind::Simulated:
        return std::make_unique<SimulatedSource>(options.seed);
    case SourceKind::Replay: {
        ReplayData data = loadReplay(options.data);
        if (!data.ok()) {
            error = data.error;
            return nullptr;
        }
        return std::make_unique<ReplaySource>(std::move(data), options.speed);
    }
    case SourceKind::Stdin:
        return std::make_unique<TickSource>(STDIN_FILENO, "stdin", &reportLine);
    }
    error = "unknown source";
    return nullptr;
}

// The desk takes its name from m_source, not from the moved-from parameter, so m_source must be
// non-null and declared before m_desk.
Service::Service(const Options& options, std::unique_ptr<PriceSource> source, TradeStore* store)
    : m_source(std::move(source)),
      m_desk(std::string(m_source->name()), options.expiryMinutes, store) {}

std::unique_ptr<Service> Service::start(const Options& options, std::unique_ptr<PriceSource> source,
                                        std::string& error, TradeStore* store,
                                        std::vector<Trade> kept) {
    // Opened first, so a failure returns before the store or the warm-up is touched.
    ListenSocket socket = ListenSocket::open(options.listenHost, options.listenPort, error);
    if (!socket) return nullptr;
    return start(options, std::move(source), std::move(socket), error, store, std::move(kept));
}

std::unique_ptr<Service> Service::start(const Options& options, std::unique_ptr<PriceSource> source,
                                        ListenSocket socket, std::string& error, TradeStore* store,
                                        std::vector<Trade> kept) {
    std::unique_ptr<Service> service(new Service(options, std::move(source), store));
    const std::vector<BarEvent> warmUp = service->m_source->warmUp();
    TradeLog& log = service->m_desk.log();
    if (store) store->batchBegins();
    if (!kept.empty()) {
        log.restore(std::move(kept));
        // A simulated market takes a new path at every start: its prices cannot settle the
        // trades of an earlier one, and its warm-up day makes up anew a past the kept
        // trades already tell.
        if (options.source == SourceKind::Simulated) {
            // Must follow restore(), which rebuilds the open trades and resets the covered time.
            // If the last warm-up bar closes at 86400, covers() then holds for every instrument up
            // to and including 86400, but not at 86460.
            log.unsettleOpen();
            if (!warmUp.empty()) log.coverUntil(warmUp.back().bar.closeTime());
        }
    }
    for (const BarEvent& e : warmUp)
        service->m_desk.onBar(e);
    if (store) store->batchEnds();
    service->m_publisher.publish(service->m_desk.publish(nowSeconds()));

    ServerConfig config;
    config.path = options.path;
    config.threads = options.threads;
    service->m_server = HttpServer::start(config, service->m_publisher, std::move(socket), error);
    if (!service->m_server) return nullptr;

    // The thread holds a bare pointer; the destructor joins it before any member goes.
    service->m_follower = std::thread([s = service.get()] { s->follow(); });
    return service;
}

Service::~Service() {
    // Set before stop(), so that follow() does not report a requested stop as the source's end.
    m_stopping = true;
    m_source->stop();
    if (m_follower.joinable()) m_follower.join();
    m_server.reset();
}

void Service::follow() {
    std::vector<BarEvent> bars;
    while (true) {
        bars.clear();
        if (!m_source->next(bars)) break;
        // An empty batch is not the end; only a false next() is.
        if (bars.empty()) continue;
        for (const BarEvent& e : bars)
            m_desk.onBar(e);
        m_publisher.publish(m_desk.publish(nowSeconds()));
    }
    if (!m_stopping)
        reportLine(std::string(m_source->name()) + " source has ended; serving its last message");
}

} // namespace zentravo::service
