// One update as the board applies it: the scrambled reply descrambled, parsed and every record
// handed to TMainForm::setCriteria, the way the window does when a reply arrives. The replies
// are real service messages: twelve instruments and a full trade log. Goal: under 20 µs.
// The service's headers come before Qt's, which define `signals` as a keyword.
#include "signal_desk.h"
#include "simulated_market.h"

#include "address.h"
#include "mainform.h"
#include "message.h"
#include "scramble.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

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
    for (const feed::FeedRecord& r : feed::ParseMessage(feed::Descramble(scrambled)).records)
        if (r.symbol != feed::kTradeLogSymbol && feed::FindInstrument(r.symbol)->page == 1)
            shown += r.c6;
    return shown;
}

// Two messages of a simulated market a while apart, the second with other signals on the
// first page, so that applying them in turn changes rows and sounds the alert.
struct Replies {
    std::string first;
    std::string second;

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
    }
};

const Replies& replies() {
    static const Replies r;
    return r;
}

QString fromBytes(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What the window does with a reply's body; `withLog` false leaves out the trade log record,
// to show its share.
int applyReply(board::TMainForm& form, std::string_view scrambled, bool withLog = true) {
    const feed::ParsedMessage message = feed::ParseMessage(feed::Descramble(scrambled));
    if (!message.tagged) return 0;
    int changes = 0;
    for (const feed::FeedRecord& r : message.records)
        if (withLog || r.symbol != feed::kTradeLogSymbol)
            changes += form.setCriteria(fromBytes(r.symbol), fromBytes(r.c1), fromBytes(r.c2),
                                        fromBytes(r.c3), fromBytes(r.c4), fromBytes(r.c5),
                                        fromBytes(r.c6));
    if (changes > 0) form.SoundAlert();
    return changes;
}

struct Window {
    std::shared_ptr<SilentPlayer> player = std::make_shared<SilentPlayer>();
    board::TMainForm* form = nullptr;

    Window() {
        board::BoardOptions options;
        options.address = feed::EncodeAddress(kDeadAddress);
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
        benchmark::DoNotOptimize(feed::ParseMessage(feed::Descramble(body)));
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
    const std::string& body = replies().first;
    applyReply(form, body);
    for (auto _ : state)
        benchmark::DoNotOptimize(applyReply(form, body, false));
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

} // namespace

BENCHMARK(BM_DescrambleAndParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySameReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySameReplyWithoutLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyChangingReplies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyChangingRepliesAndPaint)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto parsed = feed::ParseMessage(feed::Descramble(replies().first));
    const auto log = feed::SplitFields(feed::kLogLineSeparator, parsed.records.back().c1);
    std::printf("reply: %zu bytes, %zu records, %zu trade log lines; first-page signals %s -> %s\n",
                replies().first.size(), parsed.records.size(), log.size(),
                pageOneSignals(replies().first).c_str(), pageOneSignals(replies().second).c_str());
    window();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete window().form;
    return 0;
}
