/*
 * Sends the service's state to systemd through sd_notify and holds the watchdog pings in beat() to
 * the interval read at construction.
 */
#include "commands/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace zentravo::service {

SystemdNotifier::SystemdNotifier() : m_lastPing(std::chrono::steady_clock::now()) {
    std::uint64_t usec = 0;
    // A watchdog of 30,000,000 microseconds gives a ping every 15 s; without one the interval
    // stays empty and beat() returns at once.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        m_pingInterval = std::chrono::microseconds(usec / 2);
}

void SystemdNotifier::ready(std::string_view status) {
    sd_notify(0, ("READY=1\nSTATUS=" + std::string(status)).c_str());
}

void SystemdNotifier::status(std::string_view status) {
    sd_notify(0, ("STATUS=" + std::string(status)).c_str());
}

void SystemdNotifier::stopping() {
    sd_notify(0, "STOPPING=1");
}

void SystemdNotifier::beat(SteadyTime now) {
    if (!m_pingInterval || now - m_lastPing < *m_pingInterval) return;
    m_lastPing = now;
    sd_notify(0, "WATCHDOG=1");
}

} // namespace zentravo::service
