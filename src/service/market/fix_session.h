#pragma once
// How a FIX price session is doing, as plain values: what the FIX source counts
// (sources/fix_status.h) and what the admin listener shows of it.

#include "market/markets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zentravo::service {

// A copy of the session's state at one moment.
struct FixSessionMetrics {
    bool loggedOn = false;
    std::string down; // why the session is not logged on; empty while it is
    std::uint64_t logons = 0;
    std::uint64_t disconnects = 0; // sessions that ended, logged on or not
    std::uint64_t ticks = 0;       // quotes handed to the bars
    std::uint64_t refusedMessages = 0;
    std::optional<double> lastMessageAgeSeconds; // none before the first message
    std::array<bool, kInstrumentCount> notOffered{};
    // Since the session was last logged on, or since the start while it never was; 0 while it
    // is.
    double downSeconds = 0;
    double heartbeatSeconds = 0; // the settings' HeartBtInt
};

} // namespace zentravo::service
