// zentravo-service: works out trading signals from a price source and serves them to
// boards over HTTP, backtests the signal rules, or shows the signals it has kept. The
// command line is read into the settings of each part, handed on as they are; nothing below
// sees it.
#include "commands/backtest.h"
#include "commands/history.h"
#include "commands/options.h"
#include "commands/program.h"
#include "commands/serve.h"
#include "commands/version.h"
#include "text/log.h"

#include <cstdio>
#include <string_view>
#include <vector>

using namespace zentravo::service;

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
    if (options.command == Command::Serve) return runServe(options.serve);
    std::string out, err;
    const int status = options.command == Command::Backtest
                           ? runBacktest(options.backtest, out, err)
                           : runHistory(options.history, out, err);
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
