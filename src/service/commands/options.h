#pragma once
// The command line of zentravo-service: which command to run and with which settings. Every
// option is one row of a table (its name, the value it takes, how that value is read and the
// range it must lie in, where the option applies, its help line), and the error messages and
// the help text are made from those rows. Parsing only checks and converts, straight into the
// settings of each part, which main hands on as they stand; nothing is started here.

#include "commands/backtest.h"
#include "commands/history.h"
#include "commands/serve.h"

#include <span>
#include <string>
#include <string_view>

namespace zentravo::service {

enum class Command { Serve, Backtest, History };

// The settings of each command's parts as the command line gives them; the options that
// serve and backtest share are set in both.
struct Options {
    Command command = Command::Serve;
    ServeConfig serve;
    BacktestConfig backtest;
    HistoryConfig history;
};

struct OptionsResult {
    enum class Status { Run, Help, Version, Error };
    Status status = Status::Run;
    Options options;
    std::string error; // one line, for Status::Error
};

// `args` without the program name.
OptionsResult parseOptions(std::span<const std::string_view> args);

std::string usageText();

} // namespace zentravo::service
