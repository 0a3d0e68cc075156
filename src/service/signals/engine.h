#pragma once
// The signal engine: indicators over each instrument's closed bars, and the rules that turn
// them into the five criteria, the trend and the signal. Only closed bars are read, and a
// bar's values never change once given (no repainting). docs/SIGNALS.md states the rules.

#include "market/bar.h"
#include "market/markets.h"
#include "record/track_record.h"
#include "signals/criteria.h"
#include "signals/indicators.h"

#include <array>
#include <optional>

namespace zentravo::service {

inline constexpr int kFastEmaPeriod = 9;
inline constexpr int kSlowEmaPeriod = 21;
inline constexpr int kTrendEmaPeriod = 50; // the close must be beyond it for a trend
inline constexpr int kAdxPeriod = 14;
inline constexpr double kMinAdx = 20; // c1: the trend is strong enough
inline constexpr int kRsiPeriod = 14;
inline constexpr double kRsiMiddle = 50;     // c2: RSI on the trend's side of this ...
inline constexpr double kRsiOverbought = 70; // ... and not beyond these
inline constexpr double kRsiOversold = 30;
inline constexpr MacdOptions kMacd{12, 26, 9, MacdAlphas::FromPeriods, Seeding::TaLib};
inline constexpr Seeding kEngineSeeding = Seeding::TaLib;

// The indicator values of one closed bar; NaN while an indicator warms up.
struct IndicatorReading {
    double close = kNoValue;
    double fastEma = kNoValue;
    double slowEma = kNoValue;
    double trendEma = kNoValue;
    double adx = kNoValue;
    double rsi = kNoValue;
    double macdHistogram = kNoValue;
};

// The rules. Until every indicator has a value nothing is met and there is no trend.
Criteria evaluate(const IndicatorReading& reading);

// The indicators of one instrument, fed bar by bar.
class InstrumentIndicators {
public:
    InstrumentIndicators();
    IndicatorReading update(const Bar& bar);

private:
    EmaState m_fast;
    EmaState m_slow;
    EmaState m_trend;
    DirectionalState m_directional;
    RsiState m_rsi;
    MacdState m_macd;
};

class SignalEngine {
public:
    // Reads the next closed bar of an instrument. Returns the direction of a signal that
    // begins with this bar: CALL or PUT now, and not the same signal on the bar before.
    std::optional<Signal> onBar(std::size_t instrument, const Bar& bar);

    const std::array<Criteria, kInstrumentCount>& criteria() const { return m_criteria; }

private:
    std::array<InstrumentIndicators, kInstrumentCount> m_indicators;
    std::array<Criteria, kInstrumentCount> m_criteria{};
};

} // namespace zentravo::service
