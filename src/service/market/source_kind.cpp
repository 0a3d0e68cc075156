/*
 * Looks up source and record kinds in small constant tables by linear search, from kind to row or
 * from name to kind. Names must match exactly, case included, and an unknown name gives an empty
 * optional.
 */
#include "market/source_kind.h"

#include <algorithm>

namespace zentravo::service {
namespace {

struct RecordKindNames {
    RecordKind kind;
    std::string_view name;
    std::string_view text;
};

constexpr std::array<RecordKindNames, 3> kRecordKinds{{
    {RecordKind::Simulated, "simulated", "the simulated market"},
    {RecordKind::Replay, "replay", "a replay of bar files"},
    {RecordKind::Live, "live", "live prices"},
}};

const RecordKindNames& namesOf(RecordKind kind) {
    return *std::find_if(kRecordKinds.begin(), kRecordKinds.end(),
                         [kind](const RecordKindNames& n) { return n.kind == kind; });
}

} // namespace

// The four SourceKind values each have a row in kSourceKinds, so the search ends on one; the
// reference points into a table that lives as long as the program.
const SourceKindInfo& sourceKind(SourceKind kind) {
    return *std::find_if(kSourceKinds.begin(), kSourceKinds.end(),
                         [kind](const SourceKindInfo& s) { return s.kind == kind; });
}

std::optional<SourceKind> sourceKindNamed(std::string_view name) {
    for (const SourceKindInfo& s : kSourceKinds)
        if (s.name == name) return s.kind;
    return std::nullopt;
}

std::string_view recordKindName(RecordKind kind) {
    return namesOf(kind).name;
}

std::optional<RecordKind> recordKindNamed(std::string_view name) {
    for (const RecordKindNames& n : kRecordKinds)
        if (n.name == name) return n.kind;
    return std::nullopt;
}

std::string_view recordKindText(RecordKind kind) {
    return namesOf(kind).text;
}

} // namespace zentravo::service
