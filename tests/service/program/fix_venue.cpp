// A FIX 4.4 quote venue for the service's tests, on QuickFIX's acceptor: it checks the
// logon's user name and password, answers each market-data request with a snapshot of the
// symbol's book (or a reject for a symbol it does not quote), and streams a recorded list of
// quotes as incremental refreshes, as fast as the connection takes them. It can drop the
// connection once mid-stream, or lose messages so that the engine must resend them. It
// streams only while a client is logged on: a client that comes back (after a drop, or as a
// new process after a kill) gets each book as it stands and the stream from where it stopped;
// the session's sequence numbers go on from the last connection unless its logon asks for a
// reset.
//
//   fix_venue --port N --quotes FILE --username U --password-file F [--drop-after N]
//             [--gap-at N] [--reset-at N] [--tls CERT KEY] [--log FILE] [--pace SECONDS]
//             [--reject-once SYMBOL] [--quiet-until-asked-again] [--snapshot-first]
//
// --reset-at N: after N quotes the venue restarts its session as a broker does at its day's
// start or after its own restart: it logs out, and its sequence numbers begin again at 1.
// --reject-once SYMBOL: the first request for SYMBOL is rejected (its entitlements are not
// loaded yet), later ones are answered.
// --quiet-until-asked-again: the venue sends heartbeats but no quote until it has been asked
// for every symbol it quotes a second time (a subscription lost on its side).
// --snapshot-first: a request before any quote of its symbol is sent gets that symbol's first
// quote as a snapshot, stamped with its own (old) time, as the book of a quiet market.
//
// FILE: lines SYMBOL,unix_time,bid,offer (times with up to three decimals). It prints
// "listening" once it accepts, and "streamed N" once it has sent every quote; paced, each
// quote's send time as "sent INDEX UNIX_SECONDS".
#include <quickfix/Application.h>
#include <quickfix/FileLog.h>
#include <quickfix/MessageStore.h>
#include <quickfix/SSLSocketAcceptor.h>
#include <quickfix/Session.h>
#include <quickfix/SessionSettings.h>
#include <quickfix/SocketAcceptor.h>
#include <quickfix/fix44/Logout.h>
#include <quickfix/fix44/MarketDataIncrementalRefresh.h>
#include <quickfix/fix44/MarketDataRequest.h>
#include <quickfix/fix44/MarketDataRequestReject.h>
#include <quickfix/fix44/MarketDataSnapshotFullRefresh.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Quotes sent between two looks at the sockets.
constexpr int kQuotesPerPoll = 64;
constexpr double kPollSeconds = 0.001;

struct Quote {
    std::string symbol, date, time, bid, offer;
};

struct Options {
    int port = 0;
    std::string quotes, username, passwordFile, cert, key, log, dictionary;
    long dropAfter = -1, gapAt = -1, resetAt = -1;
    std::string rejectOnce;
    bool quietUntilAskedAgain = false;
    bool snapshotFirst = false;
    double pace = 0; // seconds between quotes; 0: as fast as the connection takes them
};

// "1704153600.123" as "20240102" and "00:00:00.123".
bool splitTime(const std::string& text, std::string& date, std::string& time) {
    const auto dot = text.find('.');
    const long long whole = std::atoll(text.substr(0, dot).c_str());
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return false;
    char d[16], h[16];
    std::strftime(d, sizeof d, "%Y%m%d", &tm);
    std::strftime(h, sizeof h, "%H:%M:%S", &tm);
    date = d;
    time = std::string(h) + (fraction.empty() ? "" : "." + fraction);
    return true;
}

std::vector<Quote> readQuotes(const std::string& file) {
    std::vector<Quote> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string symbol, time;
        Quote q;
        if (!std::getline(fields, q.symbol, ',') || !std::getline(fields, time, ',') ||
            !std::getline(fields, q.bid, ',') || !std::getline(fields, q.offer, ','))
            continue;
        if (splitTime(time, q.date, q.time)) out.push_back(q);
    }
    return out;
}

