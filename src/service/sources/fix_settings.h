#pragma once
// The FIX price session's settings file, read once and checked before anything starts: the
// engine's own format ([DEFAULT] and one [SESSION], key=value lines), every key one QuickFIX
// 1.15 documents for an initiator or one of ours, every file a key names readable. What the
// engine needs of it is handed on as parsed keys.

#include "market/markets.h"
#include "sources/fix_hours.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentravo::service {

// Keys of ours beside the engine's own.
inline constexpr std::string_view kFixUsernameKey = "Username";
// A file holding only the password; a relative name is taken from the settings file's folder.
inline constexpr std::string_view kFixPasswordFileKey = "PasswordFile";
// "Y": the connection is TLS.
inline constexpr std::string_view kFixUseTlsKey = "SocketUseSSL";
// "Symbol.EURUSD=EUR/USD": the venue's name for an instrument (named as --instrument names
// it); an empty value leaves the instrument out.
inline constexpr std::string_view kFixSymbolKeyPrefix = "Symbol.";
// A password file this long is no password file.
inline constexpr std::size_t kMaxPasswordBytes = 1024;
// A settings file this long is no settings file.
inline constexpr std::size_t kMaxFixSettingsBytes = 64 * 1024;
// An unknown key is shown the known key nearest to it when at most this many edits apart,
// or a third of its length if more.
inline constexpr std::size_t kNearKeyEdits = 3;

using FixKeys = std::vector<std::pair<std::string, std::string>>;

// The settings the session runs with, read and checked.
struct FixSettings {
    std::string settingsFile;
    // The engine's keys as the file gives them in each section, the data dictionary added to
    // [DEFAULT] when the file names none; ours are taken out.
    FixKeys defaults;
    FixKeys session;
    std::string username;
    std::string password;
    // The venue's symbol of each instrument; none: not asked for.
    std::array<std::optional<std::string>, kInstrumentCount> symbols;
    bool tls = false;
    double heartbeatSeconds = 0; // HeartBtInt, when a whole number
    // What checks the venue's certificate: the authority file or folder the settings name;
    // empty for the system's store.
    std::string authority;
    // The session's hours (StartTime, EndTime, StartDay, EndDay, UseLocalTime).
    FixSessionHours hours;
};

// Null with the reason in `error`, which names the file (and the line, for a line's fault).
std::optional<FixSettings> readFixSettings(const std::string& settingsFile, std::string& error);

// What the start-up line says of the connection: "TLS on (authority FILE)", or "TLS OFF: the
// password goes in clear".
std::string tlsLine(const FixSettings& settings);

// The known key nearest to `key` (either case), if one is near enough to be a misspelling.
std::optional<std::string> nearestFixKey(std::string_view key);

// The venue's symbol of an instrument unless the settings map it: its key for a currency
// pair ("EURUSD"), its ticker for a stock ("AAPL").
std::string defaultVenueSymbol(std::size_t instrument);

// The data dictionary shipped with the service: beside the program when it runs from its
// build, else where it is installed.
std::string defaultFixDictionary();

} // namespace zentravo::service
