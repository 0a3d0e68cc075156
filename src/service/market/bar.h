#pragma once
// A closed one-minute price bar of one instrument, as every price source delivers it and
// the signal engine reads it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentravo::service {

inline constexpr std::int64_t kBarSeconds = 60;

struct Bar {
    std::int64_t time = 0; // start of the minute, UTC seconds since 1970
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;

    std::int64_t closeTime() const { return time + kBarSeconds; }
    bool operator==(const Bar&) const = default;
};

// A bar and the index of its instrument in feed::kInstruments.
struct BarEvent {
    std::size_t instrument = 0;
    Bar bar;

    bool operator==(const BarEvent&) const = default;
};

// Why a bar cannot be used (empty when it can): prices finite and positive, high and low
// around open and close, the time on a whole minute.
std::string_view barProblem(const Bar& bar);

} // namespace zentravo::service
