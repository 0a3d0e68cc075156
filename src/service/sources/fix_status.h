#pragma once
// How the FIX price session is doing, as its operators see it: counted on the session's
// thread, read by the admin listener's.

#include "market/fix_session.h"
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
    // The market does not offer the instrument: it is left out until a quote of it comes.
    // False when that was known already.
    bool markNotOffered(std::size_t instrument);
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
