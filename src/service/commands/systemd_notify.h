#pragma once
// What the service tells systemd when a unit of Type=notify runs it (NOTIFY_SOCKET set):
// that it is ready, that it is alive (when the unit sets WatchdogSec), that it is stopping.
// Without NOTIFY_SOCKET every call does nothing.

#include <chrono>
#include <optional>
#include <string_view>

namespace zentravo::service {

class SystemdNotifier {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Reads the watchdog's setting (WATCHDOG_USEC, for this process).
    SystemdNotifier();

    // How often to tell systemd the service is alive: half the watchdog's time, as systemd
    // asks; nothing without a watchdog.
    std::optional<std::chrono::microseconds> pingInterval() const { return m_pingInterval; }

    // READY=1, with `status` as the line systemctl status shows.
    void ready(std::string_view status);
    // STATUS=`status`: the line systemctl status shows, when what it says has changed.
    void status(std::string_view status);
    // STOPPING=1
    void stopping();
    // From the loop that builds messages, at least twice per ping interval: WATCHDOG=1 once
    // a ping interval has passed since the last one.
    void beat(SteadyTime now = std::chrono::steady_clock::now());

private:
    std::optional<std::chrono::microseconds> m_pingInterval;
    SteadyTime m_lastPing;
};

} // namespace zentravo::service
