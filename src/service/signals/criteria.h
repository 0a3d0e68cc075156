#pragma once
// What the engine says about one instrument after a closed bar, in the terms of the
// message: five criteria, the trend (which c3 and c4 also carry) and the signal.

#include "record.h"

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

    bool operator==(const Criteria&) const = default;
};

} // namespace zentravo::service
