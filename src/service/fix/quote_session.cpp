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

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace zentravo {
namespace fix {
namespace {

using Clock = std::chrono::steady_clock;

// After a logon the venue refused, the next waits the settings' ReconnectInterval, then twice
// as long after each refusal in a row, up to this: a wrong password is never hammered in.
constexpr double kMaxRetrySeconds = 300;
// QuickFIX's own defaults, when the settings give none. The logon time-out also bounds a TLS
// handshake, which the engine would otherwise wait for without end.
constexpr double kDefaultReconnectSeconds = 30;
constexpr double kDefaultLogonTimeoutSeconds = 10;
// How often the session's own thread looks at a handshake under way and at waits that end.
constexpr std::chrono::milliseconds kWatchInterval{250};

// The engine's TLS settings.
const char* const kTlsKeys[] = {FIX::SERVER_CERT_FILE, FIX::SERVER_CERT_KEY_FILE,
                                FIX::CLIENT_CERT_FILE, FIX::CLIENT_CERT_KEY_FILE,
                                FIX::CERT_AUTH_FILE,   FIX::CERT_AUTH_DIR,
                                FIX::CRL_FILE,         FIX::CRL_DIR,
                                FIX::VERIFY_LEVEL,     FIX::SSL_PROTOCOL,
                                "SSLCipherSuite"};

// How the engine says that a message came with a lower sequence number than it expects: the
// venue began its numbers again.
constexpr const char* kTooLowEvent = "MsgSeqNum too low, expecting ";
// The engine's event as it begins a connection.
constexpr const char* kConnectingEvent = "Connecting to ";
// The engine's events that tell why a connection ended, kept for the reason shown.
const char* const kProblemEvents[] = {"Socket Error", "Timed out", "Connection failed",
                                      "SSL_connect failed"};

constexpr char kSoh = '\x01';

bool fieldText(const FIX::FieldMap& map, int tag, std::string& out) {
    if (!map.isSetField(tag)) return false;
    out = map.getField(tag);
    return true;
}

// A field of a raw message, read by its SOH-delimited fields alone: what the venue wrote,
// whether or not the engine goes on to accept the message.
bool rawField(const std::string& message, const std::string& tag, std::string& out) {
    const std::string start = tag + "=";
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t end = std::min(message.find(kSoh, at), message.size());
        if (message.compare(at, start.size(), start) == 0) {
            out = message.substr(at + start.size(), end - at - start.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string readable(std::string message) {
    std::replace(message.begin(), message.end(), kSoh, '|');
    return message;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What the engine's log tells the session about its connection, besides what is logged.
class LogWatcher {
public:
    virtual ~LogWatcher() = default;
    virtual void incoming(const std::string& message) = 0;
    virtual void event(const std::string& text) = 0;
    // The text with the logon's secrets taken out.
    virtual std::string masked(const std::string& text) const = 0;
};

class MaskingLog : public FIX::Log {
public:
    MaskingLog(LogWatcher& watcher, std::function<void(const std::string&)> out)
        : m_watcher(watcher), m_out(std::move(out)) {}
    void clear() override {}
    void backup() override {}
    // Session messages only: the quotes would drown everything else.
    void onIncoming(const std::string& s) override {
        m_watcher.incoming(s);
        if (isSessionLevel(s)) write("received " + readable(m_watcher.masked(s)));
    }
    void onOutgoing(const std::string& s) override {
        if (isSessionLevel(s)) write("sent " + readable(m_watcher.masked(s)));
    }
    void onEvent(const std::string& s) override {
        m_watcher.event(s);
        write(m_watcher.masked(s));
    }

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
    LogWatcher& m_watcher;
    std::function<void(const std::string&)> m_out;
};

class MaskingLogFactory : public FIX::LogFactory {
public:
    MaskingLogFactory(LogWatcher& watcher, std::function<void(const std::string&)> out)
        : m_watcher(watcher), m_out(std::move(out)) {}
    FIX::Log* create() override { return new MaskingLog(m_watcher, m_out); }
    FIX::Log* create(const FIX::SessionID&) override { return new MaskingLog(m_watcher, m_out); }
    void destroy(FIX::Log* log) override { delete log; }

private:
    LogWatcher& m_watcher;
    std::function<void(const std::string&)> m_out;
};

// The store keeps every message sent, for resends, in files under FileStorePath: those are
// for the service's user alone. The folder is made private before the engine writes into it,
// so no file there is ever open to others, whatever mode the engine gives it; the files are
// then made private too.
constexpr mode_t kStoreFolderMode = 0700;
constexpr mode_t kStoreFileMode = 0600;

// "" when the folder is (made) private, else why it cannot be.
std::string makePrivateFolder(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(folder.c_str(), kStoreFolderMode) != 0)
            return "cannot make the folder (" + std::string(std::strerror(errno)) + ")";
        return std::string();
    }
    if ((info.st_mode & 0777) != kStoreFolderMode && ::chmod(folder.c_str(), kStoreFolderMode) != 0)
        return "others may read it, and it cannot be made private (" +
               std::string(std::strerror(errno)) + ")";
    return std::string();
}

void makePrivateFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && (info.st_mode & 0777) != kStoreFileMode)
            ::fchmodat(::dirfd(dir), entry->d_name, kStoreFileMode, 0);
    }
    ::closedir(dir);
}

// A sent message as the store keeps it: a logon without its user name and password. A logon
// is never sent again (a resend passes over session messages), so nothing needs them there.
std::string withoutCredentials(const std::string& message) {
    if (message.find("\x01"
                     "35=A\x01") == std::string::npos)
        return message;
    try {
        FIX::Message logon(message, false);
        logon.removeField(FIX::FIELD::Username);
        logon.removeField(FIX::FIELD::Password);
        return logon.toString();
    } catch (const std::exception&) {
        return maskCredentials(message);
    }
}

// The engine's store of sent messages and sequence numbers, keeping no logon's secrets and, in
// files, kept private.
class PrivateStore : public FIX::MessageStore {
public:
    PrivateStore(FIX::MessageStore* inner, std::string folder)
        : m_inner(inner), m_folder(std::move(folder)) {}
    FIX::MessageStore* inner() const { return m_inner; }

    bool set(int n, const std::string& message) throw(FIX::IOException) override {
        return m_inner->set(n, withoutCredentials(message));
    }
    void get(int from, int to, std::vector<std::string>& out) const
        throw(FIX::IOException) override {
        m_inner->get(from, to, out);
    }
    int getNextSenderMsgSeqNum() const throw(FIX::IOException) override {
        return m_inner->getNextSenderMsgSeqNum();
    }
    int getNextTargetMsgSeqNum() const throw(FIX::IOException) override {
        return m_inner->getNextTargetMsgSeqNum();
    }
    void setNextSenderMsgSeqNum(int n) throw(FIX::IOException) override {
        m_inner->setNextSenderMsgSeqNum(n);
    }
    void setNextTargetMsgSeqNum(int n) throw(FIX::IOException) override {
        m_inner->setNextTargetMsgSeqNum(n);
    }
    void incrNextSenderMsgSeqNum() throw(FIX::IOException) override {
        m_inner->incrNextSenderMsgSeqNum();
    }
    void incrNextTargetMsgSeqNum() throw(FIX::IOException) override {
        m_inner->incrNextTargetMsgSeqNum();
    }
    FIX::UtcTimeStamp getCreationTime() const throw(FIX::IOException) override {
        return m_inner->getCreationTime();
    }
    // A reset makes the files anew.
    void reset() throw(FIX::IOException) override {
        m_inner->reset();
        if (!m_folder.empty()) makePrivateFiles(m_folder);
    }
    void refresh() throw(FIX::IOException) override {
        m_inner->refresh();
        if (!m_folder.empty()) makePrivateFiles(m_folder);
    }

private:
    FIX::MessageStore* m_inner;
    std::string m_folder; // empty for a store in memory
};

class PrivateStoreFactory : public FIX::MessageStoreFactory {
public:
    PrivateStoreFactory(FIX::MessageStoreFactory* inner, std::string folder)
        : m_inner(inner), m_folder(std::move(folder)) {}
    FIX::MessageStore* create(const FIX::SessionID& id) override {
        FIX::MessageStore* store = m_inner->create(id);
        if (!m_folder.empty()) makePrivateFiles(m_folder);
        return new PrivateStore(store, m_folder);
    }
    void destroy(FIX::MessageStore* store) override {
        PrivateStore* own = static_cast<PrivateStore*>(store);
        m_inner->destroy(own->inner());
        delete own;
    }

private:
    std::unique_ptr<FIX::MessageStoreFactory> m_inner;
    std::string m_folder;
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

class Session : public QuoteSession, public FIX::Application, public LogWatcher {
public:
    Session(const QuoteSessionConfig& config, QuoteEvents events)
        : m_config(config), m_events(std::move(events)), m_books(config.symbols),
          m_symbols(new Symbol[config.symbols.size()]) {
        m_config.password.clear();
        m_password = config.password;
    }

    ~Session() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            // A handshake the venue does not answer would hold the engine's thread.
            if (m_handshake.pending) ::shutdown(m_handshake.socket, SHUT_RDWR);
        }
        m_wake.notify_all();
        if (m_watcher.joinable()) m_watcher.join();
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
            m_logonTimeoutSeconds = session.has(FIX::LOGON_TIMEOUT)
                                        ? session.getInt(FIX::LOGON_TIMEOUT)
                                        : kDefaultLogonTimeoutSeconds;
            if (session.has(FIX::FILE_STORE_PATH)) {
                const std::string folder = session.getString(FIX::FILE_STORE_PATH);
                const std::string why = makePrivateFolder(folder);
                if (!why.empty()) {
                    error = m_config.settingsFile + ": FileStorePath=" + folder + ": " + why;
                    return false;
                }
                m_store.reset(new PrivateStoreFactory(new FIX::FileStoreFactory(settings), folder));
            } else {
                m_store.reset(new PrivateStoreFactory(new FIX::MemoryStoreFactory(), ""));
            }
            // Sequence numbers held in memory begin at 1 with every start of the service,
            // however the last run ended: the venue is told so (unless the settings say not
            // to reset), else a venue that keeps them from the run before a crash refuses
            // each logon as "MsgSeqNum too low".
            m_resetFirstLogon =
                !session.has(FIX::FILE_STORE_PATH) && !session.has(FIX::RESET_ON_LOGON);
            m_logs.reset(new MaskingLogFactory(*this, m_events.log));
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
        if (!m_watcher.joinable()) m_watcher = std::thread([this] { watch(); });
    }

    // LogWatcher: on the engine's thread.
    void incoming(const std::string& message) override {
        std::string type, text;
        if (!rawField(message, "35", type) || type != FIX::MsgType_Logout) return;
        // Kept whatever ids the logout carries: one that is not addressed to ours is refused
        // by the engine before the application sees it.
        rawField(message, "58", text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logoutText = text.empty() ? "no reason given" : masked(text);
    }

    void event(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (startsWith(text, kConnectingEvent)) {
            m_attemptOpen = true;
            m_logonSent = false;
            return;
        }
        if (startsWith(text, kTooLowEvent)) {
            // "MsgSeqNum too low, expecting 68388 but received 1"
            const char* expected = text.c_str() + std::strlen(kTooLowEvent);
            const char* received = std::strstr(expected, "received ");
            if (received)
                m_sequenceNote = "the venue began its sequence numbers again (it sent " +
                                 std::to_string(std::atol(received + std::strlen("received "))) +
                                 ", we expected " + std::to_string(std::atol(expected)) + ")";
            return;
        }
        for (const char* problem : kProblemEvents)
            if (startsWith(text, problem)) m_engineNote = masked(text);
    }

    std::string masked(const std::string& text) const override {
        std::string out = maskCredentials(text);
        if (m_password.empty()) return out;
        for (std::size_t at = 0; (at = out.find(m_password, at)) != std::string::npos; at += 3)
            out.replace(at, m_password.size(), "***");
        return out;
    }

    // Application
    void onCreate(const FIX::SessionID&) override {}

    void onLogon(const FIX::SessionID& id) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_refusals = 0;
            m_loggedOn = true;
            m_resetSent = false;
            m_loggedOnAt = Clock::now();
            m_nextRejectedRetry = m_loggedOnAt + askAgainInterval();
            for (std::size_t i = 0; i < m_config.symbols.size(); ++i)
                m_symbols[i].askedAgain = false;
        }
        ++m_logons;
        if (m_events.loggedOn) m_events.loggedOn();
        for (std::size_t i = 0; i < m_config.symbols.size(); ++i)
            request(id, i, false);
    }

    void onLogout(const FIX::SessionID&) override {
        double retry = m_reconnectSeconds;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Right after it disconnects, the engine starts a logon on no connection and ends
            // it at once: that is no attempt of its own.
            if (!m_attemptOpen) return;
            m_attemptOpen = false;
            m_logonSent = false;
            if (!m_logoutText.empty() && m_sequenceNote.empty() &&
                (m_logoutText.find("MsgSeqNum") != std::string::npos ||
                 m_logoutText.find("equence") != std::string::npos))
                m_sequenceNote = "the venue refused our sequence numbers (" + m_logoutText + ")";
            if (m_stopping) {
                why = "logged out: the service stops";
                retry = -1;
            } else if (!m_sequenceNote.empty() && !m_resetSent) {
                // A broker's daily start, or its restart: its numbers and ours begin at 1 at
                // the next logon, which comes at the engine's own pace, not after a refusal's.
                why = m_sequenceNote + ": logging on with a reset";
                m_resetNext = true;
            } else {
                why = !m_sequenceNote.empty() ? m_sequenceNote + ", after a reset too"
                      : !m_logoutText.empty() ? "venue logged out: " + m_logoutText
                      : !m_engineNote.empty() ? "connection lost (" + m_engineNote + ")"
                                              : std::string("connection lost");
                if (!m_loggedOn) retry = refused();
            }
            m_logoutText.clear();
            m_engineNote.clear();
            m_sequenceNote.clear();
            m_resetSent = false;
            m_loggedOn = false;
        }
        m_wake.notify_all();
        if (m_events.loggedOut) m_events.loggedOut(why, retry);
    }

    void toAdmin(FIX::Message& message, const FIX::SessionID&) override {
        if (message.getHeader().getField(FIX::FIELD::MsgType) != FIX::MsgType_Logon) return;
        // The first logon of a run with numbers in memory, and the one after the venue began
        // its numbers again; the reconnects after a loss keep them, so what was lost on the
        // wire can be sent again. The engine resets its own numbers when the flag goes out.
        bool reset = m_resetFirstLogon && m_logons == 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reset = reset || m_resetNext;
            // The connection is made, its handshake over.
            m_handshake.pending = false;
            m_logonSent = m_attemptOpen;
            // A logon the engine starts on no connection goes nowhere: the next one resets.
            if (m_attemptOpen) {
                m_resetSent = m_resetNext;
                m_resetNext = false;
            }
        }
        if (reset) message.setField(FIX::ResetSeqNumFlag(true));
        if (!m_config.username.empty()) message.setField(FIX::Username(m_config.username));
        if (!m_password.empty()) message.setField(FIX::Password(m_password));
    }

    void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}

    void fromAdmin(const FIX::Message& message,
                   const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue, FIX::RejectLogon) override {
        if (m_events.received) m_events.received();
        std::string text;
        if (message.getHeader().getField(FIX::FIELD::MsgType) == FIX::MsgType_Reject) {
            fieldText(message, FIX::FIELD::Text, text);
            if (m_events.refused) m_events.refused("the venue rejected a message: " + masked(text));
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
            if (!m_quotes.empty()) noteQuotes();
            if (m_events.quote)
                for (const Quote& q : m_quotes)
                    m_events.quote(q);
        } else if (type == FIX::MsgType_MarketDataRequestReject)
            requestRejected(message);
        else if (type == FIX::MsgType_BusinessMessageReject) {
            std::string text;
            fieldText(message, FIX::FIELD::Text, text);
            if (m_events.refused) m_events.refused("the venue refused a request: " + masked(text));
        } else
            throw FIX::UnsupportedMessageType();
    }

