// Tick lines arrive from any adapter on standard input. Every line must parse to a tick or a
// reason, the bars built from the ticks must be valid bars (whatever prices they carried), and each
// instrument's bars must come from its own ticks alone: whatever another instrument's ticks hold,
// and whenever the quiet bars are looked for, an instrument gets the bars its ticks give it. The
// one thing a stream's ticks decide together is its kind (live or recorded, told by the first
// tick that can tell): the runs of one instrument alone go on as the stream's kind.
//
// The harness keeps the wall clock the ticks arrive by: it starts at the first tick's time,
// follows a tick that lies up to kFollowSeconds ahead of it (arriving kLagSeconds after its
// time), and a line "@<seconds>" moves it on and looks for quiet bars.
#include "sources/ticks.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace zentravo::service;

namespace {

constexpr double kFollowSeconds = 600;
constexpr double kLagSeconds = 2;
constexpr double kEndOfRun = 1e7; // seconds after the last arrival: every bar has closed

struct Step {
    std::optional<Tick> tick; // nothing: a clock line
    double arrival = 0;
};

std::vector<Step> stepsOf(std::string_view text) {
    std::vector<Step> steps;
    std::optional<double> clock;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.starts_with('@')) {
            double to = 0;
            const auto [stop, ec] = std::from_chars(line.data() + 1, line.data() + line.size(), to);
            if (ec == std::errc() && std::isfinite(to) && clock && to > *clock) clock = to;
            if (clock) steps.push_back({std::nullopt, *clock});
        } else if (const TickLine t = parseTickLine(line); t.tick) {
            // The price may be any number: whether it is one the bars take is the builder's
            // to judge, and the bars below must be valid whatever it was.
            if (!t.error.empty() || t.tick->instrument >= kInstrumentCount || !(t.tick->time >= 0))
                std::abort();
            if (!clock) clock = t.tick->time;
            if (t.tick->time <= *clock + kFollowSeconds)
                clock = std::max(*clock, t.tick->time + kLagSeconds);
            steps.push_back({t.tick, *clock});
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return steps;
}

// The kind of stream the ticks tell, if any does.
std::optional<RecordKind> kindOf(const std::vector<Step>& steps) {
    TickBars builder;
    std::vector<BarEvent> closed;
    for (const Step& s : steps)
        if (s.tick) builder.add(*s.tick, s.arrival, closed);
    return builder.kind();
}

// The bars of the ticks of `only` (every instrument when empty), on a stream of `kind` when
// known. `pollEveryTick` looks for quiet bars after every tick instead of at the clock lines
// only.
std::vector<BarEvent> barsOf(const std::vector<Step>& steps, std::optional<std::size_t> only,
                             bool pollEveryTick, std::optional<RecordKind> kind) {
    TickBars builder;
    if (kind) builder.goOnAs(*kind);
    std::vector<BarEvent> closed;
    for (const Step& s : steps) {
        if (s.tick && (!only || s.tick->instrument == *only))
            builder.add(*s.tick, s.arrival, closed);
        if (!s.tick || pollEveryTick) builder.closeQuiet(s.arrival, closed);
    }
    if (!steps.empty()) builder.closeQuiet(steps.back().arrival + kEndOfRun, closed);
    return closed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<Step> steps = stepsOf(text);
    const std::optional<RecordKind> kind = kindOf(steps);
    const std::vector<BarEvent> all = barsOf(steps, std::nullopt, false, kind);
    std::vector<bool> seen(kInstrumentCount, false);
    for (const BarEvent& e : all) {
        if (!barProblem(e.bar).empty()) std::abort();
        seen[e.instrument] = true;
    }
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!seen[i]) continue;
        std::vector<Bar> mine;
        for (const BarEvent& e : all)
            if (e.instrument == i) mine.push_back(e.bar);
        for (std::size_t k = 1; k < mine.size(); ++k)
            if (mine[k].time <= mine[k - 1].time) std::abort();
        std::vector<Bar> alone;
        for (const BarEvent& e : barsOf(steps, i, true, kind))
            alone.push_back(e.bar);
        if (alone != mine) std::abort();
    }
    return 0;
}
