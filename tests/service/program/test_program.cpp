// The zentravo-service program itself, run as an operator runs it: a start that cannot
// listen, a tick stream on standard input, request bodies over a real socket.
#include "http/http_server.h"
#include "http_client.h"
#include "record/history.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

using namespace zentravo::service;
using namespace zentravo::service::testing;
using namespace std::chrono_literals;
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
    Trade won{1, 0, k1405, Signal::Call, 1.0845, k1405 + 300, Outcome::Open, 0};
    history->signalGiven(won);
    won.outcome = Outcome::Win;
    won.exit = 1.0847;
    history->outcomeKnown(won);
    history->signalGiven({2, 6, k1405 + 60, Signal::Put, 230.12, k1405 + 360, Outcome::Open, 0});
}

constexpr std::int64_t k1400 = 1704204000; // 2024-01-02 14:00 UTC
constexpr std::size_t kEuro = 0, kPound = 5;
// Staleness, and with it every wait here, as short as the option allows.
constexpr int kStaleAfterSeconds = 1;
// Enough for a tick stream's quiet last bar (its minute's end plus the grace) and the stale
// time, with room for a slow machine.
constexpr auto kStateTimeout = 20s;

// A recorded tick stream of two instruments on a steady rise, piped in faster than real time:
// each instrument's bars close with its own next minute's tick.
class TickStream {
public:
    explicit TickStream(ServiceProcess& service) : m_service(service) {}

    // Ticks at :10 and :59 of the instrument's next minute, which closes the minute before;
    // its last minute stays open until its clock passes the minute's end.
    bool minute(const char* symbol, std::int64_t& next) {
        const std::int64_t m = next++;
        const double price = 1.0 + 0.001 * static_cast<double>(m);
        std::string lines;
        for (const int second : {10, 59}) {
            char line[96];
            std::snprintf(line, sizeof line, "%s,%lld,%.5f\n", symbol,
                          static_cast<long long>(k1400 + 60 * m + second), price + second * 1e-6);
            lines += line;
        }
        m_lastWrite = std::chrono::steady_clock::now();
        return m_service.write(lines);
    }
    bool both(int minutes) {
        for (int i = 0; i < minutes; ++i)
            if (!minute("EURUSD", m_euro) || !minute("GBPUSD", m_pound)) return false;
        return true;
    }
    bool pound() { return minute("GBPUSD", m_pound); }
    std::chrono::steady_clock::time_point lastWrite() const { return m_lastWrite; }

private:
    ServiceProcess& m_service;
    std::int64_t m_euro = 0, m_pound = 0;
    std::chrono::steady_clock::time_point m_lastWrite;
};

std::vector<std::string> stdinService(const fs::path& folder,
                                      int staleAfterSeconds = kStaleAfterSeconds) {
    return {"serve",
            "--source",
            "stdin",
            "--listen",
            "127.0.0.1:0",
            "--threads",
            "2",
            "--stale-after",
            std::to_string(staleAfterSeconds),
            "--history",
            (folder / "history.sqlite").string()};
}

bool trending(const SeenMessage& seen, std::size_t instrument) {
    return seen.status == 200 && seen.items(instrument).substr(2, 2) == "10";
}

} // namespace

TEST(Program, AStdinFeedGoesStaleInstrumentByInstrumentThenDeadAndComesBack) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(), stdinService(folder.path()));
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    TickStream ticks(service);

    // An hour of both, then both go on: enough bars for every indicator, an up trend in each.
    ASSERT_TRUE(ticks.both(60));
    SeenMessage seen = waitForMessage(
        *port, [](const SeenMessage& s) { return trending(s, kEuro) && trending(s, kPound); },
        kStateTimeout, [&] { ticks.both(1); });
    ASSERT_TRUE(trending(seen, kEuro) && trending(seen, kPound)) << seen.describe();

    // EUR/USD stops while GBP/USD goes on: EUR/USD goes out all "0" and is named.
    seen = waitForMessage(
        *port,
        [](const SeenMessage& s) {
            return s.status == 200 && s.items(kEuro) == "000000" &&
                   s.tradeLog().find("No new bar: EUR/USD for ") != std::string::npos;
        },
        kStateTimeout, [&] { ticks.pound(); });
    EXPECT_EQ(seen.items(kEuro), "000000") << seen.describe();
    EXPECT_TRUE(trending(seen, kPound)) << seen.describe();

    // Silence: the feed is dead.
    seen = waitForMessage(
        *port, [](const SeenMessage& s) { return s.status == 503; }, kStateTimeout);
    const double toDead =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ticks.lastWrite()).count();
    ASSERT_EQ(seen.status, 503) << seen.describe();
    EXPECT_EQ(seen.header("retry-after"), "15");
    EXPECT_EQ(seen.header("cache-control"), "no-store");
    EXPECT_TRUE(service.waitForError("the feed is dead")) << service.errors();
    // The last bar was closed by the last tick; the minute that tick opened closes by the
    // clock later (its end plus the grace), which briefly brings the message back.
    std::printf("[ figure ] last tick to the first 503: %.2f s with --stale-after %d\n", toDead,
                kStaleAfterSeconds);
    EXPECT_GE(toDead, kStaleAfterSeconds);

    // Ticks again: the message comes back by itself. (EUR/USD's last minute closes by the
    // clock a few seconds after its last tick, which makes it fresh for a moment.)
    seen = waitForMessage(
        *port,
        [](const SeenMessage& s) { return trending(s, kPound) && s.items(kEuro) == "000000"; },
        kStateTimeout, [&] { ticks.pound(); });
    ASSERT_EQ(seen.status, 200) << seen.describe();
    EXPECT_TRUE(trending(seen, kPound)) << seen.describe();
    EXPECT_EQ(seen.items(kEuro), "000000") << "EUR/USD is still silent: " << seen.describe();
    EXPECT_TRUE(service.waitForError("new bars again")) << service.errors();
}

