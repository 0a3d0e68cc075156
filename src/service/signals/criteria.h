#pragma once
// What the engine says about one instrument after a closed bar, in the terms of the
// message: five criteria, the trend (which c3 and c4 also carry) and the signal.

#include "feed/record.h"

namespace zentravo::service {

// The message's own meanings: the engine decides in the terms the board reads.
using feed::Signal;
using feed::Trend;

struct Criteria {
    bool c1 = false;           // trend strength
    bool c2 = false;           // momentum on the trend's side and not exhausted
    bool c5 = false;           // MACD on the trend's side
    Trend trend = Trend::None; // c3 = up, c4 = down
    Signal signal = Signal::None;

    // As the message carries them: c1..c5 met, c3 and c4 from the trend, and the signal.
    feed::RecordValues values() const {
        feed::RecordValues v;
        v.criteria = {c1, c2, false, false, c5};
        v.setTrend(trend);
        v.signal = signal;
        return v;
    }

    bool operator==(const Criteria&) const = default;
};

} // namespace zentravo::service
