#pragma once
// The notices at the head of the trade log's first line, which tell a board why an
// instrument's record is all "0": its bars have stopped ("No new bar: EUR/USD for 4 min. "), its
// market is closed ("Closed: APPLE, DELL until Mon 14:30 UTC. "), or the venue the prices come
// from does not offer it ("Not offered by the venue: DELL. "). They are written and read here
// alone, so that the service and the board never disagree on their words. Each names
// instruments by the name the board shows.

#include "feed/instruments.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::feed {

inline constexpr std::string_view kStaleNotice = "No new bar: ";
inline constexpr std::string_view kStaleFor = " for ";
inline constexpr std::string_view kClosedNotice = "Closed: ";
inline constexpr std::string_view kClosedUntil = " until ";
inline constexpr std::string_view kNotOfferedNotice = "Not offered by the venue: ";
inline constexpr std::string_view kNoticeSeparator = ", ";
inline constexpr std::string_view kNoticeEnd = ". ";

// An instrument without a new bar, and for how long.
struct StaleItem {
    std::size_t instrument = 0; // index into kInstruments
    std::int64_t quietSeconds = 0;
};

// An instrument whose market is closed, and when it opens ("Mon 14:30 UTC"); the text must
// hold neither ", " nor ". ".
struct ClosedItem {
    std::size_t instrument = 0;
    std::string until;
};

// "No new bar: EUR/USD for 4 min, APPLE for 75 s. "; empty for no item.
std::string staleNotice(const std::vector<StaleItem>& items);
// "Closed: APPLE, DELL until Mon 14:30 UTC, BARCLAYS until Mon 08:00 UTC. ": the items in the
// order given, those that open together named before their time; empty for no item.
std::string closedNotice(const std::vector<ClosedItem>& items);

// "Not offered by the venue: DELL, BARCLAYS. "; empty for no instrument.
std::string notOfferedNotice(const std::vector<std::size_t>& instruments);

// How long a stale instrument has been quiet, as its notice says it: seconds up to two
// minutes, minutes up to two hours, then hours ("75 s", "4 min", "3 h").
std::string quietText(std::int64_t seconds);

// The instruments the notices in the first line of a trade log name, by index into
// kInstruments. A list ends at the first item that names no instrument in the notice's form.
struct NamedInstruments {
    std::array<bool, kInstruments.size()> stale{};
    std::array<bool, kInstruments.size()> closed{};
    std::array<bool, kInstruments.size()> notOffered{};
};
NamedInstruments readNotices(std::string_view log);

} // namespace zentravo::feed
