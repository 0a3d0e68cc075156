#pragma once
// The serve command: the price source, the history file and a serving run, until SIGINT or
// SIGTERM.

#include "record/history.h"
#include "serving/service.h"
#include "sources/source_config.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zentravo::service {

// Where the admin listener (/metrics, /health) listens.
struct AdminConfig {
    std::string host = std::string(kDefaultListenHost);
    std::uint16_t port = 0; // 0 picks a free port
};

struct ServeConfig {
    // The trading calendar file that amends the standard hours; empty: the standard ones.
    std::string calendarFile;
    SourceConfig source;
    ServiceConfig service;
    std::string historyFile = std::string(kDefaultHistoryFile);
    std::optional<AdminConfig> admin; // none: no admin listener
};

// "http://[::1]:8715/signals": where a server on `host` and `port` serves `path`.
std::string serviceUrl(const std::string& host, std::uint16_t port, const std::string& path);

// The line that says the service serves, and from what: "serving http://127.0.0.1:8715/signals
// (replay source, expiry 5 min, 2 threads)". On the simulated market it begins with the
// marker and gives the seed; on a record of a recorded tick stream (`kind`) with its marker.
std::string servingLine(const ServeConfig& config, std::uint16_t port,
                        std::optional<RecordKind> kind = std::nullopt);

// The terms a serving run makes its trades under, as its history keeps them.
TradeTerms servingTerms(const ServiceConfig& config);

// Serves until SIGINT or SIGTERM; what it does and why it stops goes to standard error, and
// to systemd when a unit of Type=notify runs it. Returns the exit status. Call before any other
// thread starts: it blocks the stop signals for every thread but waits for them itself.
int runServe(const ServeConfig& config);

} // namespace zentravo::service
