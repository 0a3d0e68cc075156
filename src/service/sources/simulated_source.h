#pragma once
// The default price source: the simulated market, one bar per instrument each minute of its
// clock, after a day of history generated at start. Keeping hours, it makes an instrument's
// bars only while its market is open (by its clock), and its warm start is the instrument's
// last day's worth of open minutes.

#include "sources/price_source.h"
#include "sources/simulated_market.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zentravo::service {

// The longest the market sleeps at once while it waits for a minute to end: its clock is
// looked at again after that, so a clock that is not the machine's (a test's) is followed.
inline constexpr std::chrono::milliseconds kSimulatedClockPoll{1000};
// How far back a warm start keeping hours may reach for its day of open minutes: past the
// longest closure of an exchange, weekends included.
inline constexpr std::int64_t kSimulatedWarmUpDays = 10;

class SimulatedSource : public PriceSource {
public:
    // UTC seconds with their fraction.
    using Clock = std::function<double()>;

    // `clock` says what time it is; the machine's clock unless given. Its day of history ends
    // at the start of the clock's minute, and each later minute's bars come when the clock
    // has passed that minute's end.
    explicit SimulatedSource(std::uint64_t seed, Clock clock = {});

    SourceKind kind() const override { return SourceKind::Simulated; }
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override { m_wait.stop(); }
    std::optional<double> priceClock() const override { return m_clock(); }

private:
    // The instruments that trade in the minute starting at `time`.
    std::array<bool, kInstrumentCount> trading(std::int64_t time);

    SimulatedMarket m_market;
    Clock m_clock;
    std::shared_ptr<const TradingCalendar> m_calendar;
    std::optional<HoursCursor> m_hours;
    std::int64_t m_nextMinute = 0; // start of the next bar to make
    StopWait m_wait;
};

} // namespace zentravo::service
