// The FIX source's settings as an operator writes them: our keys beside QuickFIX's, every key
// known and every file it names there, the password file and its permissions, the symbol map;
// and the logon's secrets kept out of logs.
#include "feed/instruments.h"
#include "fix/quote_session.h"
#include "sources/fix_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zentravo::service;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own on disk, because the reader checks real files and their
// permissions.
class FixSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder;
        // within one process the tests run in turn, and TearDown empties the way for the next.
        m_dir = fs::temp_directory_path() / ("zentravo-fix-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes a file into the test's folder and returns its full path. The permissions are set
    // outright, whatever the umask, and default to the owner alone, since a password file that
    // others can read is refused.
    std::string write(const std::string& name, const std::string& text,
                      fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = m_dir / name;
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the permissions change and before a reader opens the file.
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, perms);
        return path.string();
    }

    // `extra` from the file's third line on; a data dictionary (whose content the engine
    // reads, not these tests) unless `extra` names one.
    std::string settings(const std::string& extra, const std::string& sessionExtra = "") {
        // When `extra` names a dictionary, neither the file nor the session's DataDictionary line
        // is added, so the test's own choice stands alone.
        const bool dictionary = extra.find("DataDictionary=") == std::string::npos;
        if (dictionary) write("dictionary.xml", "<fix/>");
        // Two lines come before `extra`, hence the ":3:" in the expected errors. `extra` and
        // `sessionExtra` must end with a newline when not empty, or the text after them would run
        // on in their last line.
        return write("fix.cfg", "[DEFAULT]\nConnectionType=initiator\n" + extra +
                                    "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\n"
                                    "TargetCompID=THEM\nSocketConnectHost=127.0.0.1\n"
                                    "SocketConnectPort=5001\n" +
                                    sessionExtra +
                                    (dictionary ? "DataDictionary=" + dictionaryFile() + "\n"
                                                : std::string()));
    }
    std::string dictionaryFile() const { return (m_dir / "dictionary.xml").string(); }

    fs::path m_dir;
};

TEST_F(FixSettingsTest, ReadsOurKeysAndMapsSymbols) {
    // The settings name this file as plain "pw", so it is found only if a relative name is taken
    // from the settings file's folder and not from the directory the test runs in.
    write("pw", "s3cret\n");
    std::string error;
    const auto s =
        readFixSettings(settings("Username=me\nPasswordFile=pw\nSymbol.EURUSD=EUR/USD\nSymbol.KO=\n"
                                 "Symbol.Apple=1042\n"),
                        error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->username, "me");
    EXPECT_EQ(s->password, "s3cret"); // the line end is not part of it
    EXPECT_EQ(s->symbols[0], "EUR/USD");
    // Symbol.Apple names the instrument by its display name and still reaches index 6, whose
    // ticker is AAPL.
    EXPECT_EQ(s->symbols[6], "1042");
    EXPECT_FALSE(s->symbols[8]); // left out: not offered
    // The rest keep their defaults: the pair's key, the stock's ticker.
    EXPECT_EQ(s->symbols[3], "USDJPY");
    EXPECT_EQ(s->symbols[11], "BARC");
}

