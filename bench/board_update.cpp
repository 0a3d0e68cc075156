// One update as the board applies it: the scrambled reply descrambled and given to the window,
// which parses it and applies its records, as it does when a reply arrives. The usual replies
// are real service messages (twelve instruments and a full trade log): goal under 20 µs. The
// worst replies are as large as the board accepts, built to cost the most: goal under 20 ms,
// and the window's resident memory after them is printed at the end.
// The service's headers come before Qt's, which define `signals` as a keyword.
#include "signals/signal_desk.h"
#include "sources/simulated_market.h"

#include "feed/address.h"
#include "feed/message.h"
#include "feed/scramble.h"
#include "mainform.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace board = zentravo::board;
namespace feed = zentravo::feed;
namespace service = zentravo::service;

namespace {

constexpr std::int64_t kWarmMinutes = 24 * 60;
// Minutes searched for a second message whose first page shows other signals.
constexpr std::int64_t kSearchMinutes = 24 * 60;
// Nothing listens there: the window's own first update fails at once and no other follows.
constexpr std::string_view kDeadAddress = "http://127.0.0.1:1/signals?v=1";
constexpr int kNoUpdateMs = 24 * 60 * 60 * 1000;

class SilentPlayer final : public board::AlertPlayer {
public:
    void play() override { ++plays; }
    int plays = 0;
};

std::string pageOneSignals(const std::string& scrambled) {
    std::string shown;
    for (const feed::FeedRecord& r : feed::parseMessage(feed::Descramble(scrambled)).records)
        if (r.symbol != feed::kTradeLogSymbol && feed::findInstrument(r.symbol)->page == 1)
            shown += r.c6;
    return shown;
}

// Two messages of a simulated market a while apart, the second with other signals on the
// first page, so that applying them in turn changes rows and sounds the alert.
struct Replies {
    std::string first;
    std::string second;
    std::string firstWithoutLog; // the first without its trade log record

