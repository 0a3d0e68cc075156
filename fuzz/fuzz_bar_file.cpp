// Bar files for the replay and the backtest come from anywhere. Whatever the bytes, the
// parser must either refuse the file with "name:line: reason" or give bars the engine can
// trust: valid prices, whole minutes, each instrument's times rising.
#include "market/markets.h"
#include "sources/bar_file.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace zentravo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const BarFileResult r = parseBarFile(text, "EURUSD.csv");
    if (!r.ok()) {
        if (!r.error.starts_with("EURUSD.csv:") || !r.bars.empty()) std::abort();
        return 0;
    }
    if (r.bars.empty()) std::abort();
    std::array<std::optional<std::int64_t>, kInstrumentCount> last;
    for (const BarFileLine& b : r.bars) {
        if (b.event.instrument >= kInstrumentCount || !barProblem(b.event.bar).empty())
            std::abort();
        auto& previous = last[b.event.instrument];
        if (previous && b.event.bar.time <= *previous) std::abort();
        previous = b.event.bar.time;
    }
    return 0;
}