class Venue : public FIX::Application {
public:
    Venue(const Options& options, std::vector<Quote> quotes, std::string password)
        : m_options(options), m_quotes(std::move(quotes)), m_password(std::move(password)) {
        for (const Quote& q : m_quotes)
            m_offered[q.symbol] = nullptr;
    }

    void onCreate(const FIX::SessionID&) override {}
    void onLogon(const FIX::SessionID& id) override {
        m_id = id;
        m_loggedOn = true;
        ++m_logons;
        std::cout << "logon " << m_logons << std::endl;
    }
    void onLogout(const FIX::SessionID&) override {
        m_loggedOn = false;
        m_streaming = false;
        std::cout << "logout" << std::endl;
    }
    void toAdmin(FIX::Message&, const FIX::SessionID&) override {}
    void toApp(FIX::Message&, const FIX::SessionID&) throw(FIX::DoNotSend) override {}

    void fromAdmin(const FIX::Message& message,
                   const FIX::SessionID&) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                FIX::IncorrectTagValue, FIX::RejectLogon) override {
        if (message.getHeader().getField(FIX::FIELD::MsgType) != FIX::MsgType_Logon) return;
        ++m_attempts;
        std::cout << "logon attempt " << m_attempts << std::endl;
        const std::string user =
            message.isSetField(FIX::FIELD::Username) ? message.getField(FIX::FIELD::Username) : "";
        const std::string pass =
            message.isSetField(FIX::FIELD::Password) ? message.getField(FIX::FIELD::Password) : "";
        if (user != m_options.username || pass != m_password)
            throw FIX::RejectLogon("Invalid username or password");
    }

    void fromApp(const FIX::Message& message,
                 const FIX::SessionID& id) throw(FIX::FieldNotFound, FIX::IncorrectDataFormat,
                                                 FIX::IncorrectTagValue,
                                                 FIX::UnsupportedMessageType) override {
        if (message.getHeader().getField(FIX::FIELD::MsgType) != FIX::MsgType_MarketDataRequest)
            throw FIX::UnsupportedMessageType();
        const std::string request = message.getField(FIX::FIELD::MDReqID);
        FIX44::MarketDataRequest::NoRelatedSym related;
        message.getGroup(1, related);
        const std::string symbol = related.getField(FIX::FIELD::Symbol);
        // A cancelled subscription: its quotes stop until the next request.
        if (message.getField(FIX::FIELD::SubscriptionRequestType) == "2") {
            std::cout << "cancelled " << symbol << std::endl;
            m_requests.erase(symbol);
            m_refused.insert(symbol);
            return;
        }
        const int asked = ++m_asked[symbol];
        std::cout << "request " << symbol << " " << asked << std::endl;
        const auto offered = m_offered.find(symbol);
        if (offered == m_offered.end() || (symbol == m_options.rejectOnce && asked == 1)) {
            m_refused.insert(symbol);
            FIX44::MarketDataRequestReject reject{FIX::MDReqID(request)};
            reject.set(FIX::MDReqRejReason(FIX::MDReqRejReason_UNKNOWN_SYMBOL));
            reject.set(FIX::Text("Unknown symbol " + symbol));
            FIX::Session::sendToTarget(reject, id);
            return;
        }
        m_requests[symbol] = request;
        m_refused.erase(symbol);
        if (m_options.quietUntilAskedAgain && !askedAgainForAll()) return;
        // The book as it stands: the last quote sent, if any; with --snapshot-first, before any
        // is sent, the symbol's first quote, as a book that has not changed for long.
        const Quote* book = offered->second;
        if (!book && m_options.snapshotFirst)
            for (const Quote& q : m_quotes)
                if (q.symbol == symbol) {
                    book = &q;
                    break;
                }
        if (book) {
            FIX44::MarketDataSnapshotFullRefresh snapshot;
            snapshot.set(FIX::MDReqID(request));
            snapshot.set(FIX::Symbol(symbol));
            FIX44::MarketDataSnapshotFullRefresh::NoMDEntries entry;
            for (int side = 0; side < 2; ++side) {
                const Quote& q = *book;
                entry.set(
                    FIX::MDEntryType(side == 0 ? FIX::MDEntryType_BID : FIX::MDEntryType_OFFER));
                entry.setField(FIX::FIELD::MDEntryPx, side == 0 ? q.bid : q.offer);
                entry.setField(FIX::FIELD::MDEntryDate, q.date);
                entry.setField(FIX::FIELD::MDEntryTime, q.time);
                snapshot.addGroup(entry);
            }
            FIX::Session::sendToTarget(snapshot, id);
        }
        m_streaming = true;
    }

    // Sends the next few quotes.
    void stream() {
        if (!m_loggedOn || !m_streaming) return;
        if (m_options.quietUntilAskedAgain && !askedAgainForAll()) return;
        FIX::Session* session = FIX::Session::lookupSession(m_id);
        if (!session) return;
        const auto now = std::chrono::system_clock::now();
        if (m_options.pace > 0 && now < m_nextPaced) return;
        const int batch = m_options.pace > 0 ? 1 : kQuotesPerPoll;
        for (int n = 0; n < batch && m_next < m_quotes.size(); ++n) {
            const Quote& q = m_quotes[m_next];
            // A symbol whose request was rejected or cancelled is not quoted to this client:
            // its quotes pass by.
            if (m_refused.count(q.symbol)) {
                m_offered[q.symbol] = &q;
                ++m_next;
                continue;
            }
            FIX44::MarketDataIncrementalRefresh refresh;
            const auto request = m_requests.find(q.symbol);
            if (request != m_requests.end()) refresh.set(FIX::MDReqID(request->second));
            FIX44::MarketDataIncrementalRefresh::NoMDEntries entry;
            for (int side = 0; side < 2; ++side) {
                entry.set(FIX::MDUpdateAction(FIX::MDUpdateAction_CHANGE));
                entry.set(
                    FIX::MDEntryType(side == 0 ? FIX::MDEntryType_BID : FIX::MDEntryType_OFFER));
                entry.set(FIX::Symbol(q.symbol));
                entry.setField(FIX::FIELD::MDEntryPx, side == 0 ? q.bid : q.offer);
                entry.setField(FIX::FIELD::MDEntryDate, q.date);
                entry.setField(FIX::FIELD::MDEntryTime, q.time);
                refresh.addGroup(entry);
            }
            const long index = static_cast<long>(m_next);
            const bool gap = index == m_options.gapAt;
            const bool dropping = m_options.dropAfter >= 0 && index >= m_options.dropAfter;
            // A lost quote is kept for a resend but never sent: the other side sees a gap.
            if (gap || dropping)
                lose(*session, refresh);
            else
                FIX::Session::sendToTarget(refresh, m_id);
            if (m_options.pace > 0) {
                // When it left, for the time to the message that carries its bar.
                const auto sent = std::chrono::system_clock::now();
                std::cout << "sent " << m_next << " "
                          << std::chrono::duration<double>(sent.time_since_epoch()).count()
                          << std::endl;
                m_nextPaced = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double>(m_options.pace));
            }
            m_offered[q.symbol] = &q;
            ++m_next;
            if (gap) m_options.gapAt = -1;
            if (index + 1 == m_options.resetAt) {
                m_options.resetAt = -1;
                std::cout << "reset" << std::endl;
                session->reset();
                return;
            }
            if (dropping && index + 1 == m_options.dropAfter + kLostBeforeDrop) {
                m_options.dropAfter = -1;
                std::cout << "dropping" << std::endl;
                session->disconnect();
                return;
            }
        }
        if (m_next == m_quotes.size() && !m_reported) {
            m_reported = true;
            std::cout << "streamed " << m_quotes.size() << std::endl;
        }
    }

