// Tick lines arrive from any adapter on standard input. Every line must parse to a usable
// tick or a reason, and the bars built from the ticks must be valid bars.
#include "ticks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace zentravo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TickBars builder;
    std::vector<BarEvent> closed;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        const TickLine t = parseTickLine(line);
        if (t.tick) {
            if (!t.error.empty() || t.tick->instrument >= kInstrumentCount ||
                !(t.tick->price > 0) || !std::isfinite(t.tick->price) || !(t.tick->time >= 0))
                std::abort();
            builder.add(*t.tick, closed);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    builder.closeUpTo(1e12, closed);
    for (const BarEvent& e : closed)
        if (!barProblem(e.bar).empty()) std::abort();
    return 0;
}