    Replies() {
        service::SignalDesk desk("simulated", 5);
        service::SimulatedMarket market(1);
        std::int64_t t = 0;
        for (; t < kWarmMinutes * service::kBarSeconds; t += service::kBarSeconds)
            for (const service::BarEvent& e : market.minute(t))
                desk.onBar(e);
        first = desk.publish(t)->body;
        for (std::int64_t m = 0; m < kSearchMinutes; ++m, t += service::kBarSeconds) {
            for (const service::BarEvent& e : market.minute(t))
                desk.onBar(e);
            second = desk.publish(t)->body;
            if (pageOneSignals(second) != pageOneSignals(first)) break;
        }
        const std::string plain = feed::Descramble(first);
        firstWithoutLog = feed::Descramble(plain.substr(0, plain.find(";trade_log;")));
    }
};

const Replies& replies() {
    static const Replies r;
    return r;
}

// What the window does with a reply's body.
int applyReply(board::TMainForm& form, std::string_view scrambled) {
    const std::string text = feed::messageText(scrambled);
    form.applyMessage(text);
    return form.changesOfLastUpdate();
}

// A reply of exactly the board's size bound: `head`, then `unit` again and again, `pad` up to
// the bound, then `tail`.
std::string fillToCap(std::string_view head, std::string_view unit, char pad,
                      std::string_view tail = {}) {
    const auto cap = static_cast<std::size_t>(board::kMaxReplyBytes);
    std::string plain(head);
    while (plain.size() + unit.size() + tail.size() <= cap)
        plain += unit;
    plain.append(cap - plain.size() - tail.size(), pad);
    plain += tail;
    return plain;
}

struct WorstReply {
    const char* name;
    std::string scrambled;
};

// The costliest replies within the size bound, each applied after the usual message so that
// nothing it sets is already shown.
const std::vector<WorstReply>& worstReplies() {
    static const std::vector<WorstReply> replies = [] {
        constexpr std::string_view kHeader = "v1.7v;x;x;x;x;";
        constexpr std::string_view kLogEnd = ";0;0;0;0;0";
        std::string flipping;
        for (const feed::Instrument& i : feed::kInstruments)
            if (i.page == feed::kCurrencyPage)
                flipping +=
                    std::string(i.key) + ";1;1;1;1;1;1;" + std::string(i.key) + ";0;0;0;0;0;2;";
        std::string logs;
        for (int i = 0; i < 200; ++i)
            logs += "x|";
        const std::string twoLogs =
            "trade_log;" + logs + "a;0;0;0;0;0;trade_log;" + logs + "b;0;0;0;0;0;";
        const std::string logHead = std::string(kHeader) + "trade_log;";
        std::vector<WorstReply> all{
            // Nothing but separators: 65 530 empty items after the tag, 9 360 records.
            {"separators", fillToCap("v1.7v", ";", ';')},
            // One log of 65 502 empty lines.
            {"log-empty-lines", fillToCap(logHead, "|", '|', kLogEnd)},
            // One log of 1 560 trade lines, as wide as the service writes them.
            {"log-trade-lines",
             fillToCap(logHead, "14:05 EUR/USD CALL 1.08452 -> 1.08460 WIN|", '|', kLogEnd)},
            // One log line of 65 502 characters.
            {"log-one-long-line", fillToCap(logHead, "x", 'x', kLogEnd)},
            // Log lines as long as the board shows them.
            {"log-longest-lines",
             fillToCap(logHead,
                       std::string(static_cast<std::size_t>(board::kMaxLogLineChars), 'x') + "|",
                       '|', kLogEnd)},
            // Every first-page row's signal and criteria flipped back and forth, 3 444 records.
            {"rows-flipping", fillToCap(kHeader, flipping, ';')},
            // A new 201-line log in every record, 154 of them, each unlike the one before.
            {"many-logs", fillToCap(kHeader, twoLogs, ';')},
        };
        for (WorstReply& r : all)
            r.scrambled = feed::Descramble(r.scrambled);
        return all;
    }();
    return replies;
}

// The process's VmRSS and VmHWM (peak) in KiB.
std::pair<long, long> residentKiB() {
    std::ifstream status("/proc/self/status");
    long rss = 0;
    long peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

struct Window {
    std::shared_ptr<SilentPlayer> player = std::make_shared<SilentPlayer>();
    board::TMainForm* form = nullptr;

    Window() {
        board::BoardOptions options;
        options.address = feed::StoredAddress::encode(kDeadAddress);
        options.updateIntervalMs = kNoUpdateMs;
        options.alertPlayer = player;
        form = new board::TMainForm(options);
        form->show();
        QElapsedTimer waited;
        waited.start();
        while ((form->isUpdating() || !form->isVisible()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
    }
};

Window& window() {
    static Window w;
    return w;
}

void BM_DescrambleAndParse(benchmark::State& state) {
    const std::string& body = replies().first;
    for (auto _ : state)
        benchmark::DoNotOptimize(feed::parseMessage(feed::messageText(body)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The usual case: the same signals as last time (the trade log is still set again).
void BM_ApplySameReply(benchmark::State& state) {
    board::TMainForm& form = *window().form;
    const std::string& body = replies().first;
    applyReply(form, body);
    for (auto _ : state)
        benchmark::DoNotOptimize(applyReply(form, body));
}

// The same without the trade log record: the twelve rows alone.
void BM_ApplySameReplyWithoutLog(benchmark::State& state) {
    board::TMainForm& form = *window().form;
    const std::string& body = replies().firstWithoutLog;
    applyReply(form, body);
    for (auto _ : state)
        benchmark::DoNotOptimize(applyReply(form, body));
}

// Every update changes signals and sounds the alert.
void BM_ApplyChangingReplies(benchmark::State& state) {
    board::TMainForm& form = *window().form;
    const std::string* bodies[] = {&replies().first, &replies().second};
    int changes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        changes += applyReply(form, *bodies[next]);
        next ^= 1;
    }
    state.counters["rows_changed_per_update"] =
        benchmark::Counter(changes, benchmark::Counter::kAvgIterations);
}

// As above, then the event loop repaints what changed, as the user sees it.
void BM_ApplyChangingRepliesAndPaint(benchmark::State& state) {
    board::TMainForm& form = *window().form;
    const std::string* bodies[] = {&replies().first, &replies().second};
    std::size_t next = 0;
    for (auto _ : state) {
        applyReply(form, *bodies[next]);
        QApplication::processEvents();
        next ^= 1;
    }
}

// The worst replies, one update each, with and without the repaint that follows.
void BM_ApplyWorstReply(benchmark::State& state) {
    board::TMainForm& form = *window().form;
    const WorstReply& worst = worstReplies()[static_cast<std::size_t>(state.range(0))];
    const bool paint = state.range(1) != 0;
    state.SetLabel(worst.name);
    for (auto _ : state) {
        state.PauseTiming();
        applyReply(form, replies().first);
        QApplication::processEvents();
        state.ResumeTiming();
        applyReply(form, worst.scrambled);
        if (paint) QApplication::processEvents();
    }
}

void worstReplyArguments(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < worstReplies().size(); ++i)
        for (int paint : {0, 1})
            b->Args({static_cast<std::int64_t>(i), paint});
}

} // namespace

BENCHMARK(BM_DescrambleAndParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySameReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySameReplyWithoutLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyChangingReplies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyChangingRepliesAndPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyWorstReply)->Apply(worstReplyArguments)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto parsed = feed::parseMessage(feed::Descramble(replies().first));
    const auto log = feed::SplitFields(feed::kLogLineSeparator, parsed.records.back().c1);
    std::printf("reply: %zu bytes, %zu records, %zu trade log lines; first-page signals %s -> %s\n",
                replies().first.size(), parsed.records.size(), log.size(),
                pageOneSignals(replies().first).c_str(), pageOneSignals(replies().second).c_str());
    for (std::size_t i = 0; i < worstReplies().size(); ++i)
        std::printf("worst reply %zu: %s, %zu bytes\n", i, worstReplies()[i].name,
                    worstReplies()[i].scrambled.size());
    // The window's memory with the usual message, then after each worst reply has been applied
    // and the event loop has run, as in the program. (After the benchmarks it says little:
    // BM_ApplyChangingReplies runs no event loop, and what a changed log posts piles up.)
    board::TMainForm& form = *window().form;
    applyReply(form, replies().first);
    QApplication::processEvents();
    const auto [before, peakBefore] = residentKiB();
    std::printf("window with the usual message: VmRSS %ld KiB, VmHWM %ld KiB\n", before,
                peakBefore);
    for (const WorstReply& worst : worstReplies()) {
        applyReply(form, worst.scrambled);
        QApplication::processEvents();
        const auto [rss, peak] = residentKiB();
        std::printf("after %-18s VmRSS %ld KiB, VmHWM %ld KiB\n", worst.name, rss, peak);
    }
    applyReply(form, replies().first);
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete window().form;
    return 0;
}
