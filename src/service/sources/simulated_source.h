#pragma once
// The default price source: the simulated market, one bar per instrument each wall-clock
// minute, after a day of history generated at start.

#include "sources/price_source.h"
#include "sources/simulated_market.h"

#include <cstdint>

namespace zentravo::service {

class SimulatedSource : public PriceSource {
public:
    explicit SimulatedSource(std::uint64_t seed);

    SourceKind kind() const override { return SourceKind::Simulated; }
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override { m_wait.stop(); }

private:
    SimulatedMarket m_market;
    std::int64_t m_nextMinute = 0; // start of the next bar to make
    StopWait m_wait;
};

} // namespace zentravo::service
