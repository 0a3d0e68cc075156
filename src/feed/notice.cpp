#include "feed/notice.h"

#include "feed/message.h"

#include <algorithm>

namespace zentravo::feed {
namespace {

// Seconds up to this, then minutes up to this many, then hours: whole numbers that still tell
// a short gap from a long one.
constexpr std::int64_t kSecondsShownUpTo = 120;
constexpr std::int64_t kMinutesShownUpTo = 120;

// The instrument whose display name begins `text` and is followed by one of `after`.
const Instrument* namedAt(std::string_view text, std::initializer_list<std::string_view> after) {
    for (const Instrument& i : kInstruments) {
        if (!text.starts_with(i.displayName)) continue;
        const std::string_view rest = text.substr(i.displayName.size());
        if (std::any_of(after.begin(), after.end(),
                        [&](std::string_view a) { return rest.starts_with(a); }))
            return &i;
    }
    return nullptr;
}

// The list after `notice` in `line`, item by item: `take` is handed what follows each item's
// start and returns how much of it the item holds, or nothing to end the list.
template <class Take> void walk(std::string_view line, std::string_view notice, Take take) {
    const std::size_t at = line.find(notice);
    if (at == std::string_view::npos) return;
    line.remove_prefix(at + notice.size());
    while (true) {
        const std::size_t used = take(line);
        if (used == 0) return;
        line.remove_prefix(used);
        if (!line.starts_with(kNoticeSeparator)) return;
        line.remove_prefix(kNoticeSeparator.size());
    }
}

// Where an item's free text ends: at the next separator or the notice's end.
std::size_t textEnd(std::string_view text) {
    return std::min({text.find(kNoticeSeparator), text.find(kNoticeEnd), text.size()});
}

} // namespace

std::string quietText(std::int64_t s) {
    if (s < kSecondsShownUpTo) return std::to_string(s) + " s";
    if (s < kMinutesShownUpTo * 60) return std::to_string(s / 60) + " min";
    return std::to_string(s / 3600) + " h";
}

std::string staleNotice(const std::vector<StaleItem>& items) {
    std::string out;
    for (const StaleItem& item : items) {
        out += out.empty() ? kStaleNotice : kNoticeSeparator;
        out += std::string(kInstruments[item.instrument].displayName) + std::string(kStaleFor) +
               quietText(item.quietSeconds);
    }
    return out.empty() ? out : out + std::string(kNoticeEnd);
}

std::string closedNotice(const std::vector<ClosedItem>& items) {
    // Instruments that open together are named together, at the place of the first of them.
    std::vector<std::string> groups;
    std::vector<std::string> untils;
    for (const ClosedItem& item : items) {
        const auto same = std::find(untils.begin(), untils.end(), item.until);
        const std::string name(kInstruments[item.instrument].displayName);
        if (same == untils.end()) {
            untils.push_back(item.until);
            groups.push_back(name);
        } else {
            groups[static_cast<std::size_t>(same - untils.begin())] +=
                std::string(kNoticeSeparator) + name;
        }
    }
    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g)
        out += std::string(g == 0 ? kClosedNotice : kNoticeSeparator) + groups[g] +
               std::string(kClosedUntil) + untils[g];
    return out.empty() ? out : out + std::string(kNoticeEnd);
}

std::string notOfferedNotice(const std::vector<std::size_t>& instruments) {
    std::string out;
    for (const std::size_t i : instruments)
        out += std::string(out.empty() ? kNotOfferedNotice : kNoticeSeparator) +
               std::string(kInstruments[i].displayName);
    return out.empty() ? out : out + std::string(kNoticeEnd);
}

NamedInstruments readNotices(std::string_view log) {
    NamedInstruments named;
    const std::string_view line = log.substr(0, log.find(kLogLineSeparator));
    // "APPLE for 75 s": the name, then its time.
    walk(line, kStaleNotice, [&](std::string_view item) -> std::size_t {
        const Instrument* i = namedAt(item, {kStaleFor});
        if (!i) return 0;
        named.stale[i->index()] = true;
        return i->displayName.size() + textEnd(item.substr(i->displayName.size()));
    });
    // "APPLE" followed by the next name, or "APPLE until Mon 14:30 UTC".
    walk(line, kClosedNotice, [&](std::string_view item) -> std::size_t {
        const Instrument* i = namedAt(item, {kNoticeSeparator, kClosedUntil});
        if (!i) return 0;
        named.closed[i->index()] = true;
        const std::string_view rest = item.substr(i->displayName.size());
        return i->displayName.size() + (rest.starts_with(kClosedUntil) ? textEnd(rest) : 0);
    });
    // "DELL" followed by the next name or the notice's end.
    walk(line, kNotOfferedNotice, [&](std::string_view item) -> std::size_t {
        const Instrument* i = namedAt(item, {kNoticeSeparator, kNoticeEnd});
        if (!i && !item.empty()) {
            // The last name may end the line.
            for (const Instrument& candidate : kInstruments)
                if (item == candidate.displayName) i = &candidate;
        }
        if (!i) return 0;
        named.notOffered[i->index()] = true;
        return i->displayName.size();
    });
    return named;
}

} // namespace zentravo::feed
