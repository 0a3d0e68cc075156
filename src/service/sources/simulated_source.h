#pragma once
// The default price source: the simulated market, one bar per instrument each minute of its
// clock, after a day of history generated at start.

#include "sources/price_source.h"
#include "sources/simulated_market.h"

#include <cstdint>
#include <functional>

namespace zentravo::service {

// The longest the market sleeps at once while it waits for a minute to end: its clock is
// looked at again after that, so a clock that is not the machine's (a test's) is followed.
inline constexpr std::chrono::milliseconds kSimulatedClockPoll{1000};

class SimulatedSource : public PriceSource {
public:
    // UTC seconds with their fraction.
    using Clock = std::function<double()>;

    // `clock` says what time it is; the machine's clock unless given. Its day of history ends
    // at the start of the clock's minute, and each later minute's bars come when the clock
    // has passed that minute's end.
    explicit SimulatedSource(std::uint64_t seed, Clock clock = {});

    SourceKind kind() const override { return SourceKind::Simulated; }
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override { m_wait.stop(); }
    std::optional<double> priceClock() const override { return m_clock(); }

private:
    SimulatedMarket m_market;
    Clock m_clock;
    std::int64_t m_nextMinute = 0; // start of the next bar to make
    StopWait m_wait;
};

} // namespace zentravo::service
