#pragma once
// Tick lines from an outside adapter ("SYMBOL,unix_time,price", one per line, in time order)
// and the one-minute bars built from them.

#include "bar.h"
#include "markets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

// Longer lines are not tick lines; the reader drops them rather than buffer without end.
inline constexpr std::size_t kMaxTickLineBytes = 1024;

struct Tick {
    std::size_t instrument = 0;
    double time = 0; // UTC seconds, fractions allowed
    double price = 0;
};

struct TickLine {
    std::optional<Tick> tick; // empty for a blank line or a bad one
    std::string error;        // why a line is bad
};

// The symbol is any name markets.h knows; the time whole or fractional unix seconds or an
// ISO time; the price a positive number. Surrounding spaces and a CR are ignored.
TickLine parseTickLine(std::string_view line);

// Builds bars from ticks. A bar closes once a tick of a later minute arrives for any
// instrument (the stream's clock has passed its end), or when closeUpTo says so.
class TickBars {
public:
    // Adds a tick, appending the bars it closes to `closed` (by time, then instrument).
    // Returns why a tick cannot be used, empty when it was: it is older than its bar.
    std::string add(const Tick& tick, std::vector<BarEvent>& closed);

    // Closes every forming bar that ends at or before `time`.
    void closeUpTo(double time, std::vector<BarEvent>& closed);

    // The newest tick time seen, or nothing before the first tick.
    std::optional<double> streamTime() const { return m_streamTime; }

private:
    std::array<std::optional<Bar>, kInstrumentCount> m_forming;
    std::array<std::optional<std::int64_t>, kInstrumentCount> m_lastClosed; // bar start
    std::optional<double> m_streamTime;
};

} // namespace zentravo::service
