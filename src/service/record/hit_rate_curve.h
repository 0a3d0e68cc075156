#pragma once
// How the hit rate developed: the wins and decided trades counted up to each settlement,
// for the record page's chart. Thinned as it grows, so a history of any length draws with a
// bounded number of points and a bounded memory.

#include "record/track_record.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentravo::service {

// The curve keeps between this many points and twice as many once it has that many.
inline constexpr std::size_t kCurvePoints = 240;

struct CurvePoint {
    std::int64_t time = 0; // when the trade settled (its expiry), UTC seconds
    std::uint64_t wins = 0;
    std::uint64_t decided = 0; // wins and losses up to and including this point

    double hitRate() const { return decided ? static_cast<double>(wins) / decided : 0.0; }
    Interval interval() const { return wilsonInterval(wins, decided); }
    bool operator==(const CurvePoint&) const = default;
};

class HitRateCurve {
public:
    // A trade settled at `time` with `outcome`; only wins and losses move the curve. Times
    // before the newest point count at the newest point's time, so the curve never runs back.
    void add(std::int64_t time, Outcome outcome);

    // Oldest first; the newest point always holds every trade counted so far.
    const std::vector<CurvePoint>& points() const { return m_points; }

private:
    std::vector<CurvePoint> m_points;
    std::uint64_t m_wins = 0;
    std::uint64_t m_decided = 0;
};

} // namespace zentravo::service
