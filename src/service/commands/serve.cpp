#include "commands/serve.h"

#include "commands/program.h"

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
    reportLine(message);
    return status;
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

    std::string error;
    auto source = makeSource(config.source, &reportLine, error);
    if (!source) return fail(kExitBadInput, error);
    // Listening comes first: a start that cannot serve must leave the history as it was.
    const ServerConfig& server = config.service.server;
    ListenSocket socket = ListenSocket::open(server.host, server.port, error);
    if (!socket) return fail(kExitCannotServe, error);
    // Declared before the service, so it outlives the desk that writes to it.
    const auto history =
        History::open(config.historyFile, History::Access::Write, &reportLine, error);
    if (!history) return fail(kExitBadInput, error);
    const std::size_t kept = history->kept().size();
    if (history->writing())
        reportLine("history " + config.historyFile + ": " + std::to_string(kept) +
                   (kept == 1 ? " signal" : " signals") + " kept");
    auto service = Service::start(config.service, std::move(source), std::move(socket), error,
                                  history.get(), history->takeKept());
    if (!service) return fail(kExitCannotServe, error);
    reportLine("serving http://" + server.host + ":" + std::to_string(service->port()) +
               server.path + " (" + std::string(sourceName(config.source.kind)) +
               " source, expiry " + std::to_string(config.service.expiryMinutes) + " min, entry " +
               std::to_string(config.service.entryDelaySeconds) + " s after signal, " +
               std::to_string(server.threads) + " threads)");

    int received = 0;
    sigwait(&stopSignals, &received);
    reportLine("stopping on signal " + std::to_string(received));
    service.reset();
    return kExitSuccess;
}

} // namespace zentravo::service
