#include "fix/quote_session.h"

#include "fix/market_data.h"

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

// The engine's TLS settings.
const char* const kTlsKeys[] = {FIX::SERVER_CERT_FILE, FIX::SERVER_CERT_KEY_FILE,
                                FIX::CLIENT_CERT_FILE, FIX::CLIENT_CERT_KEY_FILE,
                                FIX::CERT_AUTH_FILE,   FIX::CERT_AUTH_DIR,
                                FIX::CRL_FILE,         FIX::CRL_DIR,
                                FIX::VERIFY_LEVEL,     FIX::SSL_PROTOCOL,
                                "SSLCipherSuite"};

constexpr char kSoh = '\x01';

bool fieldText(const FIX::FieldMap& map, int tag, std::string& out) {
    if (!map.isSetField(tag)) return false;
    out = map.getField(tag);
    return true;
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

class Session : public QuoteSession, public FIX::Application {
public:
    Session(const QuoteSessionConfig& config, QuoteEvents events)
        : m_config(config), m_events(std::move(events)), m_books(config.symbols) {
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

    bool create(std::string& error) {
        try {
            FIX::Dictionary defaults, session;
            for (const auto& kv : m_config.defaults)
                defaults.setString(kv.first, kv.second);
            for (const auto& kv : m_config.session)
                session.setString(kv.first, kv.second);
            session.merge(defaults);
            // The engine's TLS reads its keys from [DEFAULT] alone; the one session may give
            // them in its own section too.
            for (const char* key : kTlsKeys)
                if (session.has(key)) defaults.setString(key, session.getString(key));
            m_id = FIX::SessionID(
                session.getString(FIX::BEGINSTRING), session.getString(FIX::SENDERCOMPID),
                session.getString(FIX::TARGETCOMPID),
                session.has(FIX::SESSION_QUALIFIER) ? session.getString(FIX::SESSION_QUALIFIER)
                                                    : std::string());
            FIX::SessionSettings settings;
            settings.set(defaults);
            settings.set(m_id, session);
            m_reconnectSeconds = session.has(FIX::RECONNECT_INTERVAL)
                                     ? session.getInt(FIX::RECONNECT_INTERVAL)
                                     : kDefaultReconnectSeconds;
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
            if (m_config.tls)
                m_initiator.reset(new FIX::SSLSocketInitiator(*this, *m_store, settings, *m_logs));
            else
                m_initiator.reset(new FIX::SocketInitiator(*this, *m_store, settings, *m_logs));
            // Held back until begin(), and until the TLS context checks the host: a session
            // that is not enabled is not connected.
            FIX::Session* fixSession = FIX::Session::lookupSession(m_id);
            if (fixSession) fixSession->logout();
            m_initiator->start();
            if (m_config.tls && !checkHost(static_cast<FIX::SSLSocketInitiator&>(*m_initiator),
                                           session.getString(FIX::SOCKET_CONNECT_HOST), error))
                return false;
            return true;
        } catch (const std::exception& e) {
            error = m_config.settingsFile + ": the FIX engine refuses the settings: " + e.what();
            return false;
        }
    }

    void begin() override {
        if (FIX::Session* s = FIX::Session::lookupSession(m_id)) s->logon();
        if (!m_retrier.joinable()) m_retrier = std::thread([this] { retryLoop(); });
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
        if (type == FIX::MsgType_MarketDataSnapshotFullRefresh ||
            type == FIX::MsgType_MarketDataIncrementalRefresh) {
            readRefresh(message, m_refresh);
            m_quotes.clear();
            m_books.apply(m_refresh, m_quotes);
            if (m_events.quote)
                for (const Quote& q : m_quotes)
                    m_events.quote(q);
        } else if (type == FIX::MsgType_MarketDataRequestReject)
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
                FIX::MDReqID(requestId(logon, i)),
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

    void requestRejected(const FIX::Message& message) {
        std::size_t symbol;
        std::string id;
        if (!fieldText(message, FIX::FIELD::MDReqID, id) ||
            !requestIndex(id, m_books.size(), symbol))
            return;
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
    QuoteBooks m_books; // the engine's thread only, as the two below
    Refresh m_refresh;
    std::vector<Quote> m_quotes;
    long m_logons = 0; // the engine's thread only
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

std::unique_ptr<QuoteSession> QuoteSession::create(const QuoteSessionConfig& config,
                                                   QuoteEvents events, std::string& error) {
    std::unique_ptr<Session> session(new Session(config, std::move(events)));
    if (!session->create(error)) return nullptr;
    return std::unique_ptr<QuoteSession>(session.release());
}

} // namespace fix
} // namespace zentravo
