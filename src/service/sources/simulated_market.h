#pragma once
// A seeded random-walk market for the twelve instruments: prices move by a geometric
// random walk without drift at each instrument's usual one-minute volatility, starting from
// its usual level. Without drift a rise and a fall are equally likely, so no rule can beat
// a coin here: the backtest's hit rate on it shows whether the engine peeks at the future.

#include "market/bar.h"
#include "market/markets.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace zentravo::service {

// Each bar is the path of this many steps, so its high and low are those of a real path.
inline constexpr int kSimulatedStepsPerBar = 12;
// The backtest's seed when none is given; a serving run draws a new one at every start.
inline constexpr std::uint64_t kDefaultSeed = 1;

class SimulatedMarket {
public:
    explicit SimulatedMarket(std::uint64_t seed);

    // The bars of the minute that starts at `time`, one per instrument in kInstruments
    // order, each opening at the close before it. Call with successive minutes.
    std::vector<BarEvent> minute(std::int64_t time);
    // The same for the instruments in `trading` alone; the others' prices stay where they are
    // (a closed market opens where it closed).
    std::vector<BarEvent> minute(std::int64_t time,
                                 const std::array<bool, kInstrumentCount>& trading);

private:
    std::array<std::mt19937_64, kInstrumentCount> m_random;
    std::array<double, kInstrumentCount> m_logPrice{};
    std::array<double, kInstrumentCount> m_lastClose{};
    std::array<std::normal_distribution<double>, kInstrumentCount> m_normal;
};

} // namespace zentravo::service
