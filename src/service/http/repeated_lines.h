#pragma once
// Lines that may come in floods, such as the HTTP library's one line per connection it
// refuses: the first of a kind is written at once, its repeats within kRepeatedLineInterval
// are only counted, and the count goes out with the next one written or when the writer
// stops. An attack then costs a few lines a minute, not one per connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zentravo::service {

inline constexpr std::chrono::seconds kRepeatedLineInterval{10};
// Kinds remembered at most; past that a line is written as it comes.
inline constexpr std::size_t kMaxRepeatedLineKinds = 64;

class RepeatedLines {
public:
    using Clock = std::chrono::steady_clock;

    // What to write for `line` arriving at `now`: the line itself, with the number of its
    // repeats held back since it was last written ("... (and 43 more like it)"), or nothing
    // while its repeats are held back. Safe from any thread.
    std::vector<std::string> take(const std::string& line, Clock::time_point now);

    // The kinds with repeats held back, each with their number; forgets them.
    std::vector<std::string> flush();

private:
    struct Kind {
        Clock::time_point written;
        std::uint64_t heldBack = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Kind> m_kinds;
};

} // namespace zentravo::service
