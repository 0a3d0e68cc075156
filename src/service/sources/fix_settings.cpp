/*
 * Reads the settings file of a FIX session, checks it before anything starts, and splits it into
 * what the engine gets and what the service uses itself. Lines are first sorted into a [DEFAULT]
 * and a [SESSION] section, where an unknown, refused or repeated key is an error with its line
 * number. Later steps look each key up in the session first and then in the defaults: fixed
 * values, venue symbols, named files, the dictionary, the session's hours and last the password.
 * The first failure ends the reading and gives its reason.
 */
#include "sources/fix_settings.h"

#include "feed/instruments.h"
#include "service_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zentravo::service {
namespace {

// What the value of a key names, to be checked before anything starts.
enum class Names { Nothing, File, Folder, StoreFolder };

// A key that is passed on to the engine. `names` picks the check its value gets before the start:
// a readable file, a readable folder, or a store folder that may still have to be made.
struct EngineKey {
    std::string_view name;
    Names names = Names::Nothing;
};

// The keys QuickFIX 1.15 documents for an initiator (session, validation, initiator, socket,
// storage and TLS settings). SocketConnectHost and SocketConnectPort, and their Source
// forms, may also carry a number (SocketConnectHost1, ...: the hosts to fail over to).
constexpr EngineKey kEngineKeys[] = {
    {"BeginString"},
    {"SenderCompID"},
    {"TargetCompID"},
    {"SessionQualifier"},
    {"DefaultApplVerID"},
    {"ConnectionType"},
    {"StartTime"},
    {"EndTime"},
    {"StartDay"},
    {"EndDay"},
    {"LogonTime"},
    {"LogoutTime"},
    {"LogonDay"},
    {"LogoutDay"},
    {"UseLocalTime"},
    {"MillisecondsInTimeStamp"},
    {"TimestampPrecision"},
    {"SendRedundantResendRequests"},
    {"SendResetSeqNumFlag"},
    {"ResetOnLogon"},
    {"ResetOnLogout"},
    {"ResetOnDisconnect"},
    {"RefreshOnLogon"},
    {"UseDataDictionary"},
    {"DataDictionary", Names::File},
    {"TransportDataDictionary", Names::File},
    {"AppDataDictionary", Names::File},
    {"ValidateLengthAndChecksum"},
    {"ValidateFieldsOutOfOrder"},
    {"ValidateFieldsHaveValues"},
    {"ValidateUserDefinedFields"},
    {"AllowUnknownMsgFields"},
    {"PreserveMessageFieldsOrder"},
    {"CheckCompID"},
    {"CheckLatency"},
    {"MaxLatency"},
    {"ReconnectInterval"},
    {"HeartBtInt"},
    {"LogonTimeout"},
    {"LogoutTimeout"},
    {"SocketConnectHost"},
    {"SocketConnectPort"},
    {"SocketConnectSourceHost"},
    {"SocketConnectSourcePort"},
    {"SocketNodelay"},
    {"SocketSendBufferSize"},
    {"SocketReceiveBufferSize"},
    {"PersistMessages"},
    {"FileStorePath", Names::StoreFolder},
    {"SSLProtocol"},
    {"SSLCipherSuite"},
    {"CertificateVerifyLevel"},
    {"CertificationAuthoritiesFile", Names::File},
    {"CertificationAuthoritiesDirectory", Names::Folder},
    {"CertificateRevocationListFile", Names::File},
    {"CertificateRevocationListDirectory", Names::Folder},
    {"ClientCertificateFile", Names::File},
    {"ClientCertificateKeyFile", Names::File},
};

// engineKey() takes these names with digits after them too; other endings are unknown keys.
constexpr std::string_view kNumberedKeys[] = {"SocketConnectHost", "SocketConnectPort",
                                              "SocketConnectSourceHost", "SocketConnectSourcePort"};

// Keys the engine knows that the service does not take, and why: each would do something
// else than the file's reader expects, or keep the password where it should not be.
struct RefusedKey {
    // A prefix covers a family: "FileLog" also refuses "FileLogPath".
    std::string_view prefix; // the start of a family of keys, or the key when `exact`
    std::string_view why;
    bool exact = false;
};
// Looked at only after the accepted keys. "Password" is exact because as a prefix it would also
// catch a misspelt PasswordFile and hide the suggestion of the right name.
constexpr RefusedKey kRefusedKeys[] = {
    {"Password", "the password goes in a file of its own, named by PasswordFile=", true},
    {"FileLog", "the service logs the session itself, with the password masked, on its "
                "standard error; QuickFIX's file log is not used"},
    {"ScreenLog", "the service logs the session itself, on its standard error"},
    {"MySQL", "the service keeps sequence numbers in memory, or in files (FileStorePath)"},
    {"PostgreSQL", "the service keeps sequence numbers in memory, or in files (FileStorePath)"},
    {"Odbc", "the service keeps sequence numbers in memory, or in files (FileStorePath)"},
    {"HttpAcceptPort", "QuickFIX's status page is not opened: the admin listener "
                       "(--metrics-listen) shows the session's state"},
    {"SocketAccept", "an acceptor's key: the service connects to the venue "
                     "(SocketConnectHost, SocketConnectPort)"},
    {"SocketReuseAddress", "an acceptor's key: the service connects to the venue"},
    {"ServerCertificate", "an acceptor's key: the service's side of TLS is a client's "
                          "(ClientCertificateFile, ClientCertificateKeyFile)"},
};

// Accepted in the file but left out of the key lists meant for the engine, which take only what
// engineKey() knows.
constexpr std::string_view kOurKeys[] = {kFixUsernameKey, kFixPasswordFileKey, kFixUseTlsKey};

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithKey(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && sameKey(key.substr(0, prefix.size()), prefix);
}

// Also drops the carriage return of a file with Windows line ends, which would otherwise become
// part of the last value on the line.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    // Nothing but blanks: without this return substr() would be called at npos and throw.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The least number of letters to insert, delete or replace to turn one key into the other, case
// aside: "HeartBtIn" is 1 from "HeartBtInt". One row of the usual table is enough, since each row
// needs only the one before it.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    // From an empty text it takes j insertions to reach the first j letters of `b`.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left. It is kept apart because row[j - 1] has been overwritten
        // by the time row[j] is worked out.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite: it is the diagonal for the next column.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const EngineKey* engineKey(std::string_view key) {
    for (const EngineKey& k : kEngineKeys)
        if (sameKey(key, k.name)) return &k;
    // Static, because its address is returned. It stands for all numbered keys:
    // "SocketConnectHost1" matches, "SocketConnectHostA" does not. The callers only test the
    // result for null.
    static constexpr EngineKey kNumbered{"SocketConnectHost<n>"};
    for (const std::string_view numbered : kNumberedKeys)
        if (startsWithKey(key, numbered) && key.size() > numbered.size() &&
            key.substr(numbered.size()).find_first_not_of("0123456789") == std::string_view::npos)
            return &kNumbered;
    return nullptr;
}

