#include "sources/fix_source.h"

#include "feed/instruments.h"
#include "fix/quote_session.h"
#include "service_config.h"
#include "text/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zentravo::service {
namespace {

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> readPassword(const std::string& file, std::string& error) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        error = file + ": cannot read the password file";
        return std::nullopt;
    }
    if (info.st_mode & S_IROTH) {
        error = file + ": the password file is readable by every user (chmod o-r it)";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxPasswordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof() && text.size() > kMaxPasswordBytes) {
        error = file + ": longer than a password";
        return std::nullopt;
    }
    // One line: the line end an editor adds is not part of it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
        error = file + ": expected the password alone on one line";
        return std::nullopt;
    }
    return text;
}

} // namespace

std::string defaultVenueSymbol(std::size_t instrument) {
    if (feed::kInstruments[instrument].page == feed::kCurrencyPage)
        return std::string(feed::kInstruments[instrument].key);
    const std::string_view aliases = kMarkets[instrument].aliases;
    return std::string(aliases.substr(0, aliases.find(' ')));
}

std::string defaultFixDictionary() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<std::size_t>(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + "FIX44-quotes.xml";
        if (::access(beside.c_str(), R_OK) == 0) return beside;
    }
    return ZENTRAVO_FIX_DICTIONARY;
}

std::optional<FixSettings> readFixSettings(const std::string& settingsFile, std::string& error) {
    const fix::SessionFile file = fix::readSessionFile(settingsFile);
    if (!file.error.empty()) {
        error = file.error;
        return std::nullopt;
    }
    FixSettings s;
    s.settingsFile = settingsFile;
    s.dataDictionary = defaultFixDictionary();
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        s.symbols[i] = defaultVenueSymbol(i);
    std::string passwordFile;
    for (const auto& [key, value] : file.keys) {
        if (sameKey(key, "BeginString") && value != "FIX.4.4") {
            error = settingsFile + ": BeginString=" + value + ": the session speaks FIX.4.4";
            return std::nullopt;
        } else if (sameKey(key, "ConnectionType") && value != "initiator") {
            error = settingsFile + ": ConnectionType=" + value + ": the service is the initiator";
            return std::nullopt;
        } else if (sameKey(key, kFixUsernameKey)) {
            s.username = value;
        } else if (sameKey(key, kFixPasswordFileKey)) {
            passwordFile = value;
        } else if (sameKey(key, "Password")) {
            error = settingsFile + ": the password goes in a file of its own, named by " +
                    std::string(kFixPasswordFileKey) + "=";
            return std::nullopt;
        } else if (key.size() > kFixSymbolKeyPrefix.size() &&
                   sameKey(std::string_view(key).substr(0, kFixSymbolKeyPrefix.size()),
                           kFixSymbolKeyPrefix)) {
            const std::string name = key.substr(kFixSymbolKeyPrefix.size());
            const auto instrument = findInstrumentLoosely(name);
            if (!instrument) {
                error = settingsFile + ": " + key + ": no instrument is named " + name;
                return std::nullopt;
            }
            if (value.empty())
                s.symbols[*instrument].reset();
            else
                s.symbols[*instrument] = value;
        }
    }
    const auto hours = fixSessionHours(file.keys, error);
    if (!hours) {
        error = settingsFile + ": " + error;
        return std::nullopt;
    }
    s.hours = *hours;
    if (!passwordFile.empty()) {
        // Beside the settings unless absolute: systemd's credentials land in one folder.
        if (passwordFile.front() != '/' && settingsFile.find('/') != std::string::npos)
            passwordFile = settingsFile.substr(0, settingsFile.rfind('/') + 1) + passwordFile;
        const auto password = readPassword(passwordFile, error);
        if (!password) return std::nullopt;
        s.password = *password;
    }
    return s;
}

FixSource::FixSource(FixSettings settings, TickSource::Report report, TickSource::Rejected rejected,
                     FixStatus* status)
    : m_settings(std::move(settings)), m_report(report), m_status(status ? status : &m_ownStatus),
      m_ticks(-1, "fix", std::move(report), nullptr, std::move(rejected)) {}

FixSource::~FixSource() {
    stop();
}

void FixSource::keepHours(std::shared_ptr<const TradingCalendar> calendar) {
    if (m_settings.hours.hours) {
        std::array<bool, kInstrumentCount> quoted{};
        for (std::size_t i = 0; i < kInstrumentCount; ++i)
            quoted[i] = m_settings.symbols[i].has_value();
        const std::string said = compareFixHours(*calendar, m_settings.hours, quoted, nowSeconds());
        if (said.empty())
            logInfo("the FIX session's hours (" + m_settings.hours.text +
                    ") hold whenever its instruments trade: the trading calendar's hours hold");
        else
            logWarning(said);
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

std::vector<BarEvent> FixSource::warmUp() {
    if (m_session) return {};
    fix::QuoteSessionConfig config;
    config.settingsFile = m_settings.settingsFile;
    config.dataDictionary = m_settings.dataDictionary;
    config.username = m_settings.username;
    config.password = m_settings.password;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!m_settings.symbols[i]) {
            if (m_status->notOffered(i))
                logInfo(std::string(feed::kInstruments[i].displayName) +
                        ": not offered (no venue symbol in the settings)");
            continue;
        }
        m_instrumentOf[config.symbols.size()] = i;
        config.symbols.push_back(*m_settings.symbols[i]);
    }
    m_status->connecting("connecting to the venue");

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

    std::string error;
    m_session = fix::QuoteSession::start(config, std::move(events), error);
    m_ticks.warmUp();
    if (!m_session) {
        m_status->loggedOut("cannot start: " + error);
        logError("FIX session cannot start: " + error);
    }
    return {};
}

void FixSource::stop() {
    m_ticks.stop();
}

} // namespace zentravo::service
