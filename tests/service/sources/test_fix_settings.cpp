// The FIX source's settings as an operator writes them: our keys beside QuickFIX's, the
// password file and its permissions, the symbol map; and the logon's secrets kept out of logs.
#include "feed/instruments.h"
#include "fix/quote_session.h"
#include "sources/fix_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zentravo::service;
namespace fs = std::filesystem;

namespace {

class FixSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("zentravo-fix-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& text,
                      fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, perms);
        return path.string();
    }

    std::string settings(const std::string& extra) {
        return write("fix.cfg", "[DEFAULT]\nConnectionType=initiator\n" + extra +
                                    "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\n"
                                    "TargetCompID=THEM\nSocketConnectHost=127.0.0.1\n"
                                    "SocketConnectPort=5001\n");
    }

    fs::path m_dir;
};

TEST_F(FixSettingsTest, ReadsOurKeysAndMapsSymbols) {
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
    EXPECT_EQ(s->symbols[6], "1042");
    EXPECT_FALSE(s->symbols[8]); // left out: not offered
    // The rest keep their defaults: the pair's key, the stock's ticker.
    EXPECT_EQ(s->symbols[3], "USDJPY");
    EXPECT_EQ(s->symbols[11], "BARC");
    EXPECT_FALSE(s->dataDictionary.empty());
}

TEST_F(FixSettingsTest, DefaultSymbolsAreTheInstrumentKeysAndTickers) {
    const char* expected[] = {"EURUSD", "EURCHF", "AUDUSD", "USDJPY", "GBPJPY", "GBPUSD",
                              "AAPL",   "DELL",   "KO",     "GS",     "AMZN",   "BARC"};
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(defaultVenueSymbol(i), expected[i]);
}

TEST_F(FixSettingsTest, RefusesWhatWouldLeakOrMislead) {
    const auto everyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    write("open-pw", "s3cret\n", everyone);
    write("two-lines", "s3cret\nmore\n");
    write("empty", "");
    struct Case {
        const char* name;
        std::string extra;
        const char* says;
    };
    const Case cases[] = {
        {"password-in-settings", "Password=s3cret\n", "the password goes in a file of its own"},
        {"readable-by-all", "PasswordFile=open-pw\n", "readable by every user"},
        {"missing-password-file", "PasswordFile=nowhere\n", "cannot read the password file"},
        {"two-lines", "PasswordFile=two-lines\n", "alone on one line"},
        {"empty", "PasswordFile=empty\n", "alone on one line"},
        {"unknown-instrument", "Symbol.XAUUSD=GOLD\n", "no instrument is named XAUUSD"},
        {"acceptor", "ConnectionType=acceptor\n", "the service is the initiator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(readFixSettings(settings(c.extra), error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(readFixSettings((m_dir / "none.cfg").string(), error));
    EXPECT_FALSE(error.empty());
    const std::string both =
        write("two.cfg", "[DEFAULT]\nConnectionType=initiator\n"
                         "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\nTargetCompID=THEM\n"
                         "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=US\nTargetCompID=OTHER\n");
    EXPECT_FALSE(readFixSettings(both, error));
    EXPECT_NE(error.find("expected one [SESSION], found 2"), std::string::npos) << error;
}

TEST(FixLog, TheLogonsSecretsAreMasked) {
    struct Case {
        const char* name;
        std::string message;
        std::string masked;
    };
    const Case cases[] = {
        {"soh",
         "8=FIX.4.4\x01"
         "35=A\x01"
         "553=me\x01"
         "554=pa55\x01"
         "10=1\x01",
         "8=FIX.4.4\x01"
         "35=A\x01"
         "553=***\x01"
         "554=***\x01"
         "10=1\x01"},
        {"bars", "35=A|553=me|554=pa|55|10=1|", "35=A|553=***|554=***|55|10=1|"},
        {"at-the-end",
         "35=A\x01"
         "554=pa55",
         "35=A\x01"
         "554=***"},
        {"not-a-tag", "58=x1554=y\x01", "58=x1554=y\x01"},
        {"nothing-to-mask",
         "35=0\x01"
         "112=t\x01",
         "35=0\x01"
         "112=t\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zentravo::fix::maskCredentials(c.message), c.masked);
    }
}

} // namespace
