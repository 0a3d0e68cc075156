#pragma once
// Technical indicators for the signal engine, each a small state that takes one closed bar
// per `update` and returns that bar's value: NaN on the leading bars where the indicator has
// no value yet, and nowhere else. A state gives the same values whether it is fed the warm-up
// history and then single bars or one long run. Every update costs O(1) (amortised); CCI
// alone scans its window, because the mean deviation has no running form.
//
// Inputs are finite prices (the price sources check them where they enter). A period that
// cannot work (zero or negative, or a MACD whose fast period is not below its slow one)
// makes a state !valid(), and its outputs stay NaN.
//
// Where a formula would divide by zero (a flat market), the value is the neutral one named
// below (RSI and stochastic 50, %R -50, CCI 0, DI and DX 0) rather than NaN or infinity,
// so a flat instrument never reads as overbought, oversold or trending.

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace zentravo::service {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kCciConstant = 0.015;
// The book's rounded smoothing constants for MACD 12/26, in place of 2/13 and 2/27.
inline constexpr double kBookMacdFastAlpha = 0.15;
inline constexpr double kBookMacdSlowAlpha = 0.075;
inline constexpr double kFlatRsi = 50.0;
inline constexpr double kFlatStochastic = 50.0;
inline constexpr double kFlatWilliamsR = -50.0;
inline constexpr double kFlatCci = 0.0;
inline constexpr double kFlatDirectional = 0.0;

inline bool hasValue(double v) {
    return !std::isnan(v);
}

// How an indicator warms up. The two published reference sets differ only here.
enum class Seeding {
    // Achelis, "Technical Analysis from A to Z": an EMA starts from the first input, true
    // range on bar 0 is high - low, DI and DX start at bar n-1, CCI drops 2(n-1) bars.
    Book,
    // TA-Lib: an EMA starts from the SMA of its first n inputs, true range starts at bar 1,
    // DI and DX at bar n, ADX at bar 2n-1, CCI at bar n-1.
    TaLib,
};

// One closed bar as the HLC indicators read it.
struct HlcBar {
    double high = 0;
    double low = 0;
    double close = 0;
};

// Last n values with their exact mean and population deviation. Running sums are taken
// relative to a shift near the mean and recomputed from the stored values once per n
// pushes, so long runs neither drift nor cancel.
class RollingWindow {
public:
    explicit RollingWindow(int period);
    void push(double x);
    bool full() const { return m_count == m_values.size() && m_count > 0; }
    double mean() const;
    double populationDeviation() const;
    std::span<const double> values() const { return m_values; } // once full; any order

private:
    void resum();

    std::vector<double> m_values;
    std::size_t m_next = 0;
    std::size_t m_count = 0;
    double m_shift = 0;
    double m_sum = 0;   // of x - m_shift
    double m_sumSq = 0; // of (x - m_shift)^2
};

// Highest (or lowest) of the last n values, by a monotonic queue: O(1) amortised.
class RollingExtreme {
public:
    enum class Kind { Highest, Lowest };
    RollingExtreme(int period, Kind kind);
    void push(double x);
    bool full() const { return m_seen >= m_period && m_period > 0; }
    double value() const; // NaN before the first push

private:
    struct Entry {
        std::size_t index;
        double value;
    };
    bool beats(double a, double b) const { return m_kind == Kind::Highest ? a >= b : a <= b; }

    std::size_t m_period;
    Kind m_kind;
    std::vector<Entry> m_ring; // circular queue, capacity m_period
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::size_t m_seen = 0;
};

// Simple moving average of the last n closes; first value at bar n-1.
class SmaState {
public:
    explicit SmaState(int period);
    bool valid() const { return m_period > 0; }
    double update(double close);

private:
    int m_period;
    RollingWindow m_window;
};

// Exponential moving average, alpha = 2/(n+1). Book: starts from the first input, value
// from bar 0. TaLib: starts from the SMA of the first n inputs, value from bar n-1.
class EmaState {
public:
    EmaState(int period, Seeding seeding);
    // Any smoothing constant in (0, 1]; the first value is the mean of the first seedCount
    // inputs (1 = start from the first input).
    static EmaState fromAlpha(double alpha, int seedCount);
    bool valid() const { return m_alpha > 0 && m_alpha <= 1 && m_seedCount > 0; }
    double update(double x);
    double value() const { return m_value; }

private:
    EmaState(double alpha, int seedCount) : m_alpha(alpha), m_seedCount(seedCount) {}

    double m_alpha;
    int m_seedCount;
    int m_seen = 0;
    double m_seedSum = 0;
    double m_value = kNoValue;
};

// Wilder's smoothing: the first value is the mean of the first n inputs (at input n-1),
// then y = (y*(n-1) + x)/n. Same in both conventions.
class WilderState {
public:
    explicit WilderState(int period);
    bool valid() const { return m_period > 0; }
    double update(double x);
    double value() const { return m_value; }

private:
    int m_period;
    int m_seen = 0;
    double m_seedSum = 0;
    double m_value = kNoValue;
};

// Wilder's RSI over n closes: gains and losses of the changes on bars 1..n averaged, then
// Wilder-smoothed; RSI = 100*gain/(gain+loss), first value at bar n. Same in both
// conventions.
class RsiState {
public:
    explicit RsiState(int period);
    bool valid() const { return m_period > 0; }
    double update(double close);

private:
    int m_period;
    bool m_hasPrevious = false;
    double m_previous = 0;
    WilderState m_gain;
    WilderState m_loss;
};

enum class MacdAlphas {
    FromPeriods,   // 2/(n+1) for the fast, slow and signal EMAs
    BookConstants, // 0.15 and 0.075 for fast and slow (periods 12 and 26 only), signal 2/(n+1)
};

struct MacdOptions {
    int fast = 12;
    int slow = 26;
    int signal = 9;
    MacdAlphas alphas = MacdAlphas::FromPeriods;
    Seeding seeding = Seeding::TaLib;
};

// The book's MACD: 0.15/0.075 constants, EMAs from the first close.
inline constexpr MacdOptions kBookMacd{12, 26, 9, MacdAlphas::BookConstants, Seeding::Book};

struct MacdValue {
    double macd = kNoValue; // fast EMA - slow EMA
    double signal = kNoValue;
    double histogram = kNoValue; // macd - signal
};

// MACD. The MACD line has a value from bar slow-1 in both conventions.
// Book: both EMAs start from the first close; the signal EMA starts from the MACD at bar
// slow-1, so all three outputs start there (the first histogram is 0).
// TaLib: the slow EMA is seeded with the SMA of bars 0..slow-1, the fast one with the SMA of
// bars slow-fast..slow-1, the signal with the SMA of the first `signal` MACD values, so
// signal and histogram start at bar slow+signal-2.
class MacdState {
public:
    explicit MacdState(const MacdOptions& options);
    bool valid() const { return m_valid; }
    MacdValue update(double close);

private:
    bool m_valid;
    int m_slow;
    int m_fastStartBar; // the fast EMA reads closes from this bar on
    int m_bar = 0;
    EmaState m_fast;
    EmaState m_slowEma;
    EmaState m_signal;
};

// True range: the largest of high - low, |high - previous close|, |low - previous close|.
// Book: bar 0 (no previous close) is high - low. TaLib: no value on bar 0.
class TrueRangeState {
public:
    explicit TrueRangeState(Seeding seeding) : m_seeding(seeding) {}
    double update(const HlcBar& bar);

private:
    Seeding m_seeding;
    bool m_hasPrevious = false;
    double m_previousClose = 0;
};

// Wilder's average true range. Book: the mean TR of bars 0..n-1 at bar n-1. TaLib: the mean
// TR of bars 1..n at bar n. Then y = (y*(n-1) + TR)/n.
class AtrState {
public:
    AtrState(int period, Seeding seeding);
    bool valid() const { return m_average.valid(); }
    double update(const HlcBar& bar);

private:
    TrueRangeState m_trueRange;
    WilderState m_average;
};

struct DirectionalValue {
    double plusDi = kNoValue;  // 100 * S(+DM) / S(TR)
    double minusDi = kNoValue; // 100 * S(-DM) / S(TR)
    double dx = kNoValue;      // 100 * |S(+DM) - S(-DM)| / (S(+DM) + S(-DM))
    double adx = kNoValue;     // Wilder average of DX
    double plusDm = kNoValue;  // S(+DM), the smoothed sum
    double minusDm = kNoValue; // S(-DM)
};

// Wilder's directional movement. +DM is the rise in high, -DM the fall in low, each kept
// only if positive and larger than the other. The running sums S = S*(n-1)/n + x start with
// the plain sum over bars 1..n-1. DX and ADX do not read the close (TR cancels out).
// Book: DM sums, DI and DX from bar n-1; ADX = mean of the first n DX (bars n-1..2n-2),
// first value at bar 2n-2, then Wilder-smoothed.
// TaLib: the same values, but DM sums, DI and DX from bar n and ADX from bar 2n-1 (the mean
// DX of bars n..2n-1). Needs n >= 2.
class DirectionalState {
public:
    DirectionalState(int period, Seeding seeding);
    bool valid() const { return m_period >= 2; }
    DirectionalValue update(const HlcBar& bar);

private:
    int m_period;
    Seeding m_seeding;
    int m_bar = 0;
    HlcBar m_previous;
    double m_sumTr = 0;
    double m_sumPlus = 0;
    double m_sumMinus = 0;
    WilderState m_adx;
};

struct StochasticValue {
    double k = kNoValue; // slowed %K
    double d = kNoValue;
};

// Stochastic oscillator: fast %K = 100*(C - LL)/(HH - LL) over k bars, %K = SMA(slowing)
// of fast %K, %D = SMA(d) of %K. %K is held back until %D exists, so both start at bar
// k+slowing+d-3. Same in both conventions.
class StochasticState {
public:
    StochasticState(int k, int slowing, int d);
    bool valid() const { return m_valid; }
    StochasticValue update(const HlcBar& bar);

private:
    bool m_valid;
    RollingExtreme m_highest;
    RollingExtreme m_lowest;
    SmaState m_slowK;
    SmaState m_d;
};

struct BollingerValue {
    double lower = kNoValue;
    double middle = kNoValue; // SMA of n closes
    double upper = kNoValue;
};

// Bollinger bands: SMA(n) -/+ width * the population standard deviation (divided by n) of
// the same n closes; first value at bar n-1. Same in both conventions.
class BollingerState {
public:
    BollingerState(int period, double width);
    bool valid() const { return m_period > 0; }
    BollingerValue update(double close);

private:
    int m_period;
    double m_width;
    RollingWindow m_window;
};

// Commodity channel index: typical price (H+L+C)/3, its SMA over n bars and the mean absolute
// deviation from that SMA; CCI = (TP - SMA) / (0.015 * deviation). The values agree;
// TaLib shows them from bar n-1, Book from bar 2(n-1).
class CciState {
public:
    CciState(int period, Seeding seeding);
    bool valid() const { return m_period > 0; }
    double update(const HlcBar& bar);

private:
    int m_period;
    int m_firstBar;
    int m_bar = 0;
    RollingWindow m_window;
};

// Williams %R = -100*(HH - C)/(HH - LL) over n bars, in -100..0; first value at bar n-1.
// Same in both conventions.
class WilliamsRState {
public:
    explicit WilliamsRState(int period);
    bool valid() const { return m_period > 0; }
    double update(const HlcBar& bar);

private:
    int m_period;
    RollingExtreme m_highest;
    RollingExtreme m_lowest;
};

} // namespace zentravo::service
