#pragma once
// How the FIX price session is doing, as its operators see it: counted on the session's
// thread, read by the admin listener's.

#include "market/markets.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace zentravo::service {

// A copy of the session's state at one moment.
struct FixSessionMetrics {
    bool loggedOn = false;
    std::string down; // why the session is not logged on; empty while it is
    std::uint64_t logons = 0;
    std::uint64_t disconnects = 0; // sessions that ended, logged on or not
    std::uint64_t ticks = 0;       // quotes handed to the bars
    std::uint64_t refusedMessages = 0;
    std::optional<double> lastMessageAgeSeconds; // none before the first message
    std::array<bool, kInstrumentCount> notOffered{};
    // Since the session was last logged on, or since the start while it never was; 0 while it
    // is.
    double downSeconds = 0;
    double heartbeatSeconds = 0; // the settings' HeartBtInt
};

class FixStatus {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    explicit FixStatus(SteadyTime start = std::chrono::steady_clock::now()) : m_downSince(start) {}

    void heartbeat(double seconds);
    void connecting(std::string why);
    void loggedOn();
    void loggedOut(std::string why, SteadyTime at = std::chrono::steady_clock::now());
    void received(SteadyTime at = std::chrono::steady_clock::now());
    void tick();
    void refused();
    // False when the instrument was known not to be offered already.
    bool notOffered(std::size_t instrument);
    // A quote of the instrument came: true when it was not offered until then. Takes no lock
    // for an offered one, as it is asked at every quote.
    bool offeredAgain(std::size_t instrument);

    FixSessionMetrics at(SteadyTime now) const;
    bool offers(std::size_t instrument) const;

private:
    mutable std::mutex m_mutex;
    FixSessionMetrics m_state;
    SteadyTime m_downSince;
    // Counted for every quote and message: no lock on the session's thread for them.
    std::atomic<std::uint64_t> m_ticks{0};
    std::atomic<SteadyTime::rep> m_lastMessage{kNoMessage};
    std::array<std::atomic<bool>, kInstrumentCount> m_notOffered{};
    static constexpr SteadyTime::rep kNoMessage = std::numeric_limits<SteadyTime::rep>::min();
};

} // namespace zentravo::service
