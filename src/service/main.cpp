// zentravo-service: works out trading signals from a price source and serves them to
// boards over HTTP, or backtests the signal rules.
#include "commands/backtest.h"
#include "commands/options.h"
#include "commands/service.h"
#include "record/history.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string_view>
#include <sys/resource.h>
#include <vector>

using namespace zentravo::service;

namespace {

constexpr int kBadUsage = 2;
constexpr int kCannotServe = 1;

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "zentravo-service: %s\n", message.c_str());
    return status;
}

void report(const std::string& line) {
    std::fprintf(stderr, "zentravo-service: %s\n", line.c_str());
}

// One descriptor per connection: let the server use as many as the system allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(const Options& options) {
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
    auto source = makeSource(options, error);
    if (!source) return fail(kBadUsage, error);
    // Listening comes first: a start that cannot serve must leave the history as it was.
    ListenSocket socket = ListenSocket::open(options.listenHost, options.listenPort, error);
    if (!socket) return fail(kCannotServe, error);
    // Declared before the service, so it outlives the desk that writes to it.
    const auto history = History::open(options.historyFile, History::Access::Write, &report, error);
    if (!history) return fail(kBadUsage, error);
    const std::size_t kept = history->kept().size();
    if (history->writing())
        std::fprintf(stderr, "zentravo-service: history %s: %zu signal%s kept\n",
                     options.historyFile.c_str(), kept, kept == 1 ? "" : "s");
    auto service = Service::start(options, std::move(source), std::move(socket), error,
                                  history.get(), history->takeKept());
    if (!service) return fail(kCannotServe, error);
    std::fprintf(stderr,
                 "zentravo-service: serving http://%s:%u%s (%s source, expiry %d min, %u "
                 "threads)\n",
                 options.listenHost.c_str(), service->port(), options.path.c_str(),
                 std::string(sourceName(options.source)).c_str(), options.expiryMinutes,
                 options.threads);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "zentravo-service: stopping on signal %d\n", received);
    service.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const OptionsResult parsed = parseOptions(args);
    if (parsed.status == OptionsResult::Status::Help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (parsed.status == OptionsResult::Status::Error)
        return fail(kBadUsage, parsed.error + " (see --help)");

    if (parsed.options.command != Command::Serve) {
        std::string out, err;
        const int status = parsed.options.command == Command::Backtest
                               ? runBacktest(parsed.options, out, err)
                               : runHistory(parsed.options, out, err);
        if (!err.empty()) return fail(status, err);
        std::fputs(out.c_str(), stdout);
        return status;
    }
    return serve(parsed.options);
}
