#include "commands/serve.h"

#include "commands/program.h"

#include <csignal>
#include <cstdio>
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
        std::fprintf(stderr, "zentravo-service: history %s: %zu signal%s kept\n",
                     config.historyFile.c_str(), kept, kept == 1 ? "" : "s");
    auto service = Service::start(config.service, std::move(source), std::move(socket), error,
                                  history.get(), history->takeKept());
    if (!service) return fail(kExitCannotServe, error);
    std::fprintf(stderr,
                 "zentravo-service: serving http://%s:%u%s (%s source, expiry %d min, %u "
                 "threads)\n",
                 server.host.c_str(), service->port(), server.path.c_str(),
                 std::string(sourceName(config.source.kind)).c_str(), config.service.expiryMinutes,
                 server.threads);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "zentravo-service: stopping on signal %d\n", received);
    service.reset();
    return kExitSuccess;
}

} // namespace zentravo::service
