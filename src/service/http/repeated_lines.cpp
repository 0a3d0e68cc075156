/*
 * Passes a line on at once, then holds back equal ones for an interval and adds their count to the
 * next that passes; flush gives out the counts still held. Both methods lock m_mutex.
 */
#include "http/repeated_lines.h"

namespace zentravo::service {
namespace {

std::string withCount(const std::string& line, std::uint64_t heldBack) {
    if (heldBack == 0) return line;
    return line + " (and " + std::to_string(heldBack) + " more like it since)";
}

} // namespace

std::vector<std::string> RepeatedLines::take(const std::string& line, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_kinds.find(line);
    if (it == m_kinds.end()) {
        // When the table is full, a new line still passes but is not remembered, so its repeats
        // pass too.
        if (m_kinds.size() < kMaxRepeatedLineKinds) m_kinds.emplace(line, Kind{now, 0});
        return {line};
    }
    Kind& kind = it->second;
    if (now - kind.written < kRepeatedLineInterval) {
        ++kind.heldBack;
        return {};
    }
    const std::string out = withCount(line, kind.heldBack);
    kind = {now, 0};
    return {out};
}

std::vector<std::string> RepeatedLines::flush() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [line, kind] : m_kinds)
        if (kind.heldBack > 0) out.push_back(withCount(line, kind.heldBack));
    // Forgetting every line lets its next occurrence pass at once.
    m_kinds.clear();
    return out;
}

} // namespace zentravo::service
