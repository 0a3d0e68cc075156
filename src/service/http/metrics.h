#pragma once
// The service's state as the admin listener's /metrics shows it: the Prometheus text
// exposition format, version 0.0.4. Every name starts with "zentravo_", says its unit and
// ends in "_total" when it counts; docs/OPERATIONS.md says what each one means. Written from
// a snapshot of plain values, without a socket.

#include "http/traffic.h"
#include "market/fix_session.h"
#include "market/markets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravo::service {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label values, indexed like the enums they name (Signal, Outcome, TickRejection).
inline constexpr std::array<std::string_view, 3> kSignalLabels{"none", "call", "put"};
inline constexpr std::array<std::string_view, 5> kOutcomeLabels{"open", "win", "loss", "tie",
                                                                "unsettled"};
inline constexpr std::array<std::string_view, 11> kTickRejectionLabels{
    "unreadable", "too_long",     "ahead_of_clock",   "late",       "bad_price", "jump", "crossed",
    "closed",     "behind_clock", "live_in_recorded", "unconfirmed"};

struct MetricsSnapshot {
    std::string_view version;
    std::string_view commit; // empty when not built from a git checkout
    std::string_view source; // "simulated", "replay", "stdin", "fix"

    // Serving: the first message is built and the server runs. Until then only the lines
    // above and the history's are written.
    bool ready = false;
    double messageAgeSeconds = 0;     // since the newest message was built
    double builderBeatAgeSeconds = 0; // since the builder last looked for work
    // The record is of a recorded tick stream (ticks stamped in the past), not of live prices.
    bool recordedPrices = false;
    std::array<double, kInstrumentCount> barAgeSeconds{}; // of the newest bar, on the price clock
    std::array<bool, kInstrumentCount> stale{};
    // Covered by the source (--instruments); one that is not is never stale.
    std::array<bool, kInstrumentCount> covered = [] {
        std::array<bool, kInstrumentCount> all{};
        all.fill(true);
        return all;
    }();
    // Stale because no bar newer than its kept ones has come since the start.
    std::array<bool, kInstrumentCount> catchingUp{};
    // Stale because a live feed has given no price of it yet, and no bar of it is kept.
    std::array<bool, kInstrumentCount> awaitingPrice{};
    // Inside its trading hours, at the prices' time `hoursAt` (UTC seconds); when a closed one
    // opens (none past the calendar's horizon).
    std::array<bool, kInstrumentCount> open = [] {
        std::array<bool, kInstrumentCount> all{};
        all.fill(true);
        return all;
    }();
    std::array<std::optional<std::int64_t>, kInstrumentCount> opens{};
    std::int64_t hoursAt = 0;
    bool feedDead = false;
    TrafficTotals traffic;

    std::array<std::uint64_t, kSignalLabels.size()> signals{};
    std::array<std::uint64_t, kOutcomeLabels.size()> outcomes{}; // "open" is never counted
    std::array<std::uint64_t, kTickRejectionLabels.size()> rejectedTicks{};
    // Since the newest bar was kept: while bars have stopped, the ticks that came meanwhile.
    std::array<std::uint64_t, kTickRejectionLabels.size()> rejectedSinceBar{};
    std::uint64_t historyWriteErrors = 0;
    bool historyWriting = false;
    std::optional<FixSessionMetrics> fix; // the FIX source's session
};

std::string renderMetrics(const MetricsSnapshot& snapshot);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string escapeLabelValue(std::string_view value);

} // namespace zentravo::service
