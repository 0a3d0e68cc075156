#pragma once
// The default price source: the simulated market, one bar per instrument each wall-clock
// minute, after a day of history generated at start. Keeping hours, it makes an instrument's
// bars only while its market is open, and its warm start is the instrument's last day's worth
// of open minutes.

#include "sources/price_source.h"
#include "sources/simulated_market.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace zentravo::service {

// How far back a warm start keeping hours may reach for its day of open minutes: past the
// longest closure of an exchange, weekends included.
inline constexpr std::int64_t kSimulatedWarmUpDays = 10;

class SimulatedSource : public PriceSource {
public:
    explicit SimulatedSource(std::uint64_t seed);

    SourceKind kind() const override { return SourceKind::Simulated; }
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override { m_wait.stop(); }

private:
    // The instruments that trade in the minute starting at `time`.
    std::array<bool, kInstrumentCount> trading(std::int64_t time);

    SimulatedMarket m_market;
    std::shared_ptr<const TradingCalendar> m_calendar;
    std::optional<HoursCursor> m_hours;
    std::int64_t m_nextMinute = 0; // start of the next bar to make
    StopWait m_wait;
};

} // namespace zentravo::service
