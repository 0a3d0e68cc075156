#include "commands/serve.h"

#include "commands/operations.h"
#include "commands/program.h"
#include "commands/systemd_notify.h"
#include "commands/version.h"
#include "http/admin_server.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>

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

std::string address(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                               : host + ":" + std::to_string(port);
}

} // namespace

int runServe(const ServeConfig& config) {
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

    // Declared before everything that counts into them.
    EventCounts counts;
    std::string error;
    auto source = makeSource(config.source, &reportLine, error,
                             [&counts](TickRejection reason, const std::string& report) {
                                 counts.tickRejected(reason);
                                 serviceLog().fault("skipped tick lines", LogLevel::Warn, report);
                             });
    if (!source) return fail(kExitBadInput, error);
    // Listening comes first: a start that cannot serve must leave the history as it was.
    const ServerConfig& server = config.service.server;
    ListenSocket socket = ListenSocket::open(server.host, server.port, error);
    if (!socket) return fail(kExitCannotServe, error);
    ListenSocket adminSocket;
    if (config.admin) {
        adminSocket = ListenSocket::open(config.admin->host, config.admin->port, error);
        if (!adminSocket) return fail(kExitCannotServe, "admin listener: " + error);
    }
    // Declared before the service, so it outlives the desk that writes to it.
    const auto history = History::open(
        config.historyFile, History::Access::Write,
        [&counts](const std::string& line) {
            counts.historyWriteFailed();
            logError(line);
        },
        error);
    if (!history) return fail(kExitBadInput, error);
    const std::size_t kept = history->kept().size();
    if (history->writing())
        reportLine("history " + config.historyFile + ": " + std::to_string(kept) +
                   (kept == 1 ? " signal" : " signals") + " kept");

    // The admin listener answers from the start: "not ready" while the source warms up.
    const BuildInfo build{programVersion(), programCommit(), sourceName(config.source.kind)};
    std::atomic<const Service*> serving{nullptr};
    std::unique_ptr<AdminServer> admin;
    if (adminSocket) {
        admin = AdminServer::start(
            std::move(adminSocket),
            [&] { return takeSnapshot(build, serving.load(), counts, history.get()); }, error);
        if (!admin) return fail(kExitCannotServe, error);
        reportLine("admin listener on http://" + address(config.admin->host, admin->port()) +
                   " (/metrics, /health)");
    }

    SystemdNotifier systemd;
    ServiceConfig serviceConfig = config.service;
    // The builder's beat feeds the watchdog, and writes the counts of repeated faults.
    serviceConfig.beat = [&systemd] {
        systemd.beat();
        serviceLog().summarise();
    };
    if (const auto ping = systemd.pingInterval())
        serviceConfig.beatInterval =
            std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*ping / 2),
                       kShortestBeatInterval, serviceConfig.beatInterval);
    CountingStore store(history.get(), counts);
    auto service = Service::start(serviceConfig, std::move(source), std::move(socket), error,
                                  &store, history->takeKept());
    if (!service) return fail(kExitCannotServe, error);
    serving.store(service.get());
    reportLine("serving http://" + server.host + ":" + std::to_string(service->port()) +
               server.path + " (" + std::string(sourceName(config.source.kind)) +
               " source, expiry " + std::to_string(config.service.expiryMinutes) + " min, " +
               std::to_string(server.threads) + " threads)");
    systemd.ready("serving http://" + address(server.host, service->port()) + server.path);

    int received = 0;
    sigwait(&stopSignals, &received);
    systemd.stopping();
    reportLine("stopping on signal " + std::to_string(received));
    // The admin listener first: it reads the service.
    admin.reset();
    service.reset();
    serviceLog().summarise(std::chrono::steady_clock::now(), true);
    return kExitSuccess;
}

} // namespace zentravo::service
