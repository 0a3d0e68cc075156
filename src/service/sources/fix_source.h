#pragma once
// Bars from a broker's or venue's FIX 4.4 market-data session: the mid of each symbol's best
// bid and offer goes through the same tick-to-bar path as tick lines on standard input, so
// the same clock rules, checks and counts hold. The session itself (logon, heartbeats,
// sequence numbers, resends, reconnects, TLS) is the FIX engine's, behind fix/quote_session.h.

#include "sources/fix_settings.h"
#include "sources/fix_status.h"
#include "sources/tick_source.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace zentravo::fix {
class QuoteSession;
struct Quote;
} // namespace zentravo::fix

namespace zentravo::service {

class FixSource : public PriceSource {
public:
    // The source with its engine set up on the settings, not connected before warmUp(): null,
    // with the reason (which names the settings file) in `error`, when the engine refuses
    // them. `status` (may be null) must outlive the source.
    // It asks for the instruments `covered` holds, and asks again for one without a quote
    // for `askAgainAfter` (none: never).
    static std::unique_ptr<FixSource> create(FixSettings settings, const Coverage& covered,
                                             std::chrono::milliseconds askAgainAfter,
                                             TickSource::Report report,
                                             TickSource::Rejected rejected, FixStatus* status,
                                             std::string& error);
    ~FixSource() override;

    SourceKind kind() const override { return SourceKind::Fix; }
    // The calendar's hours and the session's both: outside the session no quote comes. The
    // start says where the session's are the narrower.
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    std::shared_ptr<const TradingCalendar> narrowedHours() const override { return m_narrowed; }
    void resumeAfter(const KeptUntil& kept) override { m_ticks.resumeAfter(kept); }
    std::optional<RecordKind> recordKindNow() const override { return m_ticks.recordKindNow(); }
    void goOnWith(RecordKind kind) override { m_ticks.goOnWith(kind); }
    // Connects: no tick is taken before the service is ready for it.
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override { return m_ticks.next(bars); }
    bool nextWithTicks(std::vector<BarEvent>& bars, std::vector<Tick>& ticks) override {
        return m_ticks.nextWithTicks(bars, ticks);
    }
    void stop() override;
    std::optional<double> priceClock() const override { return m_ticks.priceClock(); }
    Coverage priced() const override { return m_ticks.priced(); }
    bool offers(std::size_t instrument) const override;

private:
    FixSource(FixSettings settings, TickSource::Report report, TickSource::Rejected rejected,
              FixStatus* status);
    // Why a quote of the venue is no tick, if it is none.
    std::optional<std::pair<TickRejection, std::string>> refusedQuote(std::size_t instrument,
                                                                      const fix::Quote& q) const;
    bool createSession(const Coverage& covered, std::chrono::milliseconds askAgainAfter,
                       std::string& error);

    FixSettings m_settings;
    TickSource::Rejected m_rejected; // the report itself when none was given
    FixStatus* m_status;
    FixStatus m_ownStatus; // when none is given
    TickSource m_ticks;
    std::array<std::size_t, kInstrumentCount> m_instrumentOf{}; // by request index
    std::unique_ptr<fix::QuoteSession> m_session;
    bool m_begun = false;
    Coverage m_covered{};
    std::shared_ptr<const TradingCalendar> m_narrowed;
};

} // namespace zentravo::service
