/*
 * Computes indicator values bar by bar from small running states instead of going back over the
 * price history. Rolling windows, rolling extremes and two recursive averages are the building
 * blocks; the indicator states prepare inputs for them and combine what comes back. A block
 * answers NaN while it warms up, and the states stop there rather than feed it onward, because a
 * NaN would stay in a running sum or average for good. The order of updates matters, as past
 * inputs cannot be replayed.
 */
#include "signals/indicators.h"

#include <algorithm>

namespace zentravo::service {

namespace {

double alphaForPeriod(int period) {
    // Period 9 gives 0.2. The 0 for an unusable period makes EmaState::valid() false.
    return period > 0 ? 2.0 / (period + 1) : 0.0;
}

double trueRangeAfter(const HlcBar& bar, double previousClose) {
    // The previous close matters after a gap: high 105, low 103 and previous close 100 give 5, not
    // 2.
    return std::max({bar.high - bar.low, std::abs(bar.high - previousClose),
                     std::abs(bar.low - previousClose)});
}

// Counters only need to tell the warm-up bars apart; stopping them keeps a state that
// runs for years from overflowing.
void countUpTo(int& counter, int limit) {
    if (counter < limit) ++counter;
}

} // namespace

// An unusable period gives an empty window, which ignores pushes and is never full.
RollingWindow::RollingWindow(int period) : m_values(period > 0 ? std::size_t(period) : 0) {}

void RollingWindow::push(double x) {
    if (m_values.empty()) return;
    // Once the window is full, m_next points at the oldest value. Its share is removed relative to
    // the same shift it was summed with, because resum() changes the shift and both sums together.
    if (m_count == m_values.size()) {
        const double old = m_values[m_next] - m_shift;
        m_sum -= old;
        m_sumSq -= old * old;
    } else {
        ++m_count;
    }
    m_values[m_next] = x;
    const double d = x - m_shift;
    m_sum += d;
    m_sumSq += d * d;
    // The write position wraps once per period pushes, and the window is full whenever it does, so
    // resum() sees a complete set and a nonzero count.
    if (++m_next == m_values.size()) {
        m_next = 0;
        resum();
    }
}

void RollingWindow::resum() {
    double plain = 0;
    for (std::size_t i = 0; i < m_count; ++i)
        plain += m_values[i];
    // The mean becomes the new shift, which keeps the summed differences small. Values 99, 100 and
    // 104 give shift 101, differences -2, -1 and 3, and a square sum of 14.
    m_shift = plain / double(m_count);
    m_sum = 0;
    m_sumSq = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        const double d = m_values[i] - m_shift;
        m_sum += d;
        m_sumSq += d * d;
    }
}

double RollingWindow::mean() const {
    return m_count == 0 ? kNoValue : m_shift + m_sum / double(m_count);
}

double RollingWindow::populationDeviation() const {
    if (m_count == 0) return kNoValue;
    const double n = double(m_count);
    const double m = m_sum / n;
    // Rounding can push the variance of equal values slightly below zero, and the square root
    // would then be NaN.
    return std::sqrt(std::max(0.0, m_sumSq / n - m * m));
}

RollingExtreme::RollingExtreme(int period, Kind kind)
    : m_period(period > 0 ? std::size_t(period) : 0), m_kind(kind), m_ring(m_period) {}

// Keeps just the values that can still become the extreme, best at the head. For the highest of 3,
// pushing 5, 3, 4, 1 drops 3 when 4 arrives and 5 when it expires, leaving 4 and 1 with 4 as the
// value.
void RollingExtreme::push(double x) {
    if (m_period == 0) return;
    const std::size_t index = m_seen++;
    // Expiry comes first: it leaves at most period - 1 entries, so the new one below always has
    // room in the ring.
    while (m_size > 0 && m_ring[m_head].index + m_period <= index) {
        m_head = (m_head + 1) % m_period;
        --m_size;
    }
    // Ties count as beaten, so the newer of two equal values stays, as it expires later.
    while (m_size > 0 && beats(x, m_ring[(m_head + m_size - 1) % m_period].value))
        --m_size;
    m_ring[(m_head + m_size) % m_period] = {index, x};
    ++m_size;
}

double RollingExtreme::value() const {
    return m_size == 0 ? kNoValue : m_ring[m_head].value;
}

SmaState::SmaState(int period) : m_period(period), m_window(period) {}

double SmaState::update(double close) {
    m_window.push(close);
    return m_window.full() ? m_window.mean() : kNoValue;
}

// A Book seed count is 1 even for an unusable period; the zero alpha is what marks that state
// invalid.
EmaState::EmaState(int period, Seeding seeding)
    : EmaState(alphaForPeriod(period), seeding == Seeding::Book ? 1 : period) {}

EmaState EmaState::fromAlpha(double alpha, int seedCount) {
    return EmaState(alpha, seedCount);
}

