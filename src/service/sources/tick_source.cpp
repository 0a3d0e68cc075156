#include "sources/tick_source.h"

#include "feed/instruments.h"
#include "text/utc_time.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace zentravo::service {
TickSource::TickSource(int fd, std::string name, Report report, WallClock wallClock,
                       Rejected rejected)
    : m_fd(fd), m_name(std::move(name)), m_report(std::move(report)),
      m_wallClock(wallClock ? std::move(wallClock) : WallClock(&nowExactSeconds)),
      m_rejected(std::move(rejected)) {}

TickSource::~TickSource() {
    stop();
    if (m_reader.joinable()) m_reader.join();
}

void TickSource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    std::lock_guard lock(m_mutex);
    m_calendar = std::move(calendar);
    m_hours.emplace(*m_calendar);
}

void TickSource::resumeAfter(const KeptUntil& kept) {
    // A tick for a kept minute is late, as it would have been had the service not stopped.
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (kept[i]) m_builder.closedUntil(i, *kept[i]);
}

std::vector<BarEvent> TickSource::warmUp() {
    // Ticks carry no history; the board fills as bars arrive. The reader starts here so
    // nothing is read before the service is ready for it.
    if (m_fd >= 0 && !m_reader.joinable()) m_reader = std::thread([this] { read(); });
    return {};
}

void TickSource::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

std::optional<double> TickSource::priceClock() const {
    std::lock_guard lock(m_mutex);
    return m_builder.clock(m_wallClock());
}

Coverage TickSource::priced() const {
    std::lock_guard lock(m_mutex);
    Coverage priced{};
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        priced[i] = m_builder.priced(i);
    return priced;
}

bool TickSource::untouched(std::size_t instrument) const {
    std::lock_guard lock(m_mutex);
    return m_builder.untouched(instrument);
}

TickCounts TickSource::counts() {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool TickSource::next(std::vector<BarEvent>& bars) {
    std::vector<Tick> unused;
    const std::size_t before = bars.size();
    while (nextWithTicks(bars, unused))
        if (bars.size() > before) return true;
    return false;
}

bool TickSource::nextWithTicks(std::vector<BarEvent>& bars, std::vector<Tick>& ticks) {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_stopped) return false;
        // The clock runs on between ticks: a live feed's last bar closes a little after its
        // minute even if the market has gone quiet.
        if (!m_ended) m_builder.closeQuiet(m_wallClock(), m_ready);
        if (!m_ready.empty()) {
            bars.insert(bars.end(), m_ready.begin(), m_ready.end());
            m_ready.clear();
            // Taken with the bars, so that no tick comes before the bar it closed.
            ticks.insert(ticks.end(), m_readyTicks.begin(), m_readyTicks.end());
            m_readyTicks.clear();
            return true;
        }
        if (m_ended) {
            // The ticks after the last bar that closed: nothing else will take them, and
            // whether they went with that bar depended only on how soon it was taken.
            if (m_readyTicks.empty()) return false;
            ticks.insert(ticks.end(), m_readyTicks.begin(), m_readyTicks.end());
            m_readyTicks.clear();
            return true;
        }
        m_changed.wait_for(lock, kTickPoll);
    }
}

void TickSource::skipped(TickRejection reason, long number, const std::string& problem) {
    // A line by its line number, as an editor shows it; a pushed tick is a quote of its feed.
    const std::string where = m_fd < 0 ? m_name + " quote " + std::to_string(number)
                                       : m_name + ":" + std::to_string(number);
    std::string report = where + ": " + problem + ", skipped";
    if (m_rejected)
        m_rejected(reason, report);
    else
        m_report(report);
}

void TickSource::takeLine(std::string_view line) {
    const TickLine parsed = parseTickLine(line);
    if (parsed.tick) return push(*parsed.tick);
    std::unique_lock lock(m_mutex);
    const long number = ++m_counts.taken;
    if (parsed.error.empty()) return; // a blank line
    ++m_counts.unreadable;
    lock.unlock();
    skipped(TickRejection::Unreadable, number, parsed.error);
}

void TickSource::push(const Tick& tick) {
    std::unique_lock lock(m_mutex);
    const long number = ++m_counts.taken;
    // By the tick's own time: a recorded stream keeps the hours it was recorded in.
    if (m_hours &&
        !m_hours->isOpen(tick.instrument, static_cast<std::int64_t>(std::floor(tick.time)))) {
        ++m_counts.closed;
        lock.unlock();
        return skipped(TickRejection::Closed, number,
                       "tick at " + formatSecond(static_cast<std::int64_t>(std::floor(tick.time))) +
                           ": " + std::string(feed::kInstruments[tick.instrument].displayName) +
                           "'s market is closed");
    }
    const TickResult result = m_builder.add(tick, m_wallClock(), m_ready);
    switch (result.verdict) {
    case TickVerdict::Used: {
        m_readyTicks.push_back(tick);
        // A waiting next() has nothing to take until a bar closes: waking it for every tick
        // would cost a thread switch each.
        const bool closed = !m_ready.empty();
        lock.unlock();
        if (closed) m_changed.notify_all();
        return;
    }
    case TickVerdict::Ahead: {
        const long count = ++m_counts.ahead;
        lock.unlock();
        // Counted in the line itself: a clock fault upstream goes on for as long as nobody
        // fixes it, and the service may never reach the end of its input to sum it up.
        return skipped(TickRejection::Ahead, number,
                       result.reason + " (" + std::to_string(count) +
                           (count == 1 ? " such tick" : " such ticks") + " so far)");
    }
    case TickVerdict::Late:
        ++m_counts.late;
        lock.unlock();
        return skipped(TickRejection::Late, number, result.reason);
    case TickVerdict::BadPrice:
        ++m_counts.badPrice;
        lock.unlock();
        return skipped(TickRejection::BadPrice, number, result.reason);
    case TickVerdict::Jump:
        ++m_counts.jump;
        lock.unlock();
        return skipped(TickRejection::Jump, number, result.reason);
    }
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
                    long number;
                    {
                        std::lock_guard lock(m_mutex);
                        number = ++m_counts.taken;
                        ++m_counts.unreadable;
                    }
                    skipped(TickRejection::TooLong, number,
                            "line longer than " + std::to_string(kMaxTickLineBytes) + " bytes");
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
    if (!pending.empty() && !overlong) takeLine(pending);
    TickCounts counts;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        counts = m_counts;
    }
    m_report(m_name + ": end of input after " + std::to_string(counts.taken) + " lines (" +
             std::to_string(counts.unreadable) + " unreadable, " + std::to_string(counts.ahead) +
             " ahead of the clock, " + std::to_string(counts.late) + " late, " +
             std::to_string(counts.badPrice) + " no price, " + std::to_string(counts.jump) +
             " too far from the recent price, " + std::to_string(counts.closed) +
             " outside trading hours)");
    m_changed.notify_all();
}

} // namespace zentravo::service
