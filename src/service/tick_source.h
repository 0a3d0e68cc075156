#pragma once
// Bars built from tick lines read from a file descriptor (standard input in the service),
// written by any adapter. A bad line is reported with its line number and skipped; the
// service carries on. A live feed's bar also closes a few seconds after its minute ends
// when no later tick arrives to close it (a quiet market).

#include "price_source.h"
#include "ticks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zentravo::service {

// How long after its minute a bar waits for late ticks before the clock closes it.
inline constexpr std::chrono::seconds kTickCloseGrace{5};
// How often the reader looks for a stop request while its input is silent.
inline constexpr std::chrono::milliseconds kTickPoll{200};

class TickSource : public PriceSource {
public:
    using Report = std::function<void(const std::string&)>;

    // Reads `fd` (not closed here) on a thread of its own; `name` prefixes reports
    // ("stdin:12: bad price 'x'"), which go to `report`.
    TickSource(int fd, std::string name, Report report);
    ~TickSource() override;

    std::string_view name() const override { return "stdin"; }
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override;

private:
    void read();
    void takeLine(std::string_view line);

    int m_fd;
    std::string m_name;
    Report m_report;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    TickBars m_builder;
    std::vector<BarEvent> m_ready;
    std::chrono::steady_clock::time_point m_lastTickArrival;
    bool m_ended = false;
    bool m_stopped = false;
    long m_lineNumber = 0;
    std::thread m_reader;
};

} // namespace zentravo::service
