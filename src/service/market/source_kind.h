#pragma once
// The kinds of price source, each named once: what the command line and the message header
// call it, the kind of record its signals make, and how it delivers prices. A new source is
// one row here and its class.

#include <array>
#include <optional>
#include <string_view>

namespace zentravo::service {

enum class SourceKind { Simulated, Replay, Stdin, Fix };

// What a record's signals were given on. A history holds one kind only: a hit rate over
// made-up prices, a replay of old bars, live prices and a tick stream recorded earlier tell
// different things. A source that gives ticks makes a live record or a recorded one, as the
// stamps of its ticks say (sources/ticks.h): each tick of a live one came within a few seconds
// of its stamp.
enum class RecordKind { Simulated, Replay, Live, Recorded };

struct SourceKindInfo {
    SourceKind kind;
    std::string_view name; // "--source NAME", the message header, each signal's source
    RecordKind record;
    // It makes its bars itself (the simulated market): it cannot fall silent, and it takes a
    // new path at every start, so its prices settle no trade of an earlier run.
    bool makesItsOwnBars;
    // It has the ticks its bars are made of: a trade then enters at the first tick after its
    // delay and ends at the last tick before its expiry. Its record is live or recorded, as
    // its ticks' stamps say; `record` is the live one.
    bool givesTicks;
};

inline constexpr std::array<SourceKindInfo, 4> kSourceKinds{{
    {SourceKind::Simulated, "simulated", RecordKind::Simulated, true, false},
    {SourceKind::Replay, "replay", RecordKind::Replay, false, false},
    {SourceKind::Stdin, "stdin", RecordKind::Live, false, true},
    {SourceKind::Fix, "fix", RecordKind::Live, false, true},
}};

const SourceKindInfo& sourceKind(SourceKind kind);
// The row whose name is `name`; none for a name no source has.
std::optional<SourceKind> sourceKindNamed(std::string_view name);

// What every place that shows the simulated source's signals says, so that nobody takes its
// random walk for a market: the first line of the trade log and the start-up lines begin with
// the label, the history command's output and the record page with its marker.
inline constexpr std::string_view kSimulatedLabel = "SIMULATED PRICES, not a market";
inline constexpr std::string_view kSimulatedMarker =
    kSimulatedLabel.substr(0, kSimulatedLabel.find(','));
// The same for a record of ticks stamped in the past: whatever shows it says so, with the span
// of time its prices were stamped in.
inline constexpr std::string_view kRecordedMarker = "RECORDED PRICES";

// "simulated", "replay", "live", "recorded": as a history keeps it and the record JSON shows it.
std::string_view recordKindName(RecordKind kind);
std::optional<RecordKind> recordKindNamed(std::string_view name);
// What a person reads: "the simulated market", "a replay of bar files", "live prices", "a
// recorded tick stream".
std::string_view recordKindText(RecordKind kind);
// Whether a start of a source whose record is `starting` (its row's) may go on with a record
// of `kept`: the same kind; a source of live prices (which gives ticks) also a recorded one.
bool mayGoOn(RecordKind starting, RecordKind kept);

} // namespace zentravo::service
