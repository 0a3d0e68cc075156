#pragma once
// A FIX 4.4 market-data session with a venue: logs on with a user name and password, asks
// for top-of-book bid and offer of each symbol, and hands on each symbol's mid as quotes
// change. The FIX engine (QuickFIX) stays behind this header: it is compiled on its own with
// C++14, since its headers carry dynamic exception specifications that later standards
// reject, and only standard types cross here. Nothing thrown inside comes out.

#include "fix/quote_book.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentravo {
namespace fix {

// The message with the logon's user name (553) and password (554) blanked out, for logs: field
// by field between SOH separators, whatever bytes a value holds.
std::string maskCredentials(std::string message);

struct QuoteEvents {
    // A symbol's best bid or offer changed (both are known); `symbol` indexes
    // QuoteSessionConfig::symbols.
    std::function<void(const Quote&)> quote;
    // The venue will not quote the symbol (a request reject): why, in the venue's words.
    std::function<void(std::size_t symbol, const std::string& why)> notOffered;
    std::function<void()> loggedOn;
    // The session ended: the venue's logout text, or what the engine saw (a dropped
    // connection); the next logon is tried `retrySeconds` later (negative: none, the session
    // is stopping).
    std::function<void(const std::string& why, double retrySeconds)> loggedOut;
    // The session asks for a symbol's quotes again: none came for `quietSeconds` while it was
    // logged on (heartbeats came, or the engine would have ended it).
    std::function<void(std::size_t symbol, double quietSeconds)> askedAgain;
    // A message arrived from the venue (any kind, heartbeats included).
    std::function<void()> received;
    // A message from the venue that was refused or could not be read, and why.
    std::function<void(const std::string& why)> refused;
    // The engine's own account of the session (connecting, logon, resend, ...), secrets masked.
    std::function<void(const std::string& line)> log;
};

struct QuoteSessionConfig {
    std::string settingsFile; // named in what the engine says of the settings
    // The engine's keys of the settings' [DEFAULT] and [SESSION] sections, read and checked.
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<std::pair<std::string, std::string>> session;
    bool tls = false;
    std::string username;
    std::string password;             // sent in the logon only
    std::vector<std::string> symbols; // the venue's names, one request each
    // A symbol without a quote for this long while logged on is asked for once more, and one
    // the venue rejected is asked for again this often; 0: never.
    double askAgainSeconds = 0;
};

// The session: once begun, it connects, logs on and reconnects by itself until destroyed.
class QuoteSession {
public:
    // The engine set up on the settings (its data dictionary read, its TLS context made), not
    // connected yet: null, with the reason in `error`, when the settings cannot run a session.
    static std::unique_ptr<QuoteSession> create(const QuoteSessionConfig& config,
                                                QuoteEvents events, std::string& error);
    virtual ~QuoteSession() = default;

    // Connects and logs on, and goes on doing so after each loss.
    virtual void begin() = 0;

protected:
    QuoteSession() = default;
};

} // namespace fix
} // namespace zentravo
