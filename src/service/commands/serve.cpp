#include "commands/serve.h"

#include "commands/program.h"
#include "commands/systemd_notify.h"
#include "commands/version.h"
#include "http/admin_server.h"
#include "market/calendar_file.h"
#include "market/source_kind.h"
#include "record/history_lock.h"
#include "serving/operations.h"
#include "text/log.h"
#include "text/numbers.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zentravo::service {
namespace {

// One descriptor per connection: let the server use as many as the system allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int fail(int status, const std::string& message) {
    logError(message);
    return status;
}

} // namespace

std::string serviceUrl(const std::string& host, std::uint16_t port, const std::string& path) {
    // An IPv6 address takes brackets in a URL, or its colons would run into the port's.
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + path;
}

TradeTerms servingTerms(const ServiceConfig& config) {
    return {static_cast<std::int64_t>(config.expiryMinutes) * kBarSeconds, config.entryDelaySeconds,
            config.payout, kBarSeconds};
}

std::string servingLine(const ServeConfig& config, std::uint16_t port,
                        std::optional<RecordKind> kind) {
    const SourceConfig& source = config.source;
    std::string what = std::string(sourceName(source.kind)) + " source";
    if (source.kind == SourceKind::Simulated) {
        what = std::string(kSimulatedLabel) + ": " + what;
        if (source.seed) what += ", seed " + std::to_string(*source.seed);
    }
    if (kind == RecordKind::Recorded) what = std::string(kRecordedMarker) + ", not live: " + what;
    return "serving " + serviceUrl(config.service.server.host, port, config.service.server.path) +
           " (" + what + ", expiry " + std::to_string(config.service.expiryMinutes) +
           " min, entry " + std::to_string(config.service.entryDelaySeconds) + " s after signal, " +
           counted(config.service.server.threads, "thread", "threads") + ")";
}

