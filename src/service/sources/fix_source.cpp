#include "sources/fix_source.h"

#include "fix/quote_session.h"
#include "instruments.h"
#include "text/log.h"

#include <cstdio>

namespace zentravo::service {

FixSource::FixSource(FixSettings settings, TickSource::Report report, TickSource::Rejected rejected,
                     FixStatus* status)
    : m_settings(std::move(settings)), m_report(report), m_status(status ? status : &m_ownStatus),
      m_ticks(-1, "fix", std::move(report), nullptr, std::move(rejected)) {}

FixSource::~FixSource() {
    stop();
}

bool FixSource::offers(std::size_t instrument) const {
    return m_status->offers(instrument);
}

std::unique_ptr<FixSource> FixSource::create(FixSettings settings, TickSource::Report report,
                                             TickSource::Rejected rejected, FixStatus* status,
                                             std::string& error) {
    std::unique_ptr<FixSource> source(
        new FixSource(std::move(settings), std::move(report), std::move(rejected), status));
    if (!source->createSession(error)) return nullptr;
    return source;
}

bool FixSource::createSession(std::string& error) {
    fix::QuoteSessionConfig config;
    config.settingsFile = m_settings.settingsFile;
    config.defaults = m_settings.defaults;
    config.session = m_settings.session;
    config.tls = m_settings.tls;
    config.username = m_settings.username;
    config.password = m_settings.password;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!m_settings.symbols[i]) continue;
        m_instrumentOf[config.symbols.size()] = i;
        config.symbols.push_back(*m_settings.symbols[i]);
    }

    fix::QuoteEvents events;
    events.quote = [this](const fix::Quote& q) {
        m_status->tick();
        m_ticks.push(Tick{m_instrumentOf[q.symbol], q.time, q.mid()});
    };
    events.notOffered = [this, symbols = config.symbols](std::size_t symbol,
                                                         const std::string& why) {
        const std::size_t i = m_instrumentOf[symbol];
        if (m_status->notOffered(i))
            logWarning(std::string(feed::kInstruments[i].displayName) +
                       ": not offered by the venue (" + symbols[symbol] + ": " + why + ")");
    };
    events.loggedOn = [this] {
        m_status->loggedOn();
        logInfo("FIX session logged on; asking for quotes");
    };
    events.loggedOut = [this](const std::string& why, double retrySeconds) {
        m_status->loggedOut(why);
        if (retrySeconds < 0) return logInfo("FIX session " + why);
        char retry[32];
        std::snprintf(retry, sizeof retry, "%.0f", retrySeconds);
        logWarning("FIX session down: " + why + "; next logon in " + retry + " s");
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

std::vector<BarEvent> FixSource::warmUp() {
    if (m_begun) return {};
    m_begun = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (!m_settings.symbols[i] && m_status->notOffered(i))
            logInfo(std::string(feed::kInstruments[i].displayName) +
                    ": not offered (no venue symbol in the settings)");
    const std::string tls = tlsLine(m_settings);
    (m_settings.tls ? logInfo
                    : logWarning)("FIX session settings " + m_settings.settingsFile + ": " + tls);
    m_status->connecting("connecting to the venue");
    m_ticks.warmUp();
    m_session->begin();
    return {};
}

void FixSource::stop() {
    m_ticks.stop();
}

} // namespace zentravo::service
