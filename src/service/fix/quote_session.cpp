#include "fix/quote_session.h"

#include <quickfix/Application.h>
#include <quickfix/FileStore.h>
#include <quickfix/Log.h>
#include <quickfix/MessageStore.h>
#include <quickfix/SSLSocketInitiator.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketInitiator.h>
#include <quickfix/fix44/Logon.h>
#include <quickfix/fix44/MarketDataIncrementalRefresh.h>
#include <quickfix/fix44/MarketDataRequest.h>
#include <quickfix/fix44/MarketDataSnapshotFullRefresh.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zentravo {
namespace fix {
namespace {

// After a logon the venue refused, the next waits the settings' ReconnectInterval times two
// to the number of refusals in a row, up to this: a wrong password is never hammered in.
constexpr double kMaxRetrySeconds = 300;
// QuickFIX's own default reconnect interval, when the settings give none.
constexpr double kDefaultReconnectSeconds = 30;
// Our request ids: this prefix, the logon's number and the symbol's index.
constexpr const char* kRequestPrefix = "zq";
// The settings key that asks for TLS on the connection.
constexpr const char* kUseTlsKey = "SocketUseSSL";

// The engine's TLS settings.
const char* const kTlsKeys[] = {FIX::SERVER_CERT_FILE, FIX::SERVER_CERT_KEY_FILE,
                                FIX::CLIENT_CERT_FILE, FIX::CLIENT_CERT_KEY_FILE,
                                FIX::CERT_AUTH_FILE,   FIX::CERT_AUTH_DIR,
                                FIX::CRL_FILE,         FIX::CRL_DIR,
                                FIX::VERIFY_LEVEL,     FIX::SSL_PROTOCOL,
                                "SSLCipherSuite"};

constexpr char kSoh = '\x01';

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYYMMDD": seconds of its midnight.
bool parseDate(const std::string& s, double& out) {
    int y, m, d;
    if (s.size() != 8 || !digits(s, 0, 4, y) || !digits(s, 4, 2, m) || !digits(s, 6, 2, d) ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    out =
        static_cast<double>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) *
        86400.0;
    return true;
}

// "HH:MM:SS[.fff...]": whole seconds into the day, and the fraction's digits.
bool splitTimeOfDay(const std::string& s, long& whole, std::string& fraction) {
    int h, m, sec;
    if (s.size() < 8 || !digits(s, 0, 2, h) || s[2] != ':' || !digits(s, 3, 2, m) || s[5] != ':' ||
        !digits(s, 6, 2, sec) || h > 23 || m > 59 || sec > 60)
        return false;
    fraction.clear();
    if (s.size() > 8) {
        if (s[8] != '.' || s.size() == 9) return false;
        fraction = s.substr(9);
        if (fraction.find_first_not_of("0123456789") != std::string::npos) return false;
    }
    whole = h * 3600L + m * 60L + sec;
    return true;
}

// Whole seconds and a fraction's digits as one number, read as the decimal text it is, so a
// time comes out exactly as the same time written in a tick line does.
double joinSeconds(long whole, const std::string& fraction) {
    const std::string text = std::to_string(whole) + (fraction.empty() ? "" : "." + fraction);
    return std::strtod(text.c_str(), nullptr);
}

bool parseTimeOfDay(const std::string& s, double& out) {
    long whole;
    std::string fraction;
    if (!splitTimeOfDay(s, whole, fraction)) return false;
    out = joinSeconds(whole, fraction);
    return true;
}

// A date's midnight plus a time of day, both UTC.
bool dateAndTime(const std::string& date, const std::string& time, double& out) {
    double day;
    long whole;
    std::string fraction;
    if (!parseDate(date, day) || !splitTimeOfDay(time, whole, fraction)) return false;
    out = joinSeconds(static_cast<long>(day) + whole, fraction);
    return true;
}

// "YYYYMMDD-HH:MM:SS[.fff]"
bool parseTimestamp(const std::string& s, double& out) {
    return s.size() >= 17 && s[8] == '-' && dateAndTime(s.substr(0, 8), s.substr(9), out);
}

bool fieldText(const FIX::FieldMap& map, int tag, std::string& out) {
    if (!map.isSetField(tag)) return false;
    out = map.getField(tag);
    return true;
}

bool fieldNumber(const FIX::FieldMap& map, int tag, double& out) {
    std::string text;
    if (!fieldText(map, tag, text) || text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out);
}

// An entry's time: its own date and time, its time on the message's sending day, or the
// message's sending time.
bool entryTime(const FIX::FieldMap& entry, double sendingTime, double& out) {
    std::string date, time;
    double t;
    if (fieldText(entry, FIX::FIELD::MDEntryTime, time) && parseTimeOfDay(time, t)) {
        if (fieldText(entry, FIX::FIELD::MDEntryDate, date) && dateAndTime(date, time, out))
            return true;
        out = std::floor(sendingTime / 86400.0) * 86400.0 + t;
        return true;
    }
    out = sendingTime;
    return sendingTime > 0;
}

std::string readable(std::string message) {
    std::replace(message.begin(), message.end(), kSoh, '|');
    return message;
}

class MaskingLog : public FIX::Log {
public:
    explicit MaskingLog(std::function<void(const std::string&)> out) : m_out(std::move(out)) {}
    void clear() override {}
    void backup() override {}
    // Session messages only: the quotes would drown everything else.
    void onIncoming(const std::string& s) override {
        if (isSessionLevel(s)) write("received " + readable(maskCredentials(s)));
    }
    void onOutgoing(const std::string& s) override {
        if (isSessionLevel(s)) write("sent " + readable(maskCredentials(s)));
    }
    void onEvent(const std::string& s) override { write(maskCredentials(s)); }

private:
    // Logon, logout, resend, reject, sequence reset; not heartbeats or test requests.
    static bool isSessionLevel(const std::string& s) {
        const auto at = s.find("\x01"
                               "35=");
        if (at == std::string::npos || at + 6 > s.size() || s[at + 5] != kSoh) return false;
        const char type = s[at + 4];
        return type == 'A' || type == '5' || type == '2' || type == '3' || type == '4';
    }
    void write(const std::string& line) {
        if (m_out) m_out(line);
    }
    std::function<void(const std::string&)> m_out;
};

class MaskingLogFactory : public FIX::LogFactory {
public:
    explicit MaskingLogFactory(std::function<void(const std::string&)> out)
        : m_out(std::move(out)) {}
    FIX::Log* create() override { return new MaskingLog(m_out); }
    FIX::Log* create(const FIX::SessionID&) override { return new MaskingLog(m_out); }
    void destroy(FIX::Log* log) override { delete log; }

private:
    std::function<void(const std::string&)> m_out;
};

// QuickFIX keeps the TLS context of its initiator to itself, and checks the venue's
// certificate chain but not that it was issued for the host connected to. This reaches the
// context (an explicit instantiation may name a private member) so the host is checked too.
template <typename Tag, typename Tag::type Member> struct Reach {
    friend typename Tag::type reach(Tag) { return Member; }
};
struct TlsContext {
    typedef SSL_CTX* FIX::SSLSocketInitiator::*type;
    friend type reach(TlsContext);
};
template struct Reach<TlsContext, &FIX::SSLSocketInitiator::m_ctx>;

struct Book {
    bool hasBid = false, hasOffer = false;
    double bid = 0, offer = 0;
    double newest = -1; // time of the newest quote handed on
};

class Session : public QuoteSession, public FIX::Application {
public:
    Session(const QuoteSessionConfig& config, QuoteEvents events)
        : m_config(config), m_events(std::move(events)), m_books(config.symbols.size()) {
        for (std::size_t i = 0; i < config.symbols.size(); ++i)
            m_symbols[config.symbols[i]] = i;
        m_config.password.clear();
        m_password = config.password;
    }