TEST_F(FixSettingsTest, HandsTheEnginesKeysOnAndKeepsOurs) {
    write("pw", "s3cret\n");
    std::string error;
    const auto s =
        readFixSettings(settings("Username=me\nPasswordFile=pw\nHeartBtInt = 30\n# a comment\n\n"
                                 "Symbol.EURUSD=EUR/USD\nSocketConnectHost1=backup.example\n"),
                        error);
    ASSERT_TRUE(s) << error;
    const FixKeys defaults = {{"ConnectionType", "initiator"},
                              {"HeartBtInt", "30"},
                              {"SocketConnectHost1", "backup.example"}};
    // Only the engine's keys are handed on, in the order of the file: Username, PasswordFile and
    // the Symbol line are held back, the comment and the blank line are skipped, and "HeartBtInt =
    // 30" loses the spaces around its equals sign.
    EXPECT_EQ(s->defaults, defaults);
    const FixKeys session = {{"BeginString", "FIX.4.4"},    {"SenderCompID", "US"},
                             {"TargetCompID", "THEM"},      {"SocketConnectHost", "127.0.0.1"},
                             {"SocketConnectPort", "5001"}, {"DataDictionary", dictionaryFile()}};
    EXPECT_EQ(s->session, session);
    EXPECT_FALSE(s->tls);
    EXPECT_EQ(tlsLine(*s), "TLS OFF: the password goes in clear");

    // Any readable file will do: reading the settings checks that the authority's file can be
    // read, not that it holds a certificate.
    const std::string ca = write("ca.pem", "not checked here");
    const auto tls = readFixSettings(settings("SocketUseSSL=Y\nCertificationAuthoritiesFile=" + ca +
                                              "\nDataDictionary=" + ca + "\n"),
                                     error);
    ASSERT_TRUE(tls) << error;
    EXPECT_EQ(tlsLine(*tls), "TLS on (authority " + ca + ")");
    // The dictionary the settings name is the one used, and none is added.
    EXPECT_EQ(tls->defaults.back(), (std::pair<std::string, std::string>{"DataDictionary", ca}));
    // The five keys the fixture writes itself; a sixth would mean that a dictionary had been added
    // to the session although [DEFAULT] names one.
    EXPECT_EQ(tls->session.size(), 5u);
    // TLS without an authority is accepted, and the line then names the system's store as the one
    // relied on.
    const auto store = readFixSettings(settings("SocketUseSSL=Y\n"), error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(tlsLine(*store), "TLS on (authority the system's store)");
}

TEST_F(FixSettingsTest, EveryKeyIsKnownAndEveryFileItNamesThere) {
    write("pw", "s3cret\n");
    write("a-file", "x");
    const std::string missing = (m_dir / "missing.xml").string();
    // A plain file used where a folder is needed: named itself it "is not a folder", and a path
    // below it fails with "Not a directory".
    const std::string aFile = (m_dir / "a-file").string();
    struct Case {
        const char* name;
        std::string extra; // from line 3 of the file
        std::string says;  // after the file's name
    };
    const Case cases[] = {
        {"tls-misspelt", "SocketUseSLL=Y\n",
         ":3: unknown key SocketUseSLL (did you mean SocketUseSSL?)"},
        {"password-file-misspelt", "Password_File=pw\n",
         ":3: unknown key Password_File (did you mean PasswordFile?)"},
        {"heartbeat-misspelt", "HeartBeatInt=30\n",
         ":3: unknown key HeartBeatInt (did you mean HeartBtInt?)"},
        {"symbol-misspelt", "\nSymbols.EURUSD=EUR/USD\n",
         ":4: unknown key Symbols.EURUSD (did you mean Symbol.EURUSD?)"},
        {"far-from-any", "Zzzzzzzzzz=1\n",
         ":3: unknown key Zzzzzzzzzz (neither QuickFIX's nor the service's)"},
        {"the-engines-own-log", "FileLogPath=/var/log/fix\n",
         ":3: FileLogPath: the service logs the session itself"},
        {"an-acceptors-key", "SocketAcceptPort=5001\n", ":3: SocketAcceptPort: an acceptor's key"},
        {"twice", "HeartBtInt=30\nheartbtint=20\n",
         ":4: heartbtint is given twice in its section (line 3)"},
        {"no-equals", "HeartBtInt\n", ":3: expected KEY=VALUE"},
        {"tls-yes", "SocketUseSSL=yes\n", ":3: SocketUseSSL=yes: Y or N"},
        {"dictionary-missing", "DataDictionary=" + missing + "\n",
         ":3: DataDictionary=" + missing + ": cannot be read (No such file or directory)"},
        {"authority-missing", "CertificationAuthoritiesFile=" + missing + "\n",
         ":3: CertificationAuthoritiesFile=" + missing + ": cannot be read"},
        {"authority-folder-is-a-file", "CertificationAuthoritiesDirectory=" + aFile + "\n",
         ":3: CertificationAuthoritiesDirectory=" + aFile + ": is not a folder"},
        {"client-key-missing", "ClientCertificateKeyFile=" + missing + "\n",
         ":3: ClientCertificateKeyFile=" + missing + ": cannot be read"},
        {"store-in-a-file", "FileStorePath=" + aFile + "/store\n",
         ":3: FileStorePath=" + aFile + "/store: cannot be reached (Not a directory)"},
        {"store-is-a-file", "FileStorePath=" + aFile + "\n",
         ":3: FileStorePath=" + aFile + ": is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string file = settings(c.extra);
        EXPECT_FALSE(readFixSettings(file, error));
        // rfind from position 0 asks whether the error starts with this text. The file's path and
        // the line number must match exactly, while anything after the expected words is left
        // open.
        EXPECT_EQ(error.rfind(file + c.says, 0), 0u) << error;
    }

    // Sections and lines the engine's reader would take otherwise, or not at all.
    const struct {
        const char* name;
        const char* text;
        const char* says;
    } files[] = {
        {"unknown-section", "[DEFAULT]\n[SESION]\nBeginString=FIX.4.4\n",
         ":2: unknown section [SESION]"},
        {"key-before-a-section", "HeartBtInt=30\n[SESSION]\n",
         ":1: a key before [DEFAULT] or [SESSION]"},
        {"no-session", "[DEFAULT]\nHeartBtInt=30\n", ": expected one [SESSION], found 0"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string error;
        const std::string file = write("odd.cfg", f.text);
        EXPECT_FALSE(readFixSettings(file, error));
        EXPECT_EQ(error.rfind(file + f.says, 0), 0u) << error;
    }
}

TEST_F(FixSettingsTest, DefaultSymbolsAreTheInstrumentKeysAndTickers) {
    // In the order of the instrument indices, which the bare numbers in these tests rely on: 0 is
    // EURUSD, 3 USDJPY, 6 AAPL, 8 KO and 11 BARC.
    const char* expected[] = {"EURUSD", "EURCHF", "AUDUSD", "USDJPY", "GBPJPY", "GBPUSD",
                              "AAPL",   "DELL",   "KO",     "GS",     "AMZN",   "BARC"};
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(defaultVenueSymbol(i), expected[i]);
}

TEST_F(FixSettingsTest, RefusesWhatWouldLeakOrMislead) {
    // The owner-only permissions plus reading by others, the one bit that gets the password file
    // refused here.
    const auto everyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    write("open-pw", "s3cret\n", everyone);
    write("two-lines", "s3cret\nmore\n");
    write("empty", "");
    struct Case {
        const char* name;
        std::string extra;
        const char* says;
        // Goes at the end of [SESSION]. The acceptor case needs it there: the fixture's [DEFAULT]
        // already says initiator, and the session's own value must be the one that is judged.
        std::string session = "";
    };
    const Case cases[] = {
        {"password-in-settings", "Password=s3cret\n", "the password goes in a file of its own"},
        {"readable-by-all", "PasswordFile=open-pw\n", "readable by every user"},
        {"missing-password-file", "PasswordFile=nowhere\n", "cannot read the password file"},
        {"two-lines", "PasswordFile=two-lines\n", "alone on one line"},
        {"empty", "PasswordFile=empty\n", "alone on one line"},
        {"unknown-instrument", "Symbol.XAUUSD=GOLD\n", "no instrument is named XAUUSD"},
        {"acceptor", "", "ConnectionType=acceptor: the service is the initiator",
         "ConnectionType=acceptor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(readFixSettings(settings(c.extra, c.session), error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Errors end up in logs and on screens, so none may quote the password, not even the one
        // that complains of a Password line in the settings.
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(readFixSettings((m_dir / "none.cfg").string(), error));
    EXPECT_FALSE(error.empty());
    // Neither session names a dictionary, yet the error must be about their number: one source
    // runs one session, and choosing between two would be a guess.
    const std::string both =
        write("two.cfg", "[DEFAULT]\nConnectionType=initiator\n"
                         "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\nTargetCompID=THEM\n"
                         "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\nTargetCompID=OTHER\n");
    EXPECT_FALSE(readFixSettings(both, error));
    // `error` still holds the message of the missing file above, so the text is checked and not
    // just that there is one.
    EXPECT_NE(error.find("expected one [SESSION], found 2"), std::string::npos) << error;
}

// Case doesn't count, and a key with a letter missing or a wrong separator still finds its
// neighbour, the instrument's own Symbol key included. A word too far from every key gets no
// suggestion, as a wrong hint would mislead more than none.
TEST(FixSettings, AMisspeltKeyIsShownTheNearestKnownOne) {
    EXPECT_EQ(nearestFixKey("reconectinterval"), "ReconnectInterval");
    EXPECT_EQ(nearestFixKey("SocketConectPort"), "SocketConnectPort");
    EXPECT_EQ(nearestFixKey("UserName"), "Username");
    EXPECT_EQ(nearestFixKey("Symbol_AAPL"), "Symbol.AAPL");
    EXPECT_FALSE(nearestFixKey("Colour"));
}

TEST(FixLog, TheLogonsSecretsAreMaskedFieldByField) {
    struct Case {
        const char* name;
        std::string message;
        std::string masked;
    };
    // Kept apart from the literals because a hex escape takes in every hex digit after it:
    // "\x0110=1" would be read as one oversized character and not as the separator followed by
    // 10=1.
    const std::string soh = "\x01";
    // Only the separator ends a value. In tags-in-the-password soh.substr(1) is empty, so
    // "|10=1|554=y z" still belongs to the password and goes with it. A tag counts only at the
    // start of a field: in 58=x1554=y the digits 554 are part of a text and stay. An empty
    // password is masked like any other, and so is one cut off without a closing separator.
    const Case cases[] = {
        {"logon",
         "8=FIX.4.4" + soh + "35=A" + soh + "553=me" + soh + "554=pa55" + soh + "10=1" + soh,
         "8=FIX.4.4" + soh + "35=A" + soh + "553=***" + soh + "554=***" + soh + "10=1" + soh},
        {"bar-in-the-password", "35=A" + soh + "554=Pa|ss-W0rd-tail" + soh + "10=1" + soh,
         "35=A" + soh + "554=***" + soh + "10=1" + soh},
        {"tags-in-the-password", "554=x" + soh.substr(1) + "|10=1|554=y z" + soh + "58=t" + soh,
         "554=***" + soh + "58=t" + soh},
        {"at-the-end", "35=A" + soh + "554=pa55", "35=A" + soh + "554=***"},
        {"first", "554=p" + soh, "554=***" + soh},
        {"empty", "554=" + soh, "554=***" + soh},
        {"not-a-tag", "58=x1554=y" + soh, "58=x1554=y" + soh},
        {"nothing-to-mask", "35=0" + soh + "112=t" + soh, "35=0" + soh + "112=t" + soh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zentravo::fix::maskCredentials(c.message), c.masked);
    }
}

} // namespace
