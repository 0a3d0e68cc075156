// A calendar file is written by an operator: any text must either stop the start with its line
// or give a calendar whose every answer holds together. Each instrument's state is asked every
// few hours over a fortnight: an instant lies within the state's known bounds, and the state
// changes at its bound, as the cursor that keeps states between questions agrees.
#include "market/calendar_file.h"

#include <cstdlib>
#include <string>

using namespace zentravo::service;

namespace {

constexpr std::int64_t kFirst = 1773014400; // 2026-03-09T00:00Z, a Monday
constexpr std::int64_t kStep = 5 * 3600 + 17 * 60;
constexpr std::int64_t kSpan = 14 * 86400;

const TradingCalendar& standard() {
    static const TradingCalendar calendar = [] {
        std::string error;
        auto c = TradingCalendar::standard(error);
        if (!c) std::abort(); // no time-zone database: nothing to fuzz against
        return *c;
    }();
    return calendar;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxCalendarFileBytes) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto calendar = amendCalendar(standard(), text, "fuzz.conf", error);
    if (!calendar) {
        if (!error.starts_with("fuzz.conf")) std::abort();
        return 0;
    }
    HoursCursor cursor(*calendar);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        for (std::int64_t t = kFirst; t < kFirst + kSpan; t += kStep) {
            const MarketState state = calendar->at(i, t);
            if ((state.since && *state.since > t) || (state.until && *state.until <= t))
                std::abort();
            if (state.until && calendar->at(i, *state.until).open == state.open) std::abort();
            if (cursor.at(i, t) != state) std::abort();
        }
    return 0;
}
