#pragma once
// A serving run of the service: the price source, the desk that turns its bars into
// messages (and the track record page and its JSON with each) on a thread of its own, the watch
// that republishes when instruments go stale or come back, and the HTTP server that sends the
// newest message.

#include "http/http_server.h"
#include "signals/publication.h"
#include "signals/signal_desk.h"
#include "sources/price_source.h"
#include "sources/staleness.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentravo::service {

struct ServiceConfig {
    ServerConfig server;
    int expiryMinutes = kDefaultExpiryMinutes;
    std::int64_t entryDelaySeconds = kDefaultEntryDelaySeconds;
    double payout = kDefaultPayout; // of a won trade, for the record page's break-even rate
    // An instrument without a new bar for this long is stale; a source that makes its own
    // bars never is.
    std::chrono::milliseconds staleAfter = kDefaultStaleAfter;
};

class Service {
public:
    // Warms the desk up on the source's history, publishes the first message, starts the
    // server and then the thread that follows the source (and, for a source that can fall
    // silent, the one that watches for stale instruments). Null, with the reason in `error`,
    // when the server cannot start. `store`, when given, receives every signal and outcome
    // (one call at a time, from those threads) and must outlive the service; the log starts
    // from `kept`, the trades of earlier runs it holds. Call with SIGINT and SIGTERM blocked
    // so that no thread started here takes them.
    static std::unique_ptr<Service> start(const ServiceConfig& config,
                                          std::unique_ptr<PriceSource> source, std::string& error,
                                          TradeStore* store = nullptr,
                                          std::vector<Trade> kept = {});
    // The same on a socket taken earlier (ListenSocket::open on the server's address), so
    // that nothing is changed before it is known that the service can listen.
    static std::unique_ptr<Service> start(const ServiceConfig& config,
                                          std::unique_ptr<PriceSource> source, ListenSocket socket,
                                          std::string& error, TradeStore* store = nullptr,
                                          std::vector<Trade> kept = {});

    // Stops the source, the desk's threads and the server.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    std::uint16_t port() const { return m_server->port(); }
    const Publisher& publisher() const { return m_publisher; }

private:
    Service(const ServiceConfig& config, std::unique_ptr<PriceSource> source, TradeStore* store);
    void follow();
    void watch();
    // Settles what staleness settles and publishes the message; m_mutex held.
    void publishLocked();

    std::unique_ptr<PriceSource> m_source;
    Publisher m_publisher;
    std::unique_ptr<HttpServer> m_server;

    std::mutex m_mutex; // the desk, the staleness and what was last published of them
    std::condition_variable m_wake;
    SignalDesk m_desk;
    std::optional<Staleness> m_staleness; // none for a source that cannot fall silent
    std::array<bool, kInstrumentCount> m_shownStale{};
    bool m_shownDead = false;
    bool m_stopping = false;

    std::thread m_follower;
    std::thread m_watcher;
};

} // namespace zentravo::service
