// The zentravo-service program itself, run as an operator runs it: a start that cannot
// listen, a tick stream on standard input, request bodies over a real socket.
#include "history.h"
#include "http_client.h"
#include "http_server.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace zentravo::service;
using namespace zentravo::service::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k1405 = 1704204300; // 2024-01-02 14:05 UTC

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "service.err") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A history with a settled trade and an open one, as a run of the simulated market leaves it:
// a start of the simulated market marks such open trades unsettled.
void writeHistoryWithAnOpenTrade(const fs::path& file) {
    std::string error;
    auto history = History::open(file, History::Access::Write, {}, error);
    ASSERT_TRUE(history && history->writing()) << error;
    Trade won{1, 0, k1405, Direction::Call, 1.0845, k1405 + 300, Outcome::Open, 0};
    history->signalGiven(won);
    won.outcome = Outcome::Win;
    won.exit = 1.0847;
    history->outcomeKnown(won);
    history->signalGiven({2, 6, k1405 + 60, Direction::Put, 230.12, k1405 + 360, Outcome::Open, 0});
}

} // namespace

TEST(Program, AStartThatCannotListenLeavesTheHistoryByteForByte) {
    std::string error;
    const ListenSocket busy = ListenSocket::open("127.0.0.1", 0, error);
    ASSERT_TRUE(busy) << error;
    struct Case {
        const char* name;
        std::string listen;
        bool history; // a history with an open trade lies there
        std::string says;
    };
    const Case cases[] = {
        {"busy-port", "127.0.0.1:" + std::to_string(busy.port()), true, "Address already in use"},
        {"busy-port-no-history-yet", "127.0.0.1:" + std::to_string(busy.port()), false,
         "Address already in use"},
        {"not-this-machines-address", "192.0.2.1:8715", true, "Cannot assign requested address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const fs::path file = folder.path() / "history.sqlite";
        if (c.history) writeHistoryWithAnOpenTrade(file);
        const std::string before = c.history ? contents(file) : "";
        const auto files = listing(folder.path());
        ASSERT_EQ(files.size(), c.history ? 1u : 0u) << "the history was left half written";

        ServiceProcess service(folder.path(), {"serve", "--listen", c.listen, "--history",
                                               file.string(), "--threads", "1"});
        ASSERT_TRUE(service.started());
        EXPECT_EQ(service.waitForExit(), 1) << service.errors();
        EXPECT_NE(service.errors().find(c.says), std::string::npos) << service.errors();
        EXPECT_EQ(listing(folder.path()), files) << "a file was made or removed";
        if (c.history) {
            EXPECT_TRUE(contents(file) == before) << "the history changed";
        }
    }
}
