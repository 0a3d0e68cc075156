/*
 * Moves each instrument's log price by seeded normal steps and folds every minute of steps into
 * one bar. The constructor seeds the walks and minute() carries them on from its last call, so the
 * same seed and the same sequence of calls give the same bars. The walk runs on the unrounded log
 * price; the rounded last close only opens the next bar, so rounding errors never build up.
 */
#include "sources/simulated_market.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {
namespace {

double rounded(double price, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(price * scale) / scale;
}

} // namespace

SimulatedMarket::SimulatedMarket(std::uint64_t seed) {
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // One stream per instrument, so each path depends only on the seed and itself.
        std::seed_seq sequence{static_cast<std::uint32_t>(seed),
                               static_cast<std::uint32_t>(seed >> 32),
                               static_cast<std::uint32_t>(i)};
        m_random[i].seed(sequence);
        m_logPrice[i] = std::log(kMarkets[i].level);
        m_lastClose[i] = rounded(kMarkets[i].level, kMarkets[i].decimals);
    }
}

std::vector<BarEvent> SimulatedMarket::minute(std::int64_t time) {
    std::array<bool, kInstrumentCount> all{};
    all.fill(true);
    return minute(time, all);
}

std::vector<BarEvent> SimulatedMarket::minute(std::int64_t time,
                                              const std::array<bool, kInstrumentCount>& trading) {
    std::vector<BarEvent> bars;
    bars.reserve(kInstrumentCount);
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // A closed instrument draws no random numbers either, so its walk resumes exactly where it
        // paused.
        if (!trading[i]) continue;
        const Market& market = kMarkets[i];
        // The variances of independent steps add up: 12 steps, each at the minute's volatility
        // divided by the square root of 12, give the whole minute that volatility.
        const double stepVolatility =
            market.minuteVolatility / std::sqrt(static_cast<double>(kSimulatedStepsPerBar));
        Bar bar{time, m_lastClose[i], m_lastClose[i], m_lastClose[i], m_lastClose[i]};
        for (int step = 0; step < kSimulatedStepsPerBar; ++step) {
            m_logPrice[i] += stepVolatility * m_normal[i](m_random[i]);
            const double price = rounded(std::exp(m_logPrice[i]), market.decimals);
            bar.high = std::max(bar.high, price);
            bar.low = std::min(bar.low, price);
            bar.close = price;
        }
        m_lastClose[i] = bar.close;
        bars.push_back({i, bar});
    }
    return bars;
}

} // namespace zentravo::service
