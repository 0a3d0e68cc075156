/*
 * Feeds the quotes of a FIX session into a TickSource and keeps a FixStatus told of the session's
 * state. create() builds the object and then its session, whose callbacks do the rest: a quote is
 * mapped from request index to instrument, checked by refusedQuote, counted and pushed as a mid
 * price, and bars are drawn out through m_ticks. warmUp() connects and comes after create();
 * keepHours() relies on the coverage createSession stored.
 */
#include "sources/fix_source.h"

#include "feed/instruments.h"
#include "fix/quote_session.h"
#include "text/log.h"
#include "text/numbers.h"

#include <cmath>

namespace zentravo::service {

// m_rejected is declared before m_ticks, so it copies the callbacks before m_ticks moves them
// away; swapping the two members would leave it copying moved-from ones. Taking the address of
// m_ownStatus before it is built is fine, as nothing is read through it here.
FixSource::FixSource(FixSettings settings, TickSource::Report report, TickSource::Rejected rejected,
                     FixStatus* status)
    : m_settings(std::move(settings)),
      m_rejected(rejected ? rejected
                          : [report](TickRejection, const std::string& line) { report(line); }),
      m_status(status ? status : &m_ownStatus),
      m_ticks(-1, "fix", std::move(report), nullptr, std::move(rejected)) {}

// Members are destroyed in reverse order of declaration, so m_session, whose callbacks hold this,
// goes before m_ticks and m_ownStatus.
FixSource::~FixSource() {
    stop();
}

void FixSource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    if (m_settings.hours.hours) {
        std::array<bool, kInstrumentCount> quoted{};
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            quoted[i] = m_covered[i] && m_settings.symbols[i].has_value();
        const std::string said = compareFixHours(*calendar, m_settings.hours, quoted, nowSeconds());
        if (said.empty())
            logInfo("the FIX session's hours (" + m_settings.hours.text +
                    ") hold whenever its instruments trade: the trading calendar's hours hold");
        else
            logWarning(said);
        // The calendar is shared and const, so the session's hours are applied to a copy; m_ticks
        // and narrowedHours() then hold that same copy.
        auto both = std::make_shared<TradingCalendar>(*calendar);
        both->restrict(quoted, *m_settings.hours.hours);
        m_narrowed = both;
        calendar = both;
    }
    m_ticks.keepHours(std::move(calendar));
}

bool FixSource::offers(std::size_t instrument) const {
    return m_status->offers(instrument);
}

std::unique_ptr<FixSource> FixSource::create(FixSettings settings, const Coverage& covered,
                                             std::chrono::milliseconds askAgainAfter,
                                             TickSource::Report report,
                                             TickSource::Rejected rejected, FixStatus* status,
                                             std::string& error) {
    // The session's callbacks capture the object's address, so it is on the heap before
    // createSession runs. On failure the unique_ptr destroys it and the reason stays in error.
    std::unique_ptr<FixSource> source(
        new FixSource(std::move(settings), std::move(report), std::move(rejected), status));
    if (!source->createSession(covered, askAgainAfter, error)) return nullptr;
    return source;
}