double EmaState::update(double x) {
    if (!valid()) return kNoValue;
    // m_value stays NaN until the last seed input. With period 3, inputs 1, 2 and 6 seed it at 3,
    // and a following 5 moves it to 4 (alpha 0.5).
    if (m_seen < m_seedCount) {
        m_seedSum += x;
        if (++m_seen == m_seedCount) m_value = m_seedSum / m_seedCount;
        return m_value;
    }
    m_value += m_alpha * (x - m_value);
    return m_value;
}

WilderState::WilderState(int period) : m_period(period) {}

double WilderState::update(double x) {
    if (!valid()) return kNoValue;
    if (m_seen < m_period) {
        m_seedSum += x;
        if (++m_seen == m_period) m_value = m_seedSum / m_period;
        return m_value;
    }
    // With period 14, an average of 4 and an input of 18 give (4 * 13 + 18) / 14 = 5.
    m_value = (m_value * (m_period - 1) + x) / m_period;
    return m_value;
}

RsiState::RsiState(int period) : m_period(period), m_gain(period), m_loss(period) {}

double RsiState::update(double close) {
    if (!valid()) return kNoValue;
    // The first close yields no change, so the averages start one bar later.
    if (!m_hasPrevious) {
        m_hasPrevious = true;
        m_previous = close;
        return kNoValue;
    }
    const double change = close - m_previous;
    m_previous = close;
    // Both averages get an input on each change, a zero on the side that did not move. They
    // therefore finish seeding together, and checking gain alone is enough.
    const double gain = m_gain.update(std::max(change, 0.0));
    const double loss = m_loss.update(std::max(-change, 0.0));
    if (!hasValue(gain)) return kNoValue;
    const double moved = gain + loss;
    // Dividing by the sum avoids the gain/loss ratio, which has no value without losses. Gain 3
    // and loss 1 give 75; gains alone give 100.
    return moved > 0 ? 100.0 * gain / moved : kFlatRsi;
}

namespace {

bool usable(const MacdOptions& o) {
    if (o.fast < 1 || o.slow <= o.fast || o.signal < 1) return false;
    // The book gives its rounded constants for 12 and 26 alone.
    return o.alphas == MacdAlphas::FromPeriods || (o.fast == 12 && o.slow == 26);
}

EmaState macdLine(const MacdOptions& o, int period, double bookAlpha) {
    const double alpha = o.alphas == MacdAlphas::BookConstants ? bookAlpha : alphaForPeriod(period);
    return EmaState::fromAlpha(alpha, o.seeding == Seeding::Book ? 1 : period);
}

} // namespace

MacdState::MacdState(const MacdOptions& options)
    : m_valid(usable(options)), m_slow(options.slow),
      m_fastStartBar(options.seeding == Seeding::Book ? 0 : options.slow - options.fast),
      m_fast(macdLine(options, options.fast, kBookMacdFastAlpha)),
      m_slowEma(macdLine(options, options.slow, kBookMacdSlowAlpha)),
      m_signal(EmaState(options.signal, options.seeding)) {}

MacdValue MacdState::update(double close) {
    if (!m_valid) return {};
    const int bar = m_bar;
    // Stopping at m_slow is enough, since no test below looks further than that bar.
    countUpTo(m_bar, m_slow);
    const double fast = bar >= m_fastStartBar ? m_fast.update(close) : kNoValue;
    const double slow = m_slowEma.update(close);
    // Both EMAs have a value from bar slow - 1 on. Returning before it keeps NaN out of the signal
    // EMA's seed.
    if (bar < m_slow - 1) return {};
    MacdValue v;
    v.macd = fast - slow;
    v.signal = m_signal.update(v.macd);
    if (hasValue(v.signal)) v.histogram = v.macd - v.signal;
    return v;
}

double TrueRangeState::update(const HlcBar& bar) {
    const bool first = !m_hasPrevious;
    const double previousClose = m_previousClose;
    // The close is stored before the early return, so bar 1 has something to measure from.
    m_hasPrevious = true;
    m_previousClose = bar.close;
    if (first) return m_seeding == Seeding::Book ? bar.high - bar.low : kNoValue;
    return trueRangeAfter(bar, previousClose);
}

AtrState::AtrState(int period, Seeding seeding) : m_trueRange(seeding), m_average(period) {}

double AtrState::update(const HlcBar& bar) {
    const double tr = m_trueRange.update(bar);
    // The missing first TaLib range must not reach the average, whose seed sum would stay NaN.
    if (!valid() || !hasValue(tr)) return kNoValue;
    return m_average.update(tr);
}

DirectionalState::DirectionalState(int period, Seeding seeding)
    : m_period(period), m_seeding(seeding), m_adx(period) {}

