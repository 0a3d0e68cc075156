// The longest pause of the board's event loop while its requests go to a service that is dead:
// a 1 ms timer ticks throughout, and every gap between two ticks beyond that is a stall the
// user would feel (no repaint, no click). Goal: under 50 ms, for a request out or not.
//
// bench_board_stall [--blackhole | --unreachable | URL] [SECONDS] [UPDATE_MS]
//   --blackhole    a socket on 127.0.0.1 that takes connections and never answers (default)
//   --unreachable  a socket on 127.0.0.1 whose full queue drops every new connection's first
//                  packet, as a host that is down or behind a firewall: connecting never ends
//   URL            the service address the window polls, e.g. a live service
#include "feed/address.h"
#include "mainform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace board = zentravo::board;
namespace feed = zentravo::feed;

namespace {

constexpr int kProbeMs = 1;
constexpr int kDefaultSeconds = 40;
// Longer than the transport's 5 s wait, so each update runs into it before the next starts.
constexpr int kDefaultUpdateMs = 8000;
// Start-up (building and first showing the window) is not what is measured.
constexpr int kSettleMs = 1000;
constexpr std::size_t kReportedGaps = 5;
// An update that starts or ends this close to a gap is named beside it.
constexpr qint64 kNearUs = 300000;

// Listens on 127.0.0.1 and never accepts. With room in its queue the kernel completes each
// connection and takes the request into its buffer, and nothing ever answers; with a queue of
// one, filled at once, the kernel drops every later connection's first packet. Returns the port.
int neverAccepting(bool full) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, full ? 0 : 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    if (full) {
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            std::perror("connect");
            std::exit(1);
        }
    }
    return ntohs(address.sin_port);
}

struct Gap {
    qint64 endUs; // when the tick after the gap came
    qint64 lengthUs;
    qint64 cpuUs; // what the GUI thread ran in it
    bool requestOut;
    bool preempted; // the scheduler gave the core to another process meanwhile
};

// The GUI thread's processor time and the times the scheduler took the core from it.
struct ThreadUsage {
    qint64 cpuUs = 0;
    long preemptions = 0;
};

ThreadUsage threadUsage() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu); // exact, where rusage counts in ticks
    return {qint64{cpu.tv_sec} * 1000000 + cpu.tv_nsec / 1000, u.ru_nivcsw};
}

struct Stalls {
    std::vector<qint64> gapsUs;
    std::vector<Gap> longest; // the few longest, to see where they fall
    qint64 longestUs = 0;
    qint64 longestWhileOutUs = 0;
    // On a busy machine most long gaps are other processes' turns; a gap in which this thread
    // kept the core is the program's own doing (work, or a call that blocked).
    qint64 longestUnpreemptedUs = 0;
    qint64 outUs = 0; // time with a request out
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string target = argc > 1 ? argv[1] : "--blackhole";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : kDefaultSeconds;
    const int updateMs = argc > 3 ? std::atoi(argv[3]) : kDefaultUpdateMs;
    std::string url = target;
    if (target == "--blackhole" || target == "--unreachable")
        url = "http://127.0.0.1:" + std::to_string(neverAccepting(target == "--unreachable")) +
              "/signals?v=1";

    board::BoardOptions options;
    options.address = feed::StoredAddress::encode(url);
    options.updateIntervalMs = updateMs;
    board::TMainForm form(options);
    form.show();

    Stalls stalls;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    ThreadUsage lastUsage;
    bool wasOut = false;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed() / 1000;
        const ThreadUsage usage = threadUsage();
        const bool out = form.isUpdating();
        if (last >= 0) {
            const qint64 gap = now - last;
            const bool preempted = usage.preemptions != lastUsage.preemptions;
            if (!preempted)
                stalls.longestUnpreemptedUs = std::max(stalls.longestUnpreemptedUs, gap);
            stalls.gapsUs.push_back(gap);
            stalls.longestUs = std::max(stalls.longestUs, gap);
            if (out || wasOut) {
                stalls.longestWhileOutUs = std::max(stalls.longestWhileOutUs, gap);
                stalls.outUs += gap;
            }
            stalls.longest.push_back(
                {now, gap, usage.cpuUs - lastUsage.cpuUs, out || wasOut, preempted});
            std::sort(stalls.longest.begin(), stalls.longest.end(),
                      [](const Gap& a, const Gap& b) { return a.lengthUs > b.lengthUs; });
            if (stalls.longest.size() > kReportedGaps) stalls.longest.pop_back();
        }
        last = now;
        lastUsage = usage;
        wasOut = out;
    });
    // When each update starts and ends, to place the longest gaps.
    std::vector<std::pair<qint64, char>> events;
    QObject::connect(&form, &board::TMainForm::updateFinished, [&] {
        events.push_back({clock.nsecsElapsed() / 1000, 'e'});
    });
    QTimer watch;
    bool watchedOut = false;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.isUpdating() && !watchedOut) events.push_back({clock.nsecsElapsed() / 1000, 's'});
        watchedOut = form.isUpdating();
    });
    int startedBefore = 0;
    int endedBefore = 0;
    QTimer::singleShot(kSettleMs, [&] {
        startedBefore = form.updatesStarted();
        endedBefore = form.updatesFinished();
        clock.restart();
        probe.start();
        watch.start();
    });
    QTimer::singleShot(kSettleMs + seconds * 1000, &app, &QApplication::quit);
    app.exec();

    std::vector<qint64> sorted = stalls.gapsUs;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
    };
    std::printf("service: %s\n", url.c_str());
    std::printf("measured %d s, update every %d ms: %d updates started, %d ended\n", seconds,
                updateMs, form.updatesStarted() - startedBefore,
                form.updatesFinished() - endedBefore);
    std::printf("requests out %.1f s of the time; feed dead: %s\n", stalls.outUs / 1e6,
                form.isFeedDead() ? "yes" : "no");
    std::printf("probe ticks: %zu, gap median %.2f ms, 99.9th %.2f ms\n", sorted.size(),
                at(0.5) / 1000.0, at(0.999) / 1000.0);
    std::printf("longest stall: %.2f ms (while a request was out: %.2f ms); longest without "
                "another process taking the core: %.2f ms\n",
                stalls.longestUs / 1000.0, stalls.longestWhileOutUs / 1000.0,
                stalls.longestUnpreemptedUs / 1000.0);
    for (const Gap& g : stalls.longest) {
        std::printf("  %.2f ms gap ending at %.3f s, %.2f ms of it running%s%s",
                    g.lengthUs / 1000.0, g.endUs / 1e6, g.cpuUs / 1000.0,
                    g.preempted ? ", preempted" : "", g.requestOut ? ", request out" : "");
        for (const auto& [at, kind] : events)
            if (std::abs(at - g.endUs) < kNearUs)
                std::printf(", update %s %+.1f ms", kind == 's' ? "started" : "ended",
                            (at - g.endUs) / 1000.0);
        std::printf("\n");
    }
    return 0;
}