    ~Session() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_retrier.joinable()) m_retrier.join();
        try {
            if (m_initiator) m_initiator->stop();
        } catch (...) {
        }
        m_initiator.reset();
    }

    bool start(std::string& error) {
        try {
            FIX::SessionSettings settings(m_config.settingsFile);
            const std::set<FIX::SessionID> ids = settings.getSessions();
            if (ids.size() != 1) {
                error = m_config.settingsFile + ": expected one [SESSION], found " +
                        std::to_string(ids.size());
                return false;
            }
            m_id = *ids.begin();
            const FIX::Dictionary& session = settings.get(m_id);
            if (m_id.getBeginString() != FIX::BeginString_FIX44) {
                error = m_config.settingsFile + ": BeginString must be FIX.4.4";
                return false;
            }
            if (!session.has(FIX::CONNECTION_TYPE) ||
                session.getString(FIX::CONNECTION_TYPE) != "initiator") {
                error = m_config.settingsFile + ": ConnectionType must be initiator";
                return false;
            }
            FIX::Dictionary defaults = settings.get();
            if (!session.has(FIX::DATA_DICTIONARY) && !m_config.dataDictionary.empty())
                defaults.setString(FIX::DATA_DICTIONARY, m_config.dataDictionary);
            // The engine's TLS reads its keys from [DEFAULT] alone; the one session may give
            // them in its own section too.
            for (const char* key : kTlsKeys)
                if (session.has(key) && !defaults.has(key))
                    defaults.setString(key, session.getString(key));
            settings.set(defaults);
            m_reconnectSeconds = session.has(FIX::RECONNECT_INTERVAL)
                                     ? session.getInt(FIX::RECONNECT_INTERVAL)
                                     : kDefaultReconnectSeconds;
            const bool tls = session.has(kUseTlsKey) && session.getBool(kUseTlsKey);
            if (session.has(FIX::FILE_STORE_PATH))
                m_store.reset(new FIX::FileStoreFactory(settings));
            else
                m_store.reset(new FIX::MemoryStoreFactory());
            // Sequence numbers held in memory begin at 1 with every start of the service,
            // however the last run ended: the venue is told so (unless the settings say not
            // to reset), else a venue that keeps them from the run before a crash refuses
            // each logon as "MsgSeqNum too low".
            m_resetFirstLogon =
                !session.has(FIX::FILE_STORE_PATH) && !session.has(FIX::RESET_ON_LOGON);
            m_logs.reset(new MaskingLogFactory(m_events.log));
            if (tls)
                m_initiator.reset(new FIX::SSLSocketInitiator(*this, *m_store, settings, *m_logs));
            else
                m_initiator.reset(new FIX::SocketInitiator(*this, *m_store, settings, *m_logs));
            // Held back until the TLS context checks the host: a session that is not enabled
            // is not connected.
            FIX::Session* fixSession = FIX::Session::lookupSession(m_id);
            if (fixSession) fixSession->logout();
            m_initiator->start();
            if (tls && !checkHost(static_cast<FIX::SSLSocketInitiator&>(*m_initiator),
                                  session.getString(FIX::SOCKET_CONNECT_HOST), error))
                return false;
            if (fixSession) fixSession->logon();
            m_retrier = std::thread([this] { retryLoop(); });
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    }

    // Application
    void onCreate(const FIX::SessionID&) override {}

    void onLogon(const FIX::SessionID& id) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_refusals = 0;
            m_loggedOn = true;
        }
        ++m_logons;
        if (m_events.loggedOn) m_events.loggedOn();
        subscribe(id);
    }

    void onLogout(const FIX::SessionID&) override {
        double retry = m_reconnectSeconds;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            why = m_stopping             ? std::string("logged out: the service stops")
                  : m_logoutText.empty() ? std::string("connection lost")
                                         : "venue logged out: " + m_logoutText;
            m_logoutText.clear();
            if (m_stopping) {
                retry = -1;
            } else if (!m_loggedOn) {
                // The logon itself failed: wait longer each time.
                ++m_refusals;
                retry =
                    std::min(kMaxRetrySeconds,
                             m_reconnectSeconds * std::pow(2.0, static_cast<double>(m_refusals)));
                m_retryAt = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(static_cast<long long>(retry * 1000));
                m_retryDue = true;
                if (FIX::Session* s = FIX::Session::lookupSession(m_id)) s->logout();
            }
            m_loggedOn = false;
        }
        m_wake.notify_all();
        if (m_events.loggedOut) m_events.loggedOut(why, retry);
    }

    void toAdmin(FIX::Message& message, const FIX::SessionID&) override {
        if (message.getHeader().getField(FIX::FIELD::MsgType) != FIX::MsgType_Logon) return;
        // Until a logon of this run has succeeded; the reconnects after it keep the numbers,
        // so what was lost on the wire can be sent again. The engine resets its own numbers
        // when the flag goes out.
        if (m_resetFirstLogon && m_logons == 0) message.setField(FIX::ResetSeqNumFlag(true));
        if (!m_config.username.empty()) message.setField(FIX::Username(m_config.username));
        if (!m_password.empty()) message.setField(FIX::Password(m_password));
    }

    void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}

    void fromAdmin(const FIX::Message& message,
                   const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue, FIX::RejectLogon) override {
        if (m_events.received) m_events.received();
        const std::string type = message.getHeader().getField(FIX::FIELD::MsgType);
        std::string text;
        if (type == FIX::MsgType_Logout) {
            fieldText(message, FIX::FIELD::Text, text);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logoutText = text.empty() ? "no reason given" : text;
        } else if (type == FIX::MsgType_Reject) {
            fieldText(message, FIX::FIELD::Text, text);
            if (m_events.refused) m_events.refused("the venue rejected a message: " + text);
        }
    }

    void fromApp(const FIX::Message& message,
                 const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                              FIX::IncorrectTagValue,
                                              FIX::UnsupportedMessageType) override {
        if (m_events.received) m_events.received();
        const std::string type = message.getHeader().getField(FIX::FIELD::MsgType);
        double sent = 0;
        std::string stamp;
        if (fieldText(message.getHeader(), FIX::FIELD::SendingTime, stamp))
            parseTimestamp(stamp, sent);
        if (type == FIX::MsgType_MarketDataSnapshotFullRefresh)
            snapshot(message, sent);
        else if (type == FIX::MsgType_MarketDataIncrementalRefresh)
            incremental(message, sent);
        else if (type == FIX::MsgType_MarketDataRequestReject)
            requestRejected(message);
        else if (type == FIX::MsgType_BusinessMessageReject) {
            std::string text;
            fieldText(message, FIX::FIELD::Text, text);
            if (m_events.refused) m_events.refused("the venue refused a request: " + text);
        } else
            throw FIX::UnsupportedMessageType();
    }

