#pragma once
// Bars from a broker's or venue's FIX 4.4 market-data session: the mid of each symbol's best
// bid and offer goes through the same tick-to-bar path as tick lines on standard input, so
// the same clock rules, checks and counts hold. The session itself (logon, heartbeats,
// sequence numbers, resends, reconnects, TLS) is the FIX engine's, behind fix/quote_session.h.

#include "sources/fix_hours.h"
#include "sources/fix_status.h"
#include "sources/tick_source.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace zentravo::fix {
class QuoteSession;
}

namespace zentravo::service {

// Keys of ours in the session settings file, beside the engine's own.
inline constexpr std::string_view kFixUsernameKey = "Username";
// A file holding only the password; a relative name is taken from the settings file's folder.
inline constexpr std::string_view kFixPasswordFileKey = "PasswordFile";
// "Symbol.EURUSD=EUR/USD": the venue's name for an instrument (named as --instrument names
// it); an empty value leaves the instrument out.
inline constexpr std::string_view kFixSymbolKeyPrefix = "Symbol.";
// A password file this long is no password file.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The settings the session runs with, read and checked: null with the reason in `error`.
struct FixSettings {
    std::string settingsFile;
    std::string dataDictionary;
    std::string username;
    std::string password;
    // The venue's symbol of each instrument; none: not asked for.
    std::array<std::optional<std::string>, kInstrumentCount> symbols;
    // The session's hours (StartTime, EndTime, StartDay, EndDay, UseLocalTime).
    FixSessionHours hours;
};
std::optional<FixSettings> readFixSettings(const std::string& settingsFile, std::string& error);

// The venue's symbol of an instrument unless the settings map it: its key for a currency
// pair ("EURUSD"), its ticker for a stock ("AAPL").
std::string defaultVenueSymbol(std::size_t instrument);

// The data dictionary shipped with the service: beside the program when it runs from its
// build, else where it is installed.
std::string defaultFixDictionary();

class FixSource : public PriceSource {
public:
    // `status` (may be null) must outlive the source.
    FixSource(FixSettings settings, TickSource::Report report, TickSource::Rejected rejected,
              FixStatus* status);
    ~FixSource() override;

    SourceKind kind() const override { return SourceKind::Fix; }
    // The calendar's hours and the session's both: outside the session no quote comes. The
    // start says where the session's are the narrower.
    void keepHours(std::shared_ptr<const TradingCalendar> calendar) override;
    std::shared_ptr<const TradingCalendar> narrowedHours() const override { return m_narrowed; }
    void resumeAfter(const KeptUntil& kept) override { m_ticks.resumeAfter(kept); }
    // Starts the session: no tick is taken before the service is ready for it.
    std::vector<BarEvent> warmUp() override;
    bool next(std::vector<BarEvent>& bars) override { return m_ticks.next(bars); }
    bool nextWithTicks(std::vector<BarEvent>& bars, std::vector<Tick>& ticks) override {
        return m_ticks.nextWithTicks(bars, ticks);
    }
    void stop() override;
    std::optional<double> priceClock() const override { return m_ticks.priceClock(); }
    bool offers(std::size_t instrument) const override;

private:
    FixSettings m_settings;
    TickSource::Report m_report;
    FixStatus* m_status;
    FixStatus m_ownStatus; // when none is given
    TickSource m_ticks;
    std::array<std::size_t, kInstrumentCount> m_instrumentOf{}; // by request index
    std::unique_ptr<fix::QuoteSession> m_session;
    std::shared_ptr<const TradingCalendar> m_narrowed;
};

} // namespace zentravo::service
