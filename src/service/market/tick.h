#pragma once
// One price of one instrument at one moment, as a live source (tick lines, a FIX session)
// takes it in. sources/ticks.h builds the bars from them.

#include <cstddef>

namespace zentravo::service {

// How long after its minute a bar waits for late ticks before the clock closes it.
inline constexpr double kTickCloseGraceSeconds = 5;

struct Tick {
    std::size_t instrument = 0;
    double time = 0; // UTC seconds, fractions allowed
    double price = 0;
};

} // namespace zentravo::service
