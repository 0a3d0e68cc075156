#pragma once
// Replays bar files: the first part at once as the warm start, the rest one minute of
// bars every 60/speed seconds, however far apart the bars' own times lie (a weekend gap
// does not stall the replay).

#include "sources/bar_file.h"
#include "sources/price_source.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

namespace zentravo::service {

// The fastest replay: a minute of bars every 60 microseconds.
inline constexpr double kMaxReplaySpeed = 1e6;

// Where a replay of `data` starts playing: its bars before this minute are its warm start
// (up to a day of minutes, never more than half of them, so that a replay is left); none
// for data too short to have one.
std::optional<std::int64_t> replayWarmUpEnd(const ReplayData& data);

class ReplaySource : public PriceSource {
public:
    // `data` must be ok(); `speed` above 0 and at most kMaxReplaySpeed (1 = real time, 60 = a
    // minute of bars a second).
    ReplaySource(ReplayData data, double speed);

    SourceKind kind() const override { return SourceKind::Replay; }
    // Leaves out the bars whose minute lies outside their instrument's hours, saying how many.
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    // The minutes whose every bar the history keeps join the warm start.
    void resumeAfter(const KeptUntil& kept) override;
    std::vector<BarEvent> warmUp() override;
    Coverage covers() const override;
    bool next(std::vector<BarEvent>& bars) override;
    void stop() override { m_wait.stop(); }
    std::optional<double> priceClock() const override;
    double priceClockRate() const override { return m_speed; }

private:
    ReplayData m_data;
    double m_speed;
    bool isKept(std::int64_t minute) const; // the minute at m_position
    KeptUntil m_kept{};
    std::size_t m_position = 0;
    std::size_t m_played = 0; // minutes since the warm start
    std::chrono::steady_clock::time_point m_start;
    StopWait m_wait;
    // The close of the newest minute given, and when it was given: where the clock stood then.
    mutable std::mutex m_clockMutex;
    std::optional<std::int64_t> m_givenClose;
    std::chrono::steady_clock::time_point m_givenAt;
    void gave(std::int64_t close, std::chrono::steady_clock::time_point at);
};

} // namespace zentravo::service
