/*
 * Multiplies the balance by the fraction for the clamped risk level, widening both to long double
 * first.
 */
#include "rules/trade_size.h"

#include <cstddef>

namespace zentravo::board {

long double tradeAmount(float balance, int riskLevel) {
    const double fraction = kRiskFraction[static_cast<std::size_t>(clampRiskLevel(riskLevel) - 1)];
    return static_cast<long double>(balance) * static_cast<long double>(fraction);
}

} // namespace zentravo::board