int runServe(const ServeConfig& given) {
    ServeConfig config = given;
    // Without --seed each start takes a new path, shown on the start-up line so that a run
    // can be repeated: a fixed seed would give every start the same prices again.
    if (config.source.kind == SourceKind::Simulated && !config.source.seed)
        config.source.seed = drawSeed();

    // Every thread started from here on inherits the blocked signals, so they stay pending
    // for sigwait below instead of landing in a server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    raiseDescriptorLimit();
    // A file size limit then fails a history write, which is reported, instead of killing
    // the service.
    std::signal(SIGXFSZ, SIG_IGN);

    // What the service covers, and when it takes an instrument for stale, the FIX source needs
    // too: it asks the venue for the covered instruments, and again for a quiet one.
    config.source.covered = config.service.covered;
    config.source.askAgainAfter = config.service.staleAfter;

    // Declared before everything that counts into them.
    EventCounts counts;
    FixStatus fixStatus;
    std::string error;
    std::optional<TradingCalendar> calendar = config.calendarFile.empty()
                                                  ? TradingCalendar::standard(error)
                                                  : readCalendarFile(config.calendarFile, error);
    if (!calendar) return fail(kExitBadInput, error);
    config.source.calendar = config.service.calendar =
        std::make_shared<const TradingCalendar>(std::move(*calendar));
    auto source = makeSource(
        config.source, [](const std::string& line) { logInfo(line); }, error,
        [&counts](TickRejection reason, const std::string& report) {
            counts.tickRejected(reason);
            // Quotes outside the hours are a feed's habit (a stock's extended hours), no fault.
            if (reason == TickRejection::Closed)
                serviceLog().fault("ticks outside trading hours", LogLevel::Info, report);
            else
                serviceLog().fault("skipped tick lines", LogLevel::Warn, report);
        },
        &fixStatus);
    if (!source) return fail(kExitBadInput, error);
    // A source whose prices keep narrower hours (a FIX session's) makes the service keep them.
    if (const auto narrowed = source->narrowedHours()) config.service.calendar = narrowed;
    // Listening comes first: a start that cannot serve must leave the history as it was.
    const ServerConfig& server = config.service.server;
    ListenSocket socket = ListenSocket::open(server.host, server.port, error);
    if (!socket) return fail(kExitCannotServe, error);
    ListenSocket adminSocket;
    if (config.admin) {
        adminSocket = ListenSocket::open(config.admin->host, config.admin->port, error);
        if (!adminSocket) return fail(kExitCannotServe, "admin listener: " + error);
    }
    // One service writes a history: a second one on the file changes nothing. Declared before
    // the history, which it must outlive.
    HistoryLock lock;
    if (HistoryLock::take(config.historyFile, HistoryLock::Mode::Write, lock) ==
        HistoryLock::Result::InUse) {
        auto writer = historyWriter(config.historyFile);
        if (!writer) writer = journalUser(config.historyFile);
        return fail(kExitCannotServe,
                    "history " + config.historyFile + ": in use by another zentravo-service" +
                        (writer ? " (pid " + std::to_string(*writer) + ")" : std::string()) +
                        ", which writes it; one service writes a history: stop that one, or "
                        "give this one another file (--history); the file is left as it is");
    }
    // Declared before the service, so it outlives the desk that writes to it.
    const RecordKind recordKind = source->recordKind();
    const auto history = History::open(
        config.historyFile, History::Access::Write,
        [&counts](const std::string& line) {
            counts.historyWriteFailed();
            logError(line);
        },
        error, kHistoryCheckLimit, recordKind, servingTerms(config.service));
    if (!history) return fail(kExitBadInput, error);
    // Replaced under the running service, the file is no longer its record: it stops, and a
    // service started on what the path names now takes it up.
    std::atomic<bool> fileLost{false};
    history->whenItsFileIsLost([&fileLost] {
        fileLost = true;
        ::kill(::getpid(), SIGTERM);
    });
    if (history->writing())
        logInfo("history " + config.historyFile + ": " +
                counted(history->kept().size(), "signal", "signals") + " and " +
                counted(history->keptBars().size(), "bar", "bars") + " kept");

    // The admin listener answers from the start: "not ready" while the source warms up.
    const BuildInfo build{programVersion(), programCommit(), sourceName(config.source.kind)};
    std::atomic<const Service*> serving{nullptr};
    std::unique_ptr<AdminServer> admin;
    if (adminSocket) {
        admin = AdminServer::start(
            std::move(adminSocket),
            [&] {
                return takeSnapshot(build, serving.load(), counts, history.get(),
                                    config.source.kind == SourceKind::Fix ? &fixStatus : nullptr);
            },
            error);
        if (!admin) return fail(kExitCannotServe, error);
        logInfo("admin listener on " + serviceUrl(config.admin->host, admin->port(), "") +
                " (/metrics, /health)");
    }

    SystemdNotifier systemd;
    ServiceConfig serviceConfig = config.service;
    // A tick feed's kind is the history's, or what its first tick tells.
    serviceConfig.recordKind =
        source->givesTicks() ? history->recordKind() : history->recordKind().value_or(recordKind);
    serviceConfig.termsKept = history->terms().has_value();
    serviceConfig.otherTimings = history->otherTimings();
    serviceConfig.kindGuessed = history->kindGuessed();
    std::atomic<std::uint16_t> servingPort{0};
    bool recordedSaid = serviceConfig.recordKind == RecordKind::Recorded;
    // The builder's beat feeds the watchdog, writes the counts of repeated faults, and looks
    // whether the history's path still names its file; a tick feed found to be recorded says
    // so in the unit's status too.
    History* const written = history.get();
    serviceConfig.beat = [&systemd, written, &recordedSaid, &servingPort, &config] {
        systemd.beat();
        serviceLog().summarise();
        written->holdsItsFile();
        if (!recordedSaid && servingPort != 0 && written->recordKind() == RecordKind::Recorded) {
            recordedSaid = true;
            systemd.status(servingLine(config, servingPort, RecordKind::Recorded));
        }
    };
    if (const auto ping = systemd.pingInterval())
        serviceConfig.beatInterval =
            std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*ping / 2),
                       kShortestBeatInterval, serviceConfig.beatInterval);
    CountingStore store(history.get(), counts);
    auto service = Service::start(serviceConfig, std::move(source), std::move(socket), error,
                                  &store, history->takeKept(), history->takeKeptBars());
    if (!service) return fail(kExitCannotServe, error);
    serving.store(service.get());
    logInfo(servingLine(config, service->port(), serviceConfig.recordKind));
    systemd.ready("serving " + serviceUrl(server.host, service->port(), server.path) +
                  (serviceConfig.recordKind == RecordKind::Simulated
                       ? " (" + std::string(kSimulatedLabel) + ")"
                   : serviceConfig.recordKind == RecordKind::Recorded
                       ? " (" + std::string(kRecordedMarker) + ", not live)"
                       : std::string()));
    servingPort = service->port();

    int received = 0;
    sigwait(&stopSignals, &received);
    systemd.stopping();
    if (fileLost)
        logError("history " + config.historyFile +
                 ": its path no longer names the file this service wrote (replaced, renamed or "
                 "removed while it ran); stopping, so that no write of this service lands beside "
                 "another file" +
                 (history->savedAs().empty()
                      ? std::string()
                      : "; the record it held is saved as " + history->savedAs()) +
                 ": start the service again to go on with the file the path names now");
    else
        logInfo("stopping on signal " + std::to_string(received));
    // The admin listener first: it reads the service.
    admin.reset();
    service.reset();
    serviceLog().summarise(std::chrono::steady_clock::now(), true);
    return fileLost ? kExitCannotServe : kExitSuccess;
}

} // namespace zentravo::service
