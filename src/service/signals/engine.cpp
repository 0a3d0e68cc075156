/*
 * Feeds a closed bar to its instrument's indicators, judges the resulting reading by fixed rules,
 * and reports a signal on the bar where it begins. The indicators carry state from bar to bar, so
 * an instrument's bars must arrive in order and once each.
 */
#include "signals/engine.h"

namespace zentravo::service {

Criteria evaluate(const IndicatorReading& r) {
    Criteria c;
    // A single missing value leaves the defaults, so c1 cannot be met early. The 50-bar EMA is the
    // last to warm up, which makes the 50th bar the first that can be judged.
    for (double v : {r.close, r.fastEma, r.slowEma, r.trendEma, r.adx, r.rsi, r.macdHistogram})
        if (!hasValue(v)) return c;

    // Both conditions are strict and must agree: fast 101, slow 100 and close 99 are an uptrend
    // over a trend EMA of 98, but no trend over 99.5.
    if (r.fastEma > r.slowEma && r.close > r.trendEma)
        c.trend = Trend::Up;
    else if (r.fastEma < r.slowEma && r.close < r.trendEma)
        c.trend = Trend::Down;

    c.c1 = r.adx >= kMinAdx;
    if (c.trend == Trend::Up) {
        // Strict at both ends, so the flat-market RSI of 50 satisfies neither side.
        c.c2 = r.rsi > kRsiMiddle && r.rsi < kRsiOverbought;
        c.c5 = r.macdHistogram > 0;
    } else if (c.trend == Trend::Down) {
        c.c2 = r.rsi < kRsiMiddle && r.rsi > kRsiOversold;
        c.c5 = r.macdHistogram < 0;
    }
    // Without a trend, c2 and c5 are still false here, so no signal can arise.
    if (c.c1 && c.c2 && c.c5)
        c.signal = c.trend == Trend::Up     ? Signal::Call
                   : c.trend == Trend::Down ? Signal::Put
                                            : Signal::None;
    return c;
}

InstrumentIndicators::InstrumentIndicators()
    : m_fast(kFastEmaPeriod, kEngineSeeding), m_slow(kSlowEmaPeriod, kEngineSeeding),
      m_trend(kTrendEmaPeriod, kEngineSeeding), m_directional(kAdxPeriod, kEngineSeeding),
      m_rsi(kRsiPeriod), m_macd(kMacd) {}

IndicatorReading InstrumentIndicators::update(const Bar& bar) {
    IndicatorReading r;
    r.close = bar.close;
    r.fastEma = m_fast.update(bar.close);
    r.slowEma = m_slow.update(bar.close);
    r.trendEma = m_trend.update(bar.close);
    r.adx = m_directional.update({bar.high, bar.low, bar.close}).adx;
    r.rsi = m_rsi.update(bar.close);
    r.macdHistogram = m_macd.update(bar.close).histogram;
    return r;
}

std::optional<Signal> SignalEngine::onBar(std::size_t instrument, const Bar& bar) {
    // Read before the next line overwrites it.
    const Signal before = m_criteria[instrument].signal;
    m_criteria[instrument] = evaluate(m_indicators[instrument].update(bar));
    const Signal now = m_criteria[instrument].signal;
    // A signal that lapses for one bar and returns is reported again; a direct switch from Call to
    // Put reports Put.
    if (now == before || now == Signal::None) return std::nullopt;
    return now;
}

} // namespace zentravo::service