DirectionalValue DirectionalState::update(const HlcBar& bar) {
    if (!valid()) return {};
    const int index = m_bar;
    countUpTo(m_bar, m_period);
    const HlcBar previous = m_previous;
    m_previous = bar;
    // Bar 0 only serves as the previous bar for bar 1.
    if (index == 0) return {};

    const double tr = trueRangeAfter(bar, previous.close);
    const double up = bar.high - previous.high;
    const double down = previous.low - bar.low;
    // A rise of 2 against a fall of 1 counts as plus 2; equal moves count for neither side.
    const double plus = up > down && up > 0 ? up : 0.0;
    const double minus = down > up && down > 0 ? down : 0.0;
    if (index < m_period) {
        m_sumTr += tr;
        m_sumPlus += plus;
        m_sumMinus += minus;
        if (index < m_period - 1) return {};
    } else {
        // These are sums, not averages: with period 14, a sum of 28 and an input of 3 become 26 +
        // 3 = 29. The scale cancels out in DI and DX.
        const double keep = double(m_period - 1) / m_period;
        m_sumTr = m_sumTr * keep + tr;
        m_sumPlus = m_sumPlus * keep + plus;
        m_sumMinus = m_sumMinus * keep + minus;
    }
    // TA-Lib shows nothing for bar n-1, and its ADX averages DX from bar n on.
    if (m_seeding == Seeding::TaLib && index == m_period - 1) return {};

    DirectionalValue v;
    v.plusDm = m_sumPlus;
    v.minusDm = m_sumMinus;
    v.plusDi = m_sumTr > 0 ? 100.0 * m_sumPlus / m_sumTr : kFlatDirectional;
    v.minusDi = m_sumTr > 0 ? 100.0 * m_sumMinus / m_sumTr : kFlatDirectional;
    const double moved = m_sumPlus + m_sumMinus;
    // Sums of 30 and 10 give 50; movement on one side alone gives 100.
    v.dx = moved > 0 ? 100.0 * std::abs(m_sumPlus - m_sumMinus) / moved : kFlatDirectional;
    // The average sees DX just from bars that get this far, so the seeding's start bar also sets
    // where ADX begins.
    v.adx = m_adx.update(v.dx);
    return v;
}

StochasticState::StochasticState(int k, int slowing, int d)
    : m_valid(k > 0 && slowing > 0 && d > 0), m_highest(k, RollingExtreme::Kind::Highest),
      m_lowest(k, RollingExtreme::Kind::Lowest), m_slowK(slowing), m_d(d) {}

StochasticValue StochasticState::update(const HlcBar& bar) {
    if (!m_valid) return {};
    m_highest.push(bar.high);
    m_lowest.push(bar.low);
    // Both extremes are pushed together, so one full() check covers the two.
    if (!m_highest.full()) return {};
    const double low = m_lowest.value();
    const double range = m_highest.value() - low;
    const double fastK = range > 0 ? 100.0 * (bar.close - low) / range : kFlatStochastic;
    const double k = m_slowK.update(fastK);
    // Stopping here keeps a NaN %K out of the %D window.
    if (!hasValue(k)) return {};
    const double d = m_d.update(k);
    if (!hasValue(d)) return {};
    return {k, d};
}

BollingerState::BollingerState(int period, double width)
    : m_period(period), m_width(width), m_window(period) {}

BollingerValue BollingerState::update(double close) {
    m_window.push(close);
    if (!m_window.full()) return {};
    const double middle = m_window.mean();
    const double spread = m_width * m_window.populationDeviation();
    return {middle - spread, middle, middle + spread};
}

CciState::CciState(int period, Seeding seeding)
    : m_period(period), m_firstBar(seeding == Seeding::Book ? 2 * (period - 1) : period - 1),
      m_window(period) {}

double CciState::update(const HlcBar& bar) {
    if (!valid()) return kNoValue;
    const int index = m_bar;
    countUpTo(m_bar, m_firstBar);
    const double typical = (bar.high + bar.low + bar.close) / 3.0;
    m_window.push(typical);
    if (index < m_firstBar || !m_window.full()) return kNoValue;
    const double mean = m_window.mean();
    double deviation = 0;
    // The window is in ring order, not time order, which does not matter for a sum.
    for (double x : m_window.values())
        deviation += std::abs(x - mean);
    deviation /= m_period;
    // A typical price 3 above the mean with a deviation of 2 gives 3 / (0.015 * 2) = 100.
    return deviation > 0 ? (typical - mean) / (kCciConstant * deviation) : kFlatCci;
}

WilliamsRState::WilliamsRState(int period)
    : m_period(period), m_highest(period, RollingExtreme::Kind::Highest),
      m_lowest(period, RollingExtreme::Kind::Lowest) {}

double WilliamsRState::update(const HlcBar& bar) {
    m_highest.push(bar.high);
    m_lowest.push(bar.low);
    // Also covers an unusable period, for which the extremes never fill.
    if (!m_highest.full()) return kNoValue;
    const double high = m_highest.value();
    const double range = high - m_lowest.value();
    return range > 0 ? -100.0 * (high - bar.close) / range : kFlatWilliamsR;
}

} // namespace zentravo::service
