/*
 * Reads tick lines on a thread of its own and hands the resulting bars to whoever calls next().
 * read() cuts the input into lines, takeLine() feeds each parsed tick to m_builder, and finished
 * bars gather in m_ready until next() takes them. m_mutex guards the builder, m_ready, the arrival
 * time and the two flags; m_lineNumber belongs to the reader thread alone, and reports are made
 * there without the lock. warmUp() has to run first, since it starts the reader.
 */
#include "tick_source.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace zentravo::service {

TickSource::TickSource(int fd, std::string name, Report report)
    : m_fd(fd), m_name(std::move(name)), m_report(std::move(report)) {}

TickSource::~TickSource() {
    stop();
    // The reader uses the members, so it must finish before they are destroyed.
    if (m_reader.joinable()) m_reader.join();
}

// A second call leaves the running reader alone; assigning over a joinable std::thread would end
// the program.
std::vector<BarEvent> TickSource::warmUp() {
    // Ticks carry no history; the board fills as bars arrive. The reader starts here so
    // nothing is read before the service is ready for it.
    if (!m_reader.joinable()) m_reader = std::thread([this] { read(); });
    return {};
}

void TickSource::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool TickSource::next(std::vector<BarEvent>& bars) {
    std::unique_lock lock(m_mutex);
    while (true) {
        // A stop wins over bars still waiting, while the end of input is looked at only after they
        // are handed over.
        if (m_stopped) return false;
        if (!m_ready.empty()) {
            bars.insert(bars.end(), m_ready.begin(), m_ready.end());
            m_ready.clear();
            return true;
        }
        if (m_ended) return false;
        // The stream's clock runs on between ticks: a live feed's last bar closes a little
        // after its minute even if the market has gone quiet.
        if (const auto last = m_builder.streamTime()) {
            // If streamTime() is 14:05:58 and the last tick came 8 s ago, closeUpTo() gets
            // 14:06:01, the 5 s grace taken off.
            const auto quiet = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                             m_lastTickArrival - kTickCloseGrace);
            m_builder.closeUpTo(*last + quiet.count(), m_ready);
            if (!m_ready.empty()) continue;
        }
        // The timeout matters: no notification comes when a quiet minute runs out.
        m_changed.wait_for(lock, kTickPoll);
    }
}

void TickSource::takeLine(std::string_view line) {
    ++m_lineNumber;
    TickLine parsed = parseTickLine(line);
    std::string problem = std::move(parsed.error);
    if (parsed.tick) {
        std::lock_guard lock(m_mutex);
        problem = m_builder.add(*parsed.tick, m_ready);
        // A rejected tick does not restart the quiet period.
        if (problem.empty()) m_lastTickArrival = std::chrono::steady_clock::now();
    }
    if (!problem.empty())
        m_report(m_name + ":" + std::to_string(m_lineNumber) + ": " + problem + ", skipped");
    else
        m_changed.notify_all();
}

void TickSource::read() {
    std::string pending;
    bool overlong = false; // dropping the rest of a line that grew past the limit
    char buffer[4096];
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) return;
        }
        pollfd p{m_fd, POLLIN, 0};
        // The timeout brings a silent input back to the stop check; a blocking read would hold up
        // the join in the destructor.
        const int ready = ::poll(&p, 1, static_cast<int>(kTickPoll.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (overlong) {
                    // takeLine() is not called for this line, so it is counted here to keep later
                    // line numbers right.
                    ++m_lineNumber;
                    m_report(m_name + ":" + std::to_string(m_lineNumber) + ": line longer than " +
                             std::to_string(kMaxTickLineBytes) + " bytes, skipped");
                } else {
                    takeLine(pending);
                }
                pending.clear();
                overlong = false;
            } else if (!overlong) {
                pending.push_back(c);
                if (pending.size() > kMaxTickLineBytes) {
                    overlong = true;
                    pending.clear();
                }
            }
        }
    }
    // The last line may lack its line end.
    if (!pending.empty() && !overlong) takeLine(pending);
    m_report(m_name + ": end of input after " + std::to_string(m_lineNumber) + " lines");
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

} // namespace zentravo::service
