#pragma once
// A serving run of the service: the price source, read on a thread of its own; the
// builder, a thread that turns its bars into messages (and the track record page and its
// JSON with each) and republishes when instruments go stale or come back; and the HTTP
// server that sends the newest message.

#include "http/http_server.h"
#include "market/calendar.h"
#include "serving/staleness.h"
#include "signals/publication.h"
#include "signals/signal_desk.h"
#include "sources/price_source.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentravo::service {

// The builder looks for work at least this often even when no bar comes: for open trades
// of stale instruments whose expiry has come, and to show that it is not wedged.
inline constexpr std::chrono::milliseconds kBuilderBeatInterval{1000};
// The shortest a watchdog may make it: a builder that looks more often would only spin.
inline constexpr std::chrono::milliseconds kShortestBeatInterval{10};
// Between messages the record page and its JSON are built anew each time the ages they give
// move on a second, so at least every beat, and more often for a replay whose clock runs
// fast, but never more often than this (each build takes about a millisecond): at speed 60
// their ages can then be 3 s of the replay's clock behind it.
inline constexpr std::chrono::milliseconds kFastestRecordRebuild{50};
// How long after its market closes, on the prices' clock, an instrument's open trades are
// settled by the close: past the bar that ends at the close and the grace a tick source gives
// a bar for its late ticks.
inline constexpr std::int64_t kCloseSettleAfterSeconds = 15;

struct ServiceConfig {
    ServerConfig server;
    int expiryMinutes = kDefaultExpiryMinutes;
    std::int64_t entryDelaySeconds = kDefaultEntryDelaySeconds;
    double payout = kDefaultPayout; // of a won trade, for the record page's break-even rate
    // An instrument without a new bar for this long is stale; a source that makes its own
    // bars never is.
    std::chrono::milliseconds staleAfter = kDefaultStaleAfter;
    // The kind of record the log goes on from (a history's), which everything that shows the
    // record tells; none: the source's own (a source that gives ticks tells it by them).
    std::optional<RecordKind> recordKind;
    // What the history says of its record besides: its terms are kept with it, the timings of
    // trades made under other terms before it kept them, its kind is only taken from the first
    // start on it.
    bool termsKept = false;
    std::vector<TimingCount> otherTimings{};
    bool kindGuessed = false;
    // The instruments the source covers (with those its own data covers, PriceSource::covers):
    // the others go out with every item 0, and are never stale.
    Coverage covered = allInstruments();
    // The instruments' trading hours: outside them an instrument is closed, not stale, and no
    // signal is given that cannot be traded. None: every instrument trades at all times.
    std::shared_ptr<const TradingCalendar> calendar;
    // Called by the builder each time it has looked for work, at least every
    // `beatInterval`: beats stop when the builder is wedged. A watchdog may ask for a
    // shorter interval.
    std::function<void()> beat;
    std::chrono::milliseconds beatInterval = kBuilderBeatInterval;
};

// A serving run as its operators see it: a copy, taken without waiting for the builder, so
// that a wedged builder shows as one.
struct ServiceStatus {
    ServiceStatus(std::chrono::milliseconds staleAfter, SteadyTime start)
        : staleness(staleAfter, start), messageBuilt(start), lastBeat(start) {}

    // The builder's tracker as it left it last: when each instrument's newest bar was built,
    // whatever the source.
    Staleness staleness;
    bool canGoStale = false; // the source can fall silent (not the simulated market)
    // Covered, but found not offered by the market while running: left out as the uncovered.
    std::array<bool, kInstrumentCount> notOffered{};
    SteadyTime messageBuilt; // the newest message
    SteadyTime lastBeat;     // the builder's latest look for work
    // The service's source, read for its price clock when the copy is looked at: a copy is
    // only looked at while its service runs.
    const PriceSource* source = nullptr;
    std::shared_ptr<const TradingCalendar> calendar; // the hours, on the source's price clock

    // Each instrument at `now`: quiet times for every source; stale and dead only for one
    // that can fall silent; closed by the calendar at the prices' time.
    StaleView at(SteadyTime now) const;
};