private:
    bool askedAgainForAll() const {
        for (const auto& symbol : m_offered) {
            const auto asked = m_asked.find(symbol.first);
            if (asked == m_asked.end() || asked->second < 2) return false;
        }
        return true;
    }

    // Quotes lost on the wire before the drop: the engine must ask for them again.
    static constexpr int kLostBeforeDrop = 3;

    void lose(FIX::Session& session, FIX::Message& message) {
        auto* store = const_cast<FIX::MessageStore*>(session.getStore());
        const int seq = store->getNextSenderMsgSeqNum();
        FIX::Header& header = message.getHeader();
        header.setField(FIX::BeginString(m_id.getBeginString()));
        header.setField(FIX::SenderCompID(m_id.getSenderCompID()));
        header.setField(FIX::TargetCompID(m_id.getTargetCompID()));
        header.setField(FIX::MsgSeqNum(seq));
        header.setField(FIX::SendingTime(FIX::UtcTimeStamp(), 3));
        store->set(seq, message.toString());
        store->incrNextSenderMsgSeqNum();
    }

    Options m_options;
    std::vector<Quote> m_quotes;
    std::string m_password;
    std::map<std::string, const Quote*> m_offered; // symbol: its last quote sent
    std::map<std::string, std::string> m_requests; // symbol: the request it answers
    std::map<std::string, int> m_asked;            // symbol: requests for it so far
    std::set<std::string> m_refused;               // rejected or cancelled, not asked since
    FIX::SessionID m_id;
    bool m_loggedOn = false;
    bool m_streaming = false;
    bool m_reported = false;
    int m_logons = 0, m_attempts = 0;
    std::size_t m_next = 0;
    std::chrono::system_clock::time_point m_nextPaced;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port")
            o.port = std::atoi(value().c_str());
        else if (a == "--quotes")
            o.quotes = value();
        else if (a == "--username")
            o.username = value();
        else if (a == "--password-file")
            o.passwordFile = value();
        else if (a == "--drop-after")
            o.dropAfter = std::atol(value().c_str());
        else if (a == "--gap-at")
            o.gapAt = std::atol(value().c_str());
        else if (a == "--reset-at")
            o.resetAt = std::atol(value().c_str());
        else if (a == "--reject-once")
            o.rejectOnce = value();
        else if (a == "--quiet-until-asked-again")
            o.quietUntilAskedAgain = true;
        else if (a == "--snapshot-first")
            o.snapshotFirst = true;

        else if (a == "--tls") {
            o.cert = value();
            o.key = value();
        } else if (a == "--log")
            o.log = value();
        else if (a == "--pace")
            o.pace = std::atof(value().c_str());
        else if (a == "--dictionary")
            o.dictionary = value();
        else {
            std::cerr << "fix_venue: unknown argument " << a << std::endl;
            return 2;
        }
    }
    std::ifstream passwordIn(o.passwordFile);
    std::string password;
    std::getline(passwordIn, password);

    std::stringstream text;
    text << "[DEFAULT]\nConnectionType=acceptor\nSocketAcceptPort=" << o.port
         << "\nSocketReuseAddress=Y\nStartTime=00:00:00\nEndTime=00:00:00\n"
         << "HeartBtInt=30\nUseDataDictionary=" << (o.dictionary.empty() ? "N" : "Y") << "\n";
    if (!o.dictionary.empty()) text << "DataDictionary=" << o.dictionary << "\n";
    if (!o.cert.empty())
        text << "ServerCertificateFile=" << o.cert << "\nServerCertificateKeyFile=" << o.key
             << "\nCertificateVerifyLevel=0\n";
    if (!o.log.empty()) text << "FileLogPath=" << o.log << "\n";
    text << "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=VENUE\nTargetCompID=ZENTRAVO\n";

    try {
        FIX::SessionSettings settings(text);
        Venue venue(o, readQuotes(o.quotes), password);
        FIX::MemoryStoreFactory store;
        FIX::ScreenLogFactory screen(false, false, false);
        std::unique_ptr<FIX::FileLogFactory> files;
        if (!o.log.empty()) files.reset(new FIX::FileLogFactory(settings));
        FIX::LogFactory& logs = files ? static_cast<FIX::LogFactory&>(*files) : screen;
        std::unique_ptr<FIX::Acceptor> acceptor;
        if (o.cert.empty())
            acceptor.reset(new FIX::SocketAcceptor(venue, store, settings, logs));
        else
            acceptor.reset(new FIX::SSLSocketAcceptor(venue, store, settings, logs));
        acceptor->poll(0);
        std::cout.precision(17);
        std::cout << "listening" << std::endl;
        while (acceptor->poll(kPollSeconds))
            venue.stream();
    } catch (const std::exception& e) {
        std::cerr << "fix_venue: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
