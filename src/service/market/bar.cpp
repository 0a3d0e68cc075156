/*
 * Checks a bar's prices, then its range, then its time, and reports only the first problem found.
 */
#include "market/bar.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {

std::string_view barProblem(const Bar& bar) {
    // Runs before the range check because comparisons with NaN are false, so a NaN price could
    // pass there.
    for (double price : {bar.open, bar.high, bar.low, bar.close})
        if (!std::isfinite(price) || price <= 0) return "prices must be positive numbers";
    if (bar.high < std::max(bar.open, bar.close) || bar.low > std::min(bar.open, bar.close))
        return "high and low do not enclose open and close";
    if (bar.time % kBarSeconds != 0) return "time is not on a whole minute";
    return {};
}

} // namespace zentravo::service
