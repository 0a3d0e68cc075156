#pragma once
// The serve command: the price source, the history file and a serving run, until SIGINT or
// SIGTERM.

#include "commands/service.h"
#include "record/history.h"
#include "sources/source_config.h"

#include <string>

namespace zentravo::service {

struct ServeConfig {
    SourceConfig source;
    ServiceConfig service;
    std::string historyFile = std::string(kDefaultHistoryFile);
};

// Serves until SIGINT or SIGTERM; what it does and why it stops goes to standard error.
// Returns the exit status. Call before any other thread starts: it blocks the stop signals
// for every thread but waits for them itself.
int runServe(const ServeConfig& config);

} // namespace zentravo::service