class Service {
public:
    // Warms the desk up on the source's history, publishes the first message, starts the
    // server on `socket` (ListenSocket::open on the server's address, taken first so that
    // nothing is changed before it is known that the service can listen) and then the
    // builder and the thread that follows the source. Null, with the reason in `error`,
    // when the server cannot start. `store`, when given, receives every signal, outcome and
    // bar (one call at a time, from those threads, what one batch of bars gives between
    // batchBegins and batchEnds) and must outlive the service; the log starts from `kept`,
    // the trades of earlier runs it holds, and the indicators from `keptBars`, their newest
    // bars (by time), unless the source makes its own bars. Call with SIGINT and SIGTERM
    // blocked so that no thread started here takes them.
    static std::unique_ptr<Service> start(const ServiceConfig& config,
                                          std::unique_ptr<PriceSource> source, ListenSocket socket,
                                          std::string& error, TradeStore* store = nullptr,
                                          std::vector<Trade> kept = {},
                                          std::vector<BarEvent> keptBars = {});

    // Stops the source, the desk's threads and the server.
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    std::uint16_t port() const { return m_server->port(); }
    const Publisher& publisher() const { return m_publisher; }
    const TrafficCounts& traffic() const { return m_server->traffic(); }
    ServiceStatus status() const;

private:
    Service(const ServiceConfig& config, std::unique_ptr<PriceSource> source, TradeStore* store);
    // The source's thread: hands its bars and ticks to the builder.
    void follow();
    // The builder's thread: the only one that touches the desk once serving has started.
    void build();
    // The builder's bars and the ticks that came with them, built at `now`; the caller keeps
    // what they give in one batch.
    void take(const std::vector<BarEvent>& bars, const std::vector<Tick>& ticks, SteadyTime now);
    // Settles what staleness settles and publishes the message.
    void publish(SteadyTime now);
    // Takes the kind of record the source has told since the last look, if it had not before;
    // true when it did now.
    bool learnRecordKind();
    // What it serves now: what it covers less what the market turned out not to offer
    // (those in `notOffered`). A market's refusal is a narrowing of the cover found at run time.
    Coverage served(std::array<bool, kInstrumentCount>& notOffered) const;
    // The staleness and the hours of the instruments served now.
    StaleView staleAt(SteadyTime now);
    // The tracker's news, for status() to read.
    void shareStaleness();
    // A source that makes its own bars never falls silent: its staleness is only quiet times.
    bool canGoStale() const { return !m_source->makesItsOwnBars(); }
    // The closes whose trades are due to be settled: each instrument's close time.
    std::vector<std::pair<std::size_t, std::int64_t>> closesDue(const StaleView& view);

    std::unique_ptr<PriceSource> m_source;
    Publisher m_publisher;
    std::unique_ptr<HttpServer> m_server;
    std::function<void()> m_beat;
    std::chrono::milliseconds m_beatInterval;
    // How often the record bodies are built anew between messages (kFastestRecordRebuild).
    std::chrono::milliseconds m_recordInterval;

    // The builder's own, and start()'s before the builder runs.
    TradeStore* m_store;
    SignalDesk m_desk;
    RecordTerms m_recordTerms;
    // The one tracker of staleness, fed by the builder (and start() before it runs); status()
    // reads the copy shareStaleness() leaves in m_status.
    Staleness m_staleness;
    Coverage m_covered{}; // what the source covers and the service serves
    std::shared_ptr<const TradingCalendar> m_calendar;
    std::optional<HoursCursor> m_hours;
    std::array<bool, kInstrumentCount> m_wasOpen{};
    // The close whose trades were settled last, per instrument.
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_closeSettled{};
    std::array<bool, kInstrumentCount> m_shownStale{};
    std::array<bool, kInstrumentCount> m_shownClosed{};
    bool m_shownDead = false;
    bool m_shownAwaiting = false; // dead only for want of a first price
    bool m_shownAllClosed = false;

    std::mutex m_mutex; // what the source's thread hands the builder, and stopping
    std::condition_variable m_wake;
    std::vector<BarEvent> m_pending;
    std::vector<Tick> m_pendingTicks;
    bool m_sourceEnded = false;
    bool m_stopping = false;

    mutable std::mutex m_statusMutex; // held for copies only, never while building
    ServiceStatus m_status;

    std::thread m_follower;
    std::thread m_builder;
};

} // namespace zentravo::service