private:
    bool checkHost(FIX::SSLSocketInitiator& initiator, const std::string& host,
                   std::string& error) {
        SSL_CTX* context = initiator.*reach(TlsContext());
        if (!context) {
            error = "TLS: no context";
            return false;
        }
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
        unsigned char address[16];
        const bool ip = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                        inet_pton(AF_INET6, host.c_str(), address) == 1;
        const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) {
            error = "TLS: cannot check the host name " + host;
            return false;
        }
        // The venue's certificate must verify whatever level the settings ask of clients.
        SSL_CTX_set_ex_data(context, tlsOwnerIndex(), this);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verified);
        if (SSL_CTX_get_cert_store(context) &&
            X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)) &&
            sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context))) == 0)
            SSL_CTX_set_default_verify_paths(context);
        return true;
    }

    static int tlsOwnerIndex() {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // Says why a venue's certificate is refused: the engine only reports that the handshake
    // failed.
    static int verified(int ok, X509_STORE_CTX* store) {
        if (ok) return ok;
        SSL* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        Session* self =
            ssl ? static_cast<Session*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsOwnerIndex()))
                : nullptr;
        if (self && self->m_events.loggedOut)
            self->m_events.loggedOut(
                std::string("TLS: the venue's certificate is refused: ") +
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)),
                self->m_reconnectSeconds);
        return ok;
    }

    void retryLoop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_retryDue) {
                if (m_wake.wait_until(lock, m_retryAt, [this] { return m_stopping; })) return;
                if (std::chrono::steady_clock::now() < m_retryAt) continue;
                m_retryDue = false;
                if (FIX::Session* s = FIX::Session::lookupSession(m_id)) s->logon();
            } else {
                m_wake.wait(lock, [this] { return m_stopping || m_retryDue; });
            }
        }
    }

    void subscribe(const FIX::SessionID& id) {
        const std::string logon = std::to_string(m_logons);
        for (std::size_t i = 0; i < m_config.symbols.size(); ++i) {
            FIX44::MarketDataRequest request(
                FIX::MDReqID(std::string(kRequestPrefix) + logon + "-" + std::to_string(i)),
                FIX::SubscriptionRequestType(FIX::SubscriptionRequestType_SNAPSHOT_PLUS_UPDATES),
                FIX::MarketDepth(1));
            request.set(FIX::MDUpdateType(FIX::MDUpdateType_INCREMENTAL_REFRESH));
            FIX44::MarketDataRequest::NoMDEntryTypes types;
            types.set(FIX::MDEntryType(FIX::MDEntryType_BID));
            request.addGroup(types);
            types.set(FIX::MDEntryType(FIX::MDEntryType_OFFER));
            request.addGroup(types);
            FIX44::MarketDataRequest::NoRelatedSym symbol;
            symbol.set(FIX::Symbol(m_config.symbols[i]));
            request.addGroup(symbol);
            FIX::Session::sendToTarget(request, id);
        }
    }

    // The symbol an entry or message is for: its Symbol, else its request's.
    bool symbolOf(const FIX::FieldMap& entry, const FIX::FieldMap& message, std::size_t& out) {
        std::string symbol;
        if (fieldText(entry, FIX::FIELD::Symbol, symbol) ||
            fieldText(message, FIX::FIELD::Symbol, symbol)) {
            const auto found = m_symbols.find(symbol);
            if (found == m_symbols.end()) return false;
            out = found->second;
            return true;
        }
        return requestSymbol(message, out);
    }

    bool requestSymbol(const FIX::FieldMap& message, std::size_t& out) {
        std::string id;
        if (!fieldText(message, FIX::FIELD::MDReqID, id)) return false;
        const auto dash = id.rfind('-');
        if (id.compare(0, std::strlen(kRequestPrefix), kRequestPrefix) != 0 ||
            dash == std::string::npos)
            return false;
        const std::string index = id.substr(dash + 1);
        if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = static_cast<std::size_t>(std::stoul(index));
        return out < m_books.size();
    }

    // One entry into the book; false when it says nothing of the top bid or offer.
    static bool apply(Book& book, const FIX::FieldMap& entry, char action) {
        std::string type;
        if (!fieldText(entry, FIX::FIELD::MDEntryType, type) || type.size() != 1) return false;
        const bool bid = type[0] == FIX::MDEntryType_BID;
        if (!bid && type[0] != FIX::MDEntryType_OFFER) return false;
        double price = 0;
        if (action == FIX::MDUpdateAction_DELETE) {
            (bid ? book.hasBid : book.hasOffer) = false;
            return true;
        }
        if (!fieldNumber(entry, FIX::FIELD::MDEntryPx, price) || price <= 0) return false;
        (bid ? book.bid : book.offer) = price;
        (bid ? book.hasBid : book.hasOffer) = true;
        return true;
    }

    void handOn(std::size_t symbol, double time) {
        Book& book = m_books[symbol];
        if (!book.hasBid || !book.hasOffer) return;
        book.newest = std::max(book.newest, time);
        Quote quote;
        quote.symbol = symbol;
        quote.time = time;
        quote.bid = book.bid;
        quote.offer = book.offer;
        if (m_events.quote) m_events.quote(quote);
    }

    void snapshot(const FIX::Message& message, double sent) {
        std::size_t symbol;
        if (!symbolOf(message, message, symbol)) return;
        Book fresh;
        fresh.newest = m_books[symbol].newest;
        double time = -1;
        FIX44::MarketDataSnapshotFullRefresh::NoMDEntries entry;
        const int count = message.groupCount(FIX::FIELD::NoMDEntries);
        for (int i = 1; i <= count; ++i) {
            message.getGroup(static_cast<unsigned>(i), entry);
            double t;
            if (apply(fresh, entry, FIX::MDUpdateAction_NEW) && entryTime(entry, sent, t))
                time = std::max(time, t);
        }
        m_books[symbol] = fresh;
        // A snapshot tells the book as it stands: after a new subscription that is, most
        // often, the quote already handed on before the connection dropped.
        if (time > fresh.newest) handOn(symbol, time);
    }

    void incremental(const FIX::Message& message, double sent) {
        std::map<std::size_t, double> touched; // symbol, newest entry time: in index order
        FIX44::MarketDataIncrementalRefresh::NoMDEntries entry;
        const int count = message.groupCount(FIX::FIELD::NoMDEntries);
        for (int i = 1; i <= count; ++i) {
            message.getGroup(static_cast<unsigned>(i), entry);
            std::size_t symbol;
            std::string action;
            double t;
            if (!symbolOf(entry, message, symbol) ||
                !fieldText(entry, FIX::FIELD::MDUpdateAction, action) || action.size() != 1 ||
                !apply(m_books[symbol], entry, action[0]) || !entryTime(entry, sent, t))
                continue;
            auto at = touched.find(symbol);
            if (at == touched.end())
                touched[symbol] = t;
            else
                at->second = std::max(at->second, t);
        }
        // Both sides of a quote often come in one message: one tick for it, not two.
        for (const auto& s : touched)
            handOn(s.first, s.second);
    }

    void requestRejected(const FIX::Message& message) {
        std::size_t symbol;
        if (!requestSymbol(message, symbol)) return;
        std::string reason, text;
        fieldText(message, FIX::FIELD::MDReqRejReason, reason);
        fieldText(message, FIX::FIELD::Text, text);
        std::string why = reason == "0"    ? "unknown symbol"
                          : reason == "3"  ? "insufficient permissions"
                          : reason.empty() ? std::string("request rejected")
                                           : "request rejected (reason " + reason + ")";
        if (!text.empty()) why += ": " + text;
        if (m_events.notOffered) m_events.notOffered(symbol, why);
    }

    QuoteSessionConfig m_config;
    std::string m_password;
    QuoteEvents m_events;
    std::unordered_map<std::string, std::size_t> m_symbols;
    std::vector<Book> m_books; // the engine's thread only
    long m_logons = 0;         // the engine's thread only
    bool m_resetFirstLogon = false;
    double m_reconnectSeconds = kDefaultReconnectSeconds;
    FIX::SessionID m_id;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_loggedOn = false;
    int m_refusals = 0; // logons refused in a row
    std::string m_logoutText;
    bool m_retryDue = false;
    std::chrono::steady_clock::time_point m_retryAt;

    std::unique_ptr<FIX::MessageStoreFactory> m_store;
    std::unique_ptr<FIX::LogFactory> m_logs;
    std::unique_ptr<FIX::Initiator> m_initiator;
    std::thread m_retrier;
};

} // namespace