// The first match in the table gives the reason, so where two entries fit a key their order
// decides.
const RefusedKey* refusedKey(std::string_view key) {
    for (const RefusedKey& k : kRefusedKeys)
        if (k.exact ? sameKey(key, k.prefix) : startsWithKey(key, k.prefix)) return &k;
    return nullptr;
}

bool ourKey(std::string_view key) {
    return std::any_of(std::begin(kOurKeys), std::end(kOurKeys),
                       [&](std::string_view k) { return sameKey(key, k); });
}

bool symbolKey(std::string_view key) {
    // Something must follow the prefix: alone it names no instrument and is not a symbol key.
    return key.size() > kFixSymbolKeyPrefix.size() && startsWithKey(key, kFixSymbolKeyPrefix);
}

// Reads errno, so it must be called before another system call can change it.
std::string systemError() {
    return std::strerror(errno);
}

// "" when `path` is a file the service can read, else why not.
std::string unreadableFile(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to a regular file will do.
    if (::stat(path.c_str(), &info) != 0) return "cannot be read (" + systemError() + ")";
    // Refuses folders, pipes and devices, which a read-permission test alone would let through.
    if (!S_ISREG(info.st_mode)) return "is not a file";
    if (::access(path.c_str(), R_OK) != 0) return "cannot be read (" + systemError() + ")";
    return {};
}

std::string unreadableFolder(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "cannot be read (" + systemError() + ")";
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    // Both rights are needed: one to list the folder, the other to open what is in it.
    if (::access(path.c_str(), R_OK | X_OK) != 0) return "cannot be read (" + systemError() + ")";
    return {};
}

