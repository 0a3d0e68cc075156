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
    // A tick for a kept minute is late, as it would have been had the service not stopped,
    // and the first tick after it is judged by the kept close, as by the tick before.
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (kept[i]) m_builder.closedUntil(i, kept[i]->minute, kept[i]->close);
}

std::optional<RecordKind> TickSource::recordKindNow() const {
    std::lock_guard lock(m_mutex);
    return m_builder.kind();
}

void TickSource::goOnWith(RecordKind kind) {
    std::lock_guard lock(m_mutex);
    m_builder.goOnAs(kind);
    m_kindReported = true;
}

std::vector<BarEvent> TickSource::warmUp() {
    // Ticks carry no history; the board fills as bars arrive. The reader starts here so
    // nothing is read before the service is ready for it.
    {
        std::lock_guard lock(m_mutex);
        m_builder.startedAt(m_wallClock());
    }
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

std::string TickSource::where(long number) const {
    // A line by its line number, as an editor shows it; a pushed tick is a quote of its feed.
    return m_fd < 0 ? m_name + " quote " + std::to_string(number)
                    : m_name + ":" + std::to_string(number);
}

void TickSource::skipped(TickRejection reason, long number, const std::string& problem) {
    std::string report = where(number) + ": " + problem + ", skipped";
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
    std::vector<TickOutcome> decided;
    m_builder.add(tick, m_wallClock(), number, m_ready, decided);
    settle(lock, decided);
}

void TickSource::settle(std::unique_lock<std::mutex>& lock,
                        const std::vector<TickOutcome>& decided) {
    std::vector<std::pair<TickRejection, std::string>> reports;
    std::string kindNote;
    if (!m_kindReported && m_builder.kind()) {
        m_kindReported = true;
        kindNote = m_name + ": " +
                   (*m_builder.kind() == RecordKind::Live
                        ? "its ticks come within " + std::to_string(long(kMaxLiveTickLagSeconds)) +
                              " s of their stamps: live prices"
                        : "its ticks are stamped in the past: a recorded tick stream, kept as "
                          "one (" +
                              std::string(kRecordedMarker) + "), not as live prices");
    }
    for (const TickOutcome& o : decided) {
        const auto skip = [&](TickRejection reason, long& count, std::string report) {
            ++count;
            reports.emplace_back(reason, where(o.tag) + ": " + std::move(report) + ", skipped");
        };
        switch (o.result.verdict) {
        case TickVerdict::Used:
            m_readyTicks.push_back(o.tick);
            break;
        case TickVerdict::Waiting:
            break;
        case TickVerdict::Ahead:
            // Counted in the line itself: a clock fault upstream goes on for as long as nobody
            // fixes it, and the service may never reach the end of its input to sum it up.
            skip(TickRejection::Ahead, m_counts.ahead,
                 o.result.reason + " (" + std::to_string(m_counts.ahead + 1) +
                     (m_counts.ahead == 0 ? " such tick" : " such ticks") + " so far)");
            break;
        case TickVerdict::Behind:
            skip(TickRejection::Behind, m_counts.otherKind, o.result.reason);
            break;
        case TickVerdict::Live:
            skip(TickRejection::Live, m_counts.otherKind, o.result.reason);
            break;
        case TickVerdict::Late:
            skip(TickRejection::Late, m_counts.late, o.result.reason);
            break;
        case TickVerdict::BadPrice:
            skip(TickRejection::BadPrice, m_counts.badPrice, o.result.reason);
            break;
        case TickVerdict::Jump:
            skip(TickRejection::Jump, m_counts.jump, o.result.reason);
            break;
        case TickVerdict::Unconfirmed:
            skip(TickRejection::Unconfirmed, m_counts.unconfirmed, o.result.reason);
            break;
        }
    }
    // A waiting next() has nothing to take until a bar closes: waking it for every tick
    // would cost a thread switch each.
    const bool closed = !m_ready.empty();
    lock.unlock();
    if (closed) m_changed.notify_all();
    if (!kindNote.empty()) m_report(kindNote);
    for (const auto& [reason, report] : reports) {
        if (m_rejected)
            m_rejected(reason, report);
        else
            m_report(report);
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
             " ahead of the clock, " + std::to_string(counts.otherKind) +
             " of another kind than the stream's first, " + std::to_string(counts.late) +
             " late, " + std::to_string(counts.badPrice) + " no price, " +
             std::to_string(counts.jump) + " too far from the recent price, " +
             std::to_string(counts.unconfirmed) + " not confirmed, " +
             std::to_string(counts.closed) + " outside trading hours)");
    m_changed.notify_all();
}

} // namespace zentravo::service