TEST(Program, ATickFromAFaultyClockIsSkippedAndPoisonsNothing) {
    ScratchFolder folder;
    // Nothing goes stale while the test reads the message, however slow the machine.
    ServiceProcess service(folder.path(), stdinService(folder.path(), 600));
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    TickStream ticks(service);
    ASSERT_TRUE(ticks.both(3)); // 14:00 to 14:02; the first two minutes close
    // Year 9999, and an hour ahead of the machine's clock.
    const std::int64_t hourAhead = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() +
                                   3600;
    ASSERT_TRUE(service.write("EURUSD,253402300799,1.002\nGBPUSD," + std::to_string(hourAhead) +
                              ",1.002\n"));
    ASSERT_TRUE(ticks.both(2)); // 14:03, 14:04: 14:02 and 14:03 close
    // Its full time and how far ahead it is, which depends on the clock the test runs by.
    EXPECT_TRUE(service.waitForError("stdin:13: tick at 9999-12-31T23:59:59Z is "))
        << service.errors();
    EXPECT_TRUE(service.waitForError(" s ahead of the clock (at most 5 s) (1 such tick so far), "
                                     "skipped"))
        << service.errors();
    EXPECT_TRUE(service.waitForError("stdin:14: tick at ")) << service.errors();
    EXPECT_TRUE(service.waitForError(" s ahead of the clock (at most 5 s) (2 such ticks so far), "
                                     "skipped"))
        << service.errors();

    // The newest bar is 14:03's, which closes at 14:04; good ticks after the fault were used.
    const SeenMessage seen = waitForMessage(
        *port,
        [](const SeenMessage& s) {
            return s.status == 200 && s.message.items.size() > 2 &&
                   s.message.items[2] == "2024-01-02T14:04Z";
        },
        kStateTimeout);
    ASSERT_GT(seen.message.items.size(), 2u) << seen.describe();
    EXPECT_EQ(seen.message.items[2], "2024-01-02T14:04Z") << seen.describe();
    const std::string errors = service.errors();
    EXPECT_EQ(errors.find("already closed"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("10000-01-01"), std::string::npos) << errors;
}

TEST(Program, ARequestWithABodyIsRefusedAtOnceAndItsConnectionClosed) {
    ScratchFolder folder;
    ServiceProcess service(folder.path(),
                           {"serve", "--listen", "127.0.0.1:0", "--threads", "2", "--history",
                            (folder.path() / "history.sqlite").string()});
    const auto port = service.waitForPort();
    ASSERT_TRUE(port) << service.errors();
    HttpConnection connection(*port);
    ASSERT_TRUE(connection.send(request("GET", "/signals")));
    const auto served = connection.read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // On the kept-alive connection: a gigabyte announced, a few bytes trickled.
    ASSERT_TRUE(connection.send(request("GET", "/signals", "Content-Length: 1000000000\r\n")));
    connection.send("abc");
    const auto refused = connection.read();
    ASSERT_TRUE(refused) << "no answer while the body is still to come";
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(connection.closedByPeer());
    // The program serves on and stops cleanly.
    EXPECT_EQ(getMessage(*port).status, 200);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();
}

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

// One service writes a history: a second one on the file refuses at once (exit 1, naming the
// file and the writer) and changes nothing, while the first writes on; the history command
// reads it meanwhile, and reads the stopped file without leaving anything beside it.
TEST(Program, ASecondServiceOnAHistoryInUseRefusesWhileTheFirstWritesOn) {
    ScratchFolder folder, other;
    const fs::path file = folder.path() / "history.sqlite";
    ServiceProcess writer(folder.path(), stdinService(folder.path(), 600));
    ASSERT_TRUE(writer.waitForPort()) << writer.errors();
    TickStream ticks(writer);
    const auto keptBars = [&] {
        std::string error;
        const auto history = History::open(file.string(), History::Access::Read, {}, error);
        return history ? history->keptBars().size() : 0;
    };
    const auto waitForBars = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kStateTimeout;
        while (keptBars() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return keptBars();
    };
    ASSERT_TRUE(ticks.both(3));
    ASSERT_GE(waitForBars(4), 4u) << writer.errors();

    ServiceProcess second(other.path(), stdinService(folder.path(), 600));
    EXPECT_EQ(second.waitForExit(), 1) << second.errors();
    const std::string refusal = second.errors();
    EXPECT_NE(refusal.find("history " + file.string() +
                           ": in use by another zentravo-service (pid " +
                           std::to_string(writer.pid()) + ")"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(refusal.find("serving"), std::string::npos) << refusal;

    ServiceProcess reading(other.path(), {"history", "--history", file.string(), "--summary"});
    EXPECT_EQ(reading.waitForExit(), 0) << reading.errors();

    // The first one writes on, unhindered.
    ASSERT_TRUE(ticks.both(3));
    EXPECT_GE(waitForBars(10), 10u) << writer.errors();
    writer.signal(SIGTERM);
    EXPECT_EQ(writer.waitForExit(), 0) << writer.errors();
    EXPECT_EQ(writer.errors().find("cannot write"), std::string::npos) << writer.errors();

    const auto files = listing(folder.path());
    EXPECT_EQ(files, std::vector<std::string>{"history.sqlite"});
    ServiceProcess stopped(other.path(), {"history", "--history", file.string()});
    EXPECT_EQ(stopped.waitForExit(), 0) << stopped.errors();
    EXPECT_EQ(listing(folder.path()), files) << "the history command left files beside it";
}

// Ticks with no price on standard input, the last ones of their minute, are skipped with
// their line: the kept bar is the bar without them, so no restart rebuilds them either.
TEST(Program, AbsurdTicksOnStandardInputNeverReachABar) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "history.sqlite";
    ServiceProcess service(folder.path(), stdinService(folder.path(), 600));
    ASSERT_TRUE(service.waitForPort()) << service.errors();
    std::string lines;
    for (int m = 0; m < 3; ++m) {
        char line[96];
        std::snprintf(line, sizeof line, "EURUSD,%lld,1.0850%d\n",
                      static_cast<long long>(k1400 + 60 * m + 10), m);
        lines += line;
        for (const char* absurd : {"1e308", "1e-320", "-1.08", "1.5"}) {
            std::snprintf(line, sizeof line, "EURUSD,%lld,%s\n",
                          static_cast<long long>(k1400 + 60 * m + 50), absurd);
            lines += line;
        }
    }
    ASSERT_TRUE(service.write(lines));
    // Repeated faults are summed up in the log after their first few lines.
    ASSERT_TRUE(service.waitForError("stdin:5: price 1.5 is 38.2 % from the recent 1.085 (at most "
                                     "5 % a tick), skipped"))
        << service.errors();
    EXPECT_TRUE(service.waitForError("stdin:2: price 1e+308 is no price of EURUSD, skipped"))
        << service.errors();
    // Minute 2's tick closes minute 1, and its bar is kept.
    const auto until = std::chrono::steady_clock::now() + kStateTimeout;
    const auto keptBars = [&] {
        std::string error;
        const auto h = History::open(file.string(), History::Access::Read, {}, error);
        return h ? h->keptBars() : std::vector<BarEvent>{};
    };
    while (keptBars().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0) << service.errors();

    std::string error;
    const auto history = History::open(file.string(), History::Access::Read, {}, error);
    ASSERT_TRUE(history) << error;
    ASSERT_EQ(history->keptBars().size(), 2u) << "the last minute stays open";
    for (std::size_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const Bar& bar = history->keptBars()[m].bar;
        const double price = m == 0 ? 1.085 : 1.08501;
        EXPECT_EQ(bar.time, k1400 + 60 * static_cast<std::int64_t>(m));
        for (const double value : {bar.open, bar.high, bar.low, bar.close})
            EXPECT_DOUBLE_EQ(value, price);
    }
}