private:
    // A logon (or the connection for it) that the venue refused, m_mutex held: the session
    // waits before the next, longer after each refusal in a row. The seconds it waits.
    double refused() {
        ++m_refusals;
        const double wait =
            std::min(kMaxRetrySeconds,
                     m_reconnectSeconds * std::pow(2.0, static_cast<double>(m_refusals - 1)));
        m_retryAt = Clock::now() + std::chrono::milliseconds(static_cast<long long>(wait * 1000));
        m_retryDue = true;
        if (FIX::Session* s = FIX::Session::lookupSession(m_id)) s->logout();
        return wait;
    }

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
        SSL_CTX_set_info_callback(context, &handshakeStep);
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

    static Session* owner(const SSL* ssl) {
        return ssl ? static_cast<Session*>(
                         SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsOwnerIndex()))
                   : nullptr;
    }

    // Says why a venue's certificate is refused: the engine only reports that the handshake
    // failed.
    static int verified(int ok, X509_STORE_CTX* store) {
        if (ok) return ok;
        Session* self = owner(static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx())));
        if (self) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_tlsRefusal = std::string("TLS: the venue's certificate is refused: ") +
                                 X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        }
        return ok;
    }

    // Follows each handshake on the engine's thread, which waits in it: the session's own
    // thread ends one that takes longer than the logon time-out. A handshake that fails is a
    // refused connection: the engine itself only logs it and tries again at once.
    static void handshakeStep(const SSL* ssl, int where, int ret) {
        Session* self = owner(ssl);
        if (!self) return;
        double retry = 0;
        std::string why;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            Handshake& h = self->m_handshake;
            if (where & SSL_CB_HANDSHAKE_START) {
                // Only the connection's own handshake: TLS 1.3 messages after it (a session
                // ticket) are reported as handshakes too.
                if (self->m_loggedOn || self->m_logonSent) return;
                h.pending = true;
                h.timedOut = false;
                h.socket = SSL_get_fd(ssl);
                h.since = Clock::now();
                self->m_tlsRefusal.clear();
            } else if (where & SSL_CB_HANDSHAKE_DONE) {
                h.pending = false;
            } else if ((where & SSL_CB_EXIT) && ret <= 0 && h.pending) {
                const int error = SSL_get_error(ssl, ret);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
                h.pending = false;
                self->m_attemptOpen = false;
                if (self->m_stopping) return;
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.0f", self->m_logonTimeoutSeconds);
                why = h.timedOut ? std::string("TLS: the venue did not finish the handshake "
                                               "within ") +
                                       seconds + " s (LogonTimeout)"
                      : !self->m_tlsRefusal.empty() ? self->m_tlsRefusal
                                                    : std::string("TLS: the handshake failed");
                retry = self->refused();
            } else {
                return;
            }
        }
        if (!why.empty()) {
            self->m_wake.notify_all();
            if (self->m_events.loggedOut) self->m_events.loggedOut(why, retry);
        }
    }

    // The session's own thread: lets a refused logon's wait end, and ends a handshake that
    // the venue does not answer.
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            m_wake.wait_for(lock, kWatchInterval);
            if (m_stopping) return;
            const Clock::time_point now = Clock::now();
            if (m_handshake.pending && !m_handshake.timedOut &&
                now - m_handshake.since >= std::chrono::duration<double>(m_logonTimeoutSeconds)) {
                // The engine's thread is inside the handshake on this socket until it fails.
                m_handshake.timedOut = true;
                ::shutdown(m_handshake.socket, SHUT_RDWR);
            }
            if (m_retryDue && now >= m_retryAt) {
                m_retryDue = false;
                if (FIX::Session* s = FIX::Session::lookupSession(m_id)) s->logon();
            }
            if (m_loggedOn && m_config.askAgainSeconds > 0) askAgain(lock, now);
        }
    }

    // Symbols quiet for askAgainSeconds while the session is up are asked for once more, and
    // those the venue rejected again every askAgainSeconds: a venue's entitlements may come
    // late, a subscription may be lost. Sent with m_mutex released: the engine's thread takes
    // it inside the engine's own lock.
    void askAgain(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
        std::vector<std::size_t> quiet, rejected;
        const bool retryRejected = now >= m_nextRejectedRetry;
        if (retryRejected) m_nextRejectedRetry = now + askAgainInterval();
        for (std::size_t i = 0; i < m_config.symbols.size(); ++i) {
            Symbol& symbol = m_symbols[i];
            if (symbol.rejected) {
                if (retryRejected) rejected.push_back(i);
                continue;
            }
            const Clock::time_point last(
                Clock::duration(symbol.lastQuote.load(std::memory_order_relaxed)));
            if (symbol.askedAgain || now - std::max(last, m_loggedOnAt) < askAgainInterval())
                continue;
            symbol.askedAgain = true;
            quiet.push_back(i);
        }
        if (quiet.empty() && rejected.empty()) return;
        lock.unlock();
        for (const std::size_t i : quiet) {
            if (m_events.askedAgain) m_events.askedAgain(i, m_config.askAgainSeconds);
            request(m_id, i, true);
        }
        for (const std::size_t i : rejected)
            request(m_id, i, false);
        lock.lock();
    }

    std::chrono::milliseconds askAgainInterval() const {
        return std::chrono::milliseconds(static_cast<long long>(m_config.askAgainSeconds * 1000));
    }

    // Asks for the top of a symbol's book, snapshot and updates; `again`: after the earlier
    // request is cancelled, as the venue may refuse a second subscription of a symbol.
    void request(const FIX::SessionID& id, std::size_t i, bool again) {
        std::string earlier, fresh;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            earlier = m_symbols[i].request;
            fresh = requestId(std::to_string(m_logons) + "." + std::to_string(++m_requests), i);
            m_symbols[i].request = fresh;
        }
        if (again && !earlier.empty()) {
            FIX44::MarketDataRequest cancel = marketDataRequest(
                earlier, i,
                FIX::SubscriptionRequestType_DISABLE_PREVIOUS_SNAPSHOT_PLUS_UPDATE_REQUEST);
            FIX::Session::sendToTarget(cancel, id);
        }
        FIX44::MarketDataRequest subscribe =
            marketDataRequest(fresh, i, FIX::SubscriptionRequestType_SNAPSHOT_PLUS_UPDATES);
        FIX::Session::sendToTarget(subscribe, id);
    }

    FIX44::MarketDataRequest marketDataRequest(const std::string& id, std::size_t i,
                                               char subscription) const {
        FIX44::MarketDataRequest request(
            FIX::MDReqID(id), FIX::SubscriptionRequestType(subscription), FIX::MarketDepth(1));
        request.set(FIX::MDUpdateType(FIX::MDUpdateType_INCREMENTAL_REFRESH));
        FIX44::MarketDataRequest::NoMDEntryTypes types;
        types.set(FIX::MDEntryType(FIX::MDEntryType_BID));
        request.addGroup(types);
        types.set(FIX::MDEntryType(FIX::MDEntryType_OFFER));
        request.addGroup(types);
        FIX44::MarketDataRequest::NoRelatedSym symbol;
        symbol.set(FIX::Symbol(m_config.symbols[i]));
        request.addGroup(symbol);
        return request;
    }

    // The engine's thread, after quotes: their symbols are quoted, and so offered.
    void noteQuotes() {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        for (const Quote& q : m_quotes) {
            Symbol& symbol = m_symbols[q.symbol];
            symbol.lastQuote.store(now, std::memory_order_relaxed);
            if (symbol.rejected.load(std::memory_order_relaxed)) symbol.rejected = false;
            if (symbol.askedAgain.load(std::memory_order_relaxed)) symbol.askedAgain = false;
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
        if (!text.empty()) why += ": " + masked(text);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A reject of an earlier request, which a later one replaced, is old news.
            if (id != m_symbols[symbol].request) return;
            m_symbols[symbol].rejected = true;
        }
        if (m_events.notOffered) m_events.notOffered(symbol, why);
    }

    // What the session knows of each symbol's request, shared with its own thread.
    struct Symbol {
        std::string request;               // the id of its subscription now, under m_mutex
        std::atomic<bool> rejected;        // the venue rejected the last request
        std::atomic<bool> askedAgain;      // asked again in this quiet spell
        std::atomic<Clock::rep> lastQuote; // the engine's thread only writes it
        Symbol() : rejected(false), askedAgain(false), lastQuote(0) {}
    };

    struct Handshake {
        bool pending = false;  // the engine's thread is in it
        bool timedOut = false; // ended by the session's thread
        int socket = -1;
        Clock::time_point since;
    };

    QuoteSessionConfig m_config;
    std::string m_password;
    QuoteEvents m_events;
    QuoteBooks m_books; // the engine's thread only, as the two below
    Refresh m_refresh;
    std::vector<Quote> m_quotes;
    long m_logons = 0;   // the engine's thread only
    long m_requests = 0; // the engine's and, while it runs, the session's thread's, under m_mutex
    bool m_resetFirstLogon = false;
    double m_reconnectSeconds = kDefaultReconnectSeconds;
    double m_logonTimeoutSeconds = kDefaultLogonTimeoutSeconds;
    FIX::SessionID m_id;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_loggedOn = false;
    int m_refusals = 0; // logons refused in a row
    // Why the connection under way ends, as far as it is known: the venue's logout text, the
    // engine's own account, the venue's sequence numbers, a TLS refusal.
    std::string m_logoutText;
    std::string m_engineNote;
    std::string m_sequenceNote;
    std::string m_tlsRefusal;
    bool m_attemptOpen = false; // a connection is under way or up
    bool m_logonSent = false;   // on it
    bool m_resetNext = false;   // the next logon begins the numbers again
    bool m_resetSent = false;   // the logon under way did
    bool m_retryDue = false;
    Clock::time_point m_retryAt;
    Handshake m_handshake;
    std::unique_ptr<Symbol[]> m_symbols;
    Clock::time_point m_loggedOnAt;
    Clock::time_point m_nextRejectedRetry;

    std::unique_ptr<FIX::MessageStoreFactory> m_store;
    std::unique_ptr<FIX::LogFactory> m_logs;
    std::unique_ptr<FIX::Initiator> m_initiator;
    std::thread m_watcher;
};

} // namespace

std::string maskCredentials(std::string message) {
    // Field by field: a value runs to the next SOH, whatever bytes it holds.
    for (std::size_t at = 0; at < message.size();) {
        std::size_t end = message.find(kSoh, at);
        if (end == std::string::npos) end = message.size();
        if (message.compare(at, 4, "553=") == 0 || message.compare(at, 4, "554=") == 0) {
            message.replace(at + 4, end - at - 4, "***");
            end = at + 7;
        }
        at = end + 1;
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