SessionFile readSessionFile(const std::string& path) {
    SessionFile out;
    try {
        const FIX::SessionSettings settings(path);
        const std::set<FIX::SessionID> ids = settings.getSessions();
        if (ids.size() != 1) {
            out.error = path + ": expected one [SESSION], found " + std::to_string(ids.size());
            return out;
        }
        const FIX::Dictionary& d = settings.get(*ids.begin());
        for (const auto& kv : d)
            out.keys.push_back(kv);
    } catch (const std::exception& e) {
        out.error = path + ": " + e.what();
    }
    return out;
}

std::string maskCredentials(std::string message) {
    for (const char* tag : {"553=", "554="}) {
        std::size_t at = 0;
        while ((at = message.find(tag, at)) != std::string::npos) {
            const bool starts = at == 0 || message[at - 1] == kSoh || message[at - 1] == '|';
            at += 4;
            if (!starts) continue;
            const std::size_t end = message.find_first_of(std::string(1, kSoh) + "|", at);
            const std::size_t stop = end == std::string::npos ? message.size() : end;
            message.replace(at, stop - at, "***");
            at += 3;
        }
    }
    return message;
}

std::unique_ptr<QuoteSession> QuoteSession::start(const QuoteSessionConfig& config,
                                                  QuoteEvents events, std::string& error) {
    std::unique_ptr<Session> session(new Session(config, std::move(events)));
    if (!session->start(error)) return nullptr;
    return std::unique_ptr<QuoteSession>(session.release());
}

} // namespace fix
} // namespace zentravo
