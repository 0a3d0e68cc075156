#pragma once
// Which price source a run reads, and making it: the simulated market (the default), a replay
// of bar files, tick lines on standard input, or a FIX market-data session.

#include "market/source_kind.h"
#include "sources/fix_status.h"
#include "sources/price_source.h"
#include "sources/simulated_market.h"
#include "sources/tick_source.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// As the command line and the message header name it.
inline std::string_view sourceName(SourceKind source) {
    return sourceKind(source).name;
}

struct SourceConfig {
    SourceKind kind = SourceKind::Simulated;
    std::vector<std::string> data; // replay: the bar files
    double speed = 1.0;            // replay: 1 = real time
    // The simulated market's; none: a new one at every start.
    std::optional<std::uint64_t> seed;
    std::string fixSettings; // fix: the session settings file
    // fix: the instruments to ask the venue for (those the service covers), and how long one
    // may go without a quote before it is asked for again (the service's --stale-after).
    Coverage covered = allInstruments();
    std::chrono::milliseconds askAgainAfter{0};
    // The trading hours its prices keep; none: around the clock.
    std::shared_ptr<const TradingCalendar> calendar;
};

// A seed for a simulated market that nobody asked to repeat: from the system's entropy.
std::uint64_t drawSeed();

// The source `config` names (a simulated market without a seed on a drawn one). A replay
// reads and checks its files here; on a bad file this
// returns null with "file:line: reason" in `error`. A tick stream's reports (skipped lines,
// the end of its input) go to `report`, those of skipped lines to `rejected` when given; a FIX
// session's state to `fixStatus` when given.
std::unique_ptr<PriceSource> makeSource(const SourceConfig& config,
                                        std::function<void(const std::string&)> report,
                                        std::string& error, TickSource::Rejected rejected = {},
                                        FixStatus* fixStatus = nullptr);

} // namespace zentravo::service
