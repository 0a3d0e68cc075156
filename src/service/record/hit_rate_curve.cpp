#include "record/hit_rate_curve.h"

#include <algorithm>

namespace zentravo::service {

void HitRateCurve::add(std::int64_t time, Outcome outcome) {
    if (outcome != Outcome::Win && outcome != Outcome::Loss) return;
    ++m_decided;
    if (outcome == Outcome::Win) ++m_wins;
    if (!m_points.empty()) time = std::max(time, m_points.back().time);
    m_points.push_back({time, m_wins, m_decided});
    if (m_points.size() < 2 * kCurvePoints) return;
    // Every other point goes, the newest stays: the points keep an even spacing in trades.
    std::vector<CurvePoint> kept;
    kept.reserve(kCurvePoints + 1);
    for (std::size_t i = m_points.size() % 2 == 0 ? 1 : 0; i < m_points.size(); i += 2)
        kept.push_back(m_points[i]);
    m_points = std::move(kept);
}

} // namespace zentravo::service
