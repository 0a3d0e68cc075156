// zentravo-service: works out trading signals from a price source and serves them to
// boards over HTTP, backtests the signal rules, or shows the signals it has kept. Here the
// command line becomes one small setting for each part; nothing below sees it.
#include "commands/backtest.h"
#include "commands/history.h"
#include "commands/options.h"
#include "commands/program.h"
#include "commands/serve.h"
#include "commands/version.h"

#include <cstdio>
#include <string_view>
#include <vector>

using namespace zentravo::service;

namespace {

SourceConfig sourceConfig(const Options& o) {
    return {o.source, o.data, o.speed, o.seed, o.fixSettings};
}

ServeConfig serveConfig(const Options& o) {
    ServeConfig c;
    c.source = sourceConfig(o);
    c.service.server.host = o.listenHost;
    c.service.server.port = o.listenPort;
    c.service.server.path = o.path;
    c.service.server.threads = o.threads;
    c.service.expiryMinutes = o.expiryMinutes;
    c.service.entryDelaySeconds = o.entryDelaySeconds;
    c.service.payout = o.payout;
    c.service.staleAfter = o.staleAfter;
    c.historyFile = o.historyFile;
    if (o.metrics) c.admin = AdminConfig{o.metricsHost, o.metricsPort};
    return c;
}

BacktestConfig backtestConfig(const Options& o) {
    return {sourceConfig(o), o.days, o.expiryMinutes, o.payout, o.entryDelaySeconds};
}

HistoryConfig historyConfig(const Options& o) {
    return {o.historyFile, {o.since, o.instrument}, o.summary};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const OptionsResult parsed = parseOptions(args);
    if (parsed.status == OptionsResult::Status::Help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitSuccess;
    }
    if (parsed.status == OptionsResult::Status::Version) {
        std::puts(versionLine().c_str());
        return kExitSuccess;
    }
    if (parsed.status == OptionsResult::Status::Error) {
        logError(parsed.error + " (see --help)");
        return kExitBadInput;
    }

    const Options& options = parsed.options;
    if (options.command == Command::Serve) return runServe(serveConfig(options));
    std::string out, err;
    const int status = options.command == Command::Backtest
                           ? runBacktest(backtestConfig(options), out, err)
                           : runHistory(historyConfig(options), out, err);
    // A failure writes nothing to `out`; a success may say something beside it.
    std::fputs(out.c_str(), stdout);
    if (!err.empty()) {
        if (status == kExitSuccess)
            logInfo(err);
        else
            logError(err);
    }
    return status;
}