bool FixSource::createSession(const Coverage& covered, std::chrono::milliseconds askAgainAfter,
                              std::string& error) {
    m_covered = covered;
    fix::QuoteSessionConfig config;
    config.settingsFile = m_settings.settingsFile;
    config.defaults = m_settings.defaults;
    config.session = m_settings.session;
    config.tls = m_settings.tls;
    config.username = m_settings.username;
    config.password = m_settings.password;
    config.askAgainSeconds = std::chrono::duration<double>(askAgainAfter).count();
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!m_settings.symbols[i] || !covered[i]) continue;
        // The size before push_back is the index the symbol is about to get. Skipped instruments
        // leave no gap: if only instruments 0 and 2 are asked for, request 1 maps to instrument 2.
        m_instrumentOf[config.symbols.size()] = i;
        config.symbols.push_back(*m_settings.symbols[i]);
    }

    fix::QuoteEvents events;
    // config is local to this method, so the callbacks that name symbols keep their own copy of
    // the list, indexed like m_instrumentOf.
    events.quote = [this, symbols = config.symbols](const fix::Quote& q) {
        const std::size_t i = m_instrumentOf[q.symbol];
        // This comes before the refusal check, so even a quote refused below clears the
        // not-offered mark: the venue did quote the symbol.
        if (m_status->offeredAgain(i))
            logInfo(std::string(feed::kInstruments[i].displayName) +
                    ": offered by the venue again (" + symbols[q.symbol] +
                    "): served from this quote on");
        if (const auto why = refusedQuote(i, q)) {
            m_rejected(why->first, "fix: " + symbols[q.symbol] + " " + why->second + ", skipped");
            return;
        }
        m_status->tick();
        m_ticks.push(Tick{i, q.time, q.mid()});
    };
    events.askedAgain = [this, symbols = config.symbols](std::size_t symbol, double quiet) {
        logWarning(std::string(feed::kInstruments[m_instrumentOf[symbol]].displayName) +
                   ": no quote for " + fixedDecimals(quiet, 0) +
                   " s while the FIX session is up: asking for " + symbols[symbol] + " again");
    };
    events.notOffered = [this, symbols = config.symbols](std::size_t symbol,
                                                         const std::string& why) {
        const std::size_t i = m_instrumentOf[symbol];
        // markNotOffered is true only when the mark is new, so a repeated refusal by the venue is
        // not logged again.
        if (m_status->markNotOffered(i))
            logWarning(std::string(feed::kInstruments[i].displayName) +
                       ": not offered by the venue (" + symbols[symbol] + ": " + why + ")");
    };
    events.loggedOn = [this] {
        m_status->loggedOn();
        logInfo("FIX session logged on; asking for quotes");
    };
    events.loggedOut = [this](const std::string& why, double retrySeconds) {
        m_status->loggedOut(why);
        // A negative retrySeconds means there is no next logon to announce, so the line is
        // information and not a warning.
        if (retrySeconds < 0) return logInfo("FIX session " + why);
        logWarning("FIX session down: " + why + "; next logon in " +
                   fixedDecimals(retrySeconds, 0) + " s");
    };
    events.received = [this] { m_status->received(); };
    events.refused = [this](const std::string& why) {
        m_status->refused();
        serviceLog().fault("refused FIX messages", LogLevel::Warn, "FIX: " + why);
    };
    events.log = [](const std::string& line) { logInfo("FIX: " + line); };

    m_session = fix::QuoteSession::create(config, std::move(events), error);
    return m_session != nullptr;
}

std::optional<std::pair<TickRejection, std::string>>
FixSource::refusedQuote(std::size_t instrument, const fix::Quote& q) const {
    if (q.crossed())
        return std::pair{TickRejection::Crossed,
                         "quote crossed: bid " + formatPrice(instrument, q.bid) + " above offer " +
                             formatPrice(instrument, q.offer)};
    // A snapshot tells the book as it stood when the venue sent it. On an instrument with
    // nothing before it, one older than its minute and the close grace would make a bar of
    // the past as if it were the newest.
    const auto minuteEnd = [](double t) {
        // The end of the bar that holds t, a time on a boundary belonging to the bar it opens:
        // with 60-second bars, both 120 and 125 give 180.
        return std::floor(t / kBarSeconds) * kBarSeconds + kBarSeconds;
    };
    // With 60-second bars, a snapshot timed 125 is refused once sent at 180 plus the grace or
    // later. Without a send time (0) the age can't be judged, and once the instrument has been
    // touched the quote is left to m_ticks.
    if (q.snapshot && q.sent > 0 && minuteEnd(q.time) + kTickCloseGraceSeconds <= q.sent &&
        m_ticks.untouched(instrument))
        return std::pair{TickRejection::Late,
                         "snapshot at " + formatInstant(q.time) +
                             " is for a minute that had closed when the venue sent it at " +
                             formatInstant(q.sent)};
    return std::nullopt;
}

std::vector<BarEvent> FixSource::warmUp() {
    // A second call must not begin the session again. The list is empty either way, as bars come
    // only through next() and nextWithTicks().
    if (m_begun) return {};
    m_begun = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (m_covered[i] && !m_settings.symbols[i] && m_status->markNotOffered(i))
            logInfo(std::string(feed::kInstruments[i].displayName) +
                    ": not offered (no venue symbol in the settings)");
    const std::string tls = tlsLine(m_settings);
    (m_settings.tls ? logInfo
                    : logWarning)("FIX session settings " + m_settings.settingsFile + ": " + tls);
    m_status->heartbeat(m_settings.heartbeatSeconds);
    m_status->connecting("connecting to the venue");
    // The tick path and the status are made ready before begin(), since the callbacks may push
    // ticks and change the status once the session runs.
    m_ticks.warmUp();
    m_session->begin();
    return {};
}

void FixSource::stop() {
    m_ticks.stop();
}

} // namespace zentravo::service