// A folder the store may write to, or make.
std::string unwritableStore(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return "is not a folder";
        if (::access(path.c_str(), W_OK | X_OK) != 0)
            return "cannot be written (" + systemError() + ")";
        return {};
    }
    // Only a path that does not exist may still be made; another error, such as a folder on the
    // way that may not be entered, is reported as it is.
    if (errno != ENOENT) return "cannot be reached (" + systemError() + ")";
    // Slashes at the end are passed over before the last part is cut off: for "/var/fix/store//"
    // the parent is "/var/fix". A bare name has "." as its parent, and "/store" has "/".
    const auto slash = path.find_last_of('/', path.find_last_not_of('/'));
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // The parent must exist already, so at most the last folder of the path is left to be made.
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::access(parent.c_str(), W_OK | X_OK) != 0)
        return "does not exist, and its folder " + parent + " cannot be written in";
    return {};
}

std::optional<std::string> readPassword(const std::string& file, std::string& error) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        error = file + ": cannot read the password file";
        return std::nullopt;
    }
    // Tests the right of other users alone; a file that its group may read is accepted.
    if (info.st_mode & S_IROTH) {
        error = file + ": the password file is readable by every user (chmod o-r it)";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    // One byte more than allowed, so that a file that is too long shows without being read whole.
    std::string text(kMaxPasswordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Checked before the line end is taken off, so the line end counts toward the limit.
    if (!in.eof() && text.size() > kMaxPasswordBytes) {
        error = file + ": longer than a password";
        return std::nullopt;
    }
    // One line: the line end an editor adds is not part of it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The line ends at the end of the text are gone by now, so one that is left means a second
    // line. Blanks are not removed: they belong to the password.
    if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
        error = file + ": expected the password alone on one line";
        return std::nullopt;
    }
    // A FIX field ends at SOH: such a byte cannot be sent, nor any other control character a
    // venue's form would let through.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        error = file + ": the password holds a control character, which a FIX logon cannot carry";
        return std::nullopt;
    }
    return text;
}

// The key keeps its spelling from the file, for messages and for the engine; comparisons ignore
// case.
struct Line {
    std::size_t number;
    std::string key, value;
};

struct Section {
    std::vector<Line> lines;
    // The parser refuses a key given twice in a section, so the first match is the only one. The
    // pointer holds only while `lines` does not grow.
    const Line* find(std::string_view key) const {
        for (const Line& l : lines)
            if (sameKey(l.key, key)) return &l;
        return nullptr;
    }
};

} // namespace

