#pragma once
// Money management's rule: the risk levels, the share of the balance each one stakes, and the
// trade amount. number_text.h writes the amount as the trade size box shows it.

#include <array>

namespace zentravo::board {

inline constexpr int kMinRiskLevel = 1;
inline constexpr int kMaxRiskLevel = 5;
// The share of the balance staked at risk levels 1 to 5: 1 %, then 5 % steps up to 20 %.
inline constexpr std::array<double, 5> kRiskFraction{0.01, 0.05, 0.10, 0.15, 0.20};

inline constexpr float kInitialAccountBalance = 10000.0f;
inline constexpr float kInitialTradeSize = 1.0f;

inline constexpr int clampRiskLevel(int level) {
    return level < kMinRiskLevel ? kMinRiskLevel : level > kMaxRiskLevel ? kMaxRiskLevel : level;
}

// The stake for one trade: the balance times the fraction of the (clamped) risk level, computed
// in extended precision.
long double tradeAmount(float balance, int riskLevel);

} // namespace zentravo::board
