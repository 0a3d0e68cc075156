#pragma once
// A price source a test feeds by hand, bar by bar, from its own thread, as a replay would:
// it can fall silent, so the service watches it for staleness.

#include "sources/price_source.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace zentravo::service {

class HandSource : public PriceSource {
public:
    explicit HandSource(std::vector<BarEvent> warmUp) : m_warmUp(std::move(warmUp)) {}
    SourceKind kind() const override { return SourceKind::Replay; }
    std::vector<BarEvent> warmUp() override { return m_warmUp; }
    bool next(std::vector<BarEvent>& bars) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || !m_queue.empty(); });
        if (m_stopped) return false;
        bars.insert(bars.end(), m_queue.begin(), m_queue.end());
        m_queue.clear();
        return true;
    }
    void stop() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    void give(const BarEvent& bar) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(bar);
        }
        m_changed.notify_all();
    }

private:
    std::vector<BarEvent> m_warmUp;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<BarEvent> m_queue;
    bool m_stopped = false;
};

} // namespace zentravo::service