// The accepted key closest to a misspelt one, or none when all are too far off to be a likely
// guess. It suits keys already found unknown, since a known key would be its own best match.
std::optional<std::string> nearestFixKey(std::string_view key) {
    std::vector<std::string> known;
    for (const EngineKey& k : kEngineKeys)
        known.emplace_back(k.name);
    for (const std::string_view k : kOurKeys)
        known.emplace_back(k);
    // "Symbols.EURUSD", "Symbol_AAPL": our symbol key with the same instrument.
    if (const auto dot = key.find_first_of("._-"); dot != std::string_view::npos)
        known.push_back(std::string(kFixSymbolKeyPrefix) + std::string(key.substr(dot + 1)));
    std::optional<std::string> best;
    // One above the limit, as the comparison below is strict. The limit grows with the key: one of
    // 15 letters may differ by 5 edits, or by kNearKeyEdits if that is more.
    std::size_t bestDistance = std::max(kNearKeyEdits, key.size() / 3) + 1;
    for (const std::string& k : known) {
        const std::size_t d = editDistance(key, k);
        // Strictly less, so the earlier of two equally near keys wins: the engine's come before
        // the service's.
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// What the venue is asked for when the settings give no symbol. `instrument` must be a valid
// index, as it is not checked.
std::string defaultVenueSymbol(std::size_t instrument) {
    if (feed::kInstruments[instrument].page == feed::kCurrencyPage)
        return std::string(feed::kInstruments[instrument].key);
    const std::string_view aliases = kMarkets[instrument].aliases;
    // The first of the aliases, which are separated by spaces; with a single one find() gives npos
    // and the whole text is taken.
    return std::string(aliases.substr(0, aliases.find(' ')));
}

// Prefers the dictionary that lies beside the running program, so that an installed copy works
// wherever it is put, and falls back on the path set at build time. That path is returned
// untested; readFixSettings() checks it.
std::string defaultFixDictionary() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink() writes no terminating zero, so the length must come from its result.
        std::string beside(self, static_cast<std::size_t>(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + "FIX44-quotes.xml";
        if (::access(beside.c_str(), R_OK) == 0) return beside;
    }
    return ZENTRAVO_FIX_DICTIONARY;
}

std::string tlsLine(const FixSettings& s) {
    if (!s.tls) return "TLS OFF: the password goes in clear";
    return "TLS on (authority " + (s.authority.empty() ? "the system's store" : s.authority) + ")";
}

// On failure returns none and leaves the reason in `error`, headed by the file and, where one is
// to blame, the line.
std::optional<FixSettings> readFixSettings(const std::string& settingsFile, std::string& error) {
    const auto fail = [&](std::size_t line, const std::string& why) {
        error = settingsFile + (line ? ":" + std::to_string(line) : std::string()) + ": " + why;
        return std::nullopt;
    };
    if (const std::string why = unreadableFile(settingsFile); !why.empty()) return fail(0, why);
    std::ifstream in(settingsFile, std::ios::binary);
    // One byte over the limit, so that a longer file can be told from one that just fits.
    std::string text(kMaxFixSettingsBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFixSettingsBytes)
        return fail(0, "longer than a settings file (" + std::to_string(kMaxFixSettingsBytes) +
                           " bytes at most)");

    // The engine's format: [DEFAULT] and [SESSION] sections of key=value lines, '#' comments.
    Section defaults, session;
    // Null until the first section name, which is how a key placed too early is noticed.
    Section* current = nullptr;
    int sessions = 0;
    std::istringstream lines(text);
    std::string raw;
    // The count goes up for blank and comment lines too, so it matches what an editor shows.
    for (std::size_t number = 1; std::getline(lines, raw); ++number) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail(number, "a section name ends with ]");
            // A line that starts with [ and ends with ] has at least two characters, so the length
            // cannot wrap around.
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            if (sameKey(name, "DEFAULT")) {
                current = &defaults;
            } else if (sameKey(name, "SESSION")) {
                // A second session is refused, while a second [DEFAULT] adds to the first, and a
                // key given in both counts as a repeat.
                if (++sessions > 1)
                    return fail(number, "expected one [SESSION], found 2: the service runs one "
                                        "session");
                current = &session;
            } else {
                return fail(number, "unknown section [" + std::string(name) +
                                        "] (a settings file has [DEFAULT] and [SESSION])");
            }
            continue;
        }
        // Only the first = splits the line, so a value may contain others.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return fail(number, "expected KEY=VALUE");
        if (!current) return fail(number, "a key before [DEFAULT] or [SESSION]");
        Line entry{number, std::string(trimmed(line.substr(0, equals))),
                   std::string(trimmed(line.substr(equals + 1)))};
        if (entry.key.empty()) return fail(number, "a line with no key before its =");
        // Looks in the current section only: the same key in both sections is allowed, and the
        // session's value then holds.
        if (const Line* before = current->find(entry.key))
            return fail(number, entry.key + " is given twice in its section (line " +
                                    std::to_string(before->number) + ")");
        // Only the engine's keys need a value here. An empty symbol key has a meaning of its own,
        // and the service's keys are judged where they are used.
        if (engineKey(entry.key) && entry.value.empty())
            return fail(number, entry.key + " has no value");
        if (symbolKey(entry.key) || ourKey(entry.key) || engineKey(entry.key)) {
            current->lines.push_back(std::move(entry));
            continue;
        }
        // Comes before the search for a near name, so that a key the engine knows gets the reason
        // it is not taken instead of a guess.
        if (const RefusedKey* refused = refusedKey(entry.key))
            return fail(number, entry.key + ": " + std::string(refused->why));
        const auto near = nearestFixKey(entry.key);
        return fail(number, "unknown key " + entry.key +
                                (near ? " (did you mean " + *near + "?)"
                                      : " (neither QuickFIX's nor the service's)"));
    }
    // Two sessions have already failed above, so this catches a file with none.
    if (sessions != 1) return fail(0, "expected one [SESSION], found " + std::to_string(sessions));

    // The session's view: its own keys, and the defaults it does not give.
    const auto effective = [&](std::string_view key) -> const Line* {
        // The pointers stay good from here on, as neither section changes after the parsing.
        if (const Line* l = session.find(key)) return l;
        return defaults.find(key);
    };
    FixSettings s;
    s.settingsFile = settingsFile;
    // Each instrument starts with its default symbol, so the file need only name the ones that
    // differ at the venue.
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        s.symbols[i] = defaultVenueSymbol(i);
    if (const Line* l = effective("BeginString"); l && l->value != "FIX.4.4")
        return fail(l->number, "BeginString=" + l->value + ": the session speaks FIX.4.4");
    if (const Line* l = effective("ConnectionType"); l && l->value != "initiator")
        return fail(l->number, "ConnectionType=" + l->value + ": the service is the initiator");
    if (const Line* l = effective(kFixUseTlsKey)) {
        if (l->value != "Y" && l->value != "N")
            return fail(l->number, std::string(kFixUseTlsKey) + "=" + l->value + ": Y or N");
        s.tls = l->value == "Y";
    }
    if (const Line* l = effective(kFixUsernameKey)) s.username = l->value;
    if (const Line* l = effective("HeartBtInt")) s.heartbeatSeconds = std::atof(l->value.c_str());
    // Defaults first, so that the session's symbols overwrite them.
    for (const Section* section : {&defaults, &session})
        for (const Line& l : section->lines) {
            if (!symbolKey(l.key)) continue;
            const std::string name = l.key.substr(kFixSymbolKeyPrefix.size());
            const auto instrument = findInstrumentLoosely(name);
            if (!instrument) return fail(l.number, l.key + ": no instrument is named " + name);
            // An empty value takes the default symbol away, which leaves the instrument without
            // one at this venue.
            if (l.value.empty())
                s.symbols[*instrument].reset();
            else
                s.symbols[*instrument] = l.value;
        }

    // Every file a key names, as the engine will look for it, before anything starts.
    for (const EngineKey& k : kEngineKeys) {
        if (k.names == Names::Nothing) continue;
        // The value in effect is the one checked: a bad path in [DEFAULT] does no harm when the
        // session gives its own.
        const Line* l = effective(k.name);
        if (!l) continue;
        const std::string why = k.names == Names::File     ? unreadableFile(l->value)
                                : k.names == Names::Folder ? unreadableFolder(l->value)
                                                           : unwritableStore(l->value);
        if (!why.empty()) return fail(l->number, l->key + "=" + l->value + ": " + why);
    }
    // The file is looked at first, so it is the one shown when both are given.
    for (const std::string_view folder :
         {"CertificationAuthoritiesFile", "CertificationAuthoritiesDirectory"})
        if (const Line* l = effective(folder); l && s.authority.empty()) s.authority = l->value;

    // The two sections stay apart, as the engine has its own rule for defaults. The filter drops
    // the service's keys and the symbols.
    for (const Line& l : defaults.lines)
        if (engineKey(l.key)) s.defaults.emplace_back(l.key, l.value);
    for (const Line& l : session.lines)
        if (engineKey(l.key)) s.session.emplace_back(l.key, l.value);
    // Without a dictionary in either section the shipped one is added to the defaults, after the
    // same check that a named one gets.
    if (!effective("DataDictionary")) {
        const std::string shipped = defaultFixDictionary();
        if (const std::string why = unreadableFile(shipped); !why.empty())
            return fail(0, "names no DataDictionary, and the one the service ships with, " +
                               shipped + ", " + why);
        s.defaults.emplace_back("DataDictionary", shipped);
    }

    // The session's hours, which narrow the trading calendar's.
    FixKeys hourKeys;
    // Looked up one by one, so that the hours may be spread over both sections, such as the times
    // in the session and UseLocalTime in the defaults.
    for (const std::string_view key :
         {"StartTime", "EndTime", "StartDay", "EndDay", "UseLocalTime"})
        if (const Line* l = effective(key)) hourKeys.emplace_back(l->key, l->value);
    std::string hoursError;
    const auto hours = fixSessionHours(hourKeys, hoursError);
    if (!hours) {
        // The error may concern any of the five keys; the line of StartTime stands for the group.
        const Line* l = effective("StartTime");
        return fail(l ? l->number : 0, hoursError);
    }
    s.hours = *hours;

    // Done last, so that the password is read only when the rest of the settings has passed. A
    // missing or empty key means a session without a password.
    if (const Line* l = effective(kFixPasswordFileKey); l && !l->value.empty()) {
        std::string passwordFile = l->value;
        // Beside the settings unless absolute: systemd's credentials land in one folder.
        if (passwordFile.front() != '/' && settingsFile.find('/') != std::string::npos)
            passwordFile = settingsFile.substr(0, settingsFile.rfind('/') + 1) + passwordFile;
        // Fills `error` itself, with the password file's name, so the failure does not go through
        // fail(), which would put the settings file's name in front.
        const auto password = readPassword(passwordFile, error);
        if (!password) return std::nullopt;
        s.password = *password;
    }
    return s;
}

} // namespace zentravo::service
