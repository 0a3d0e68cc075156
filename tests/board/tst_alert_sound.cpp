// The program's own alert player, which starts the chime program zentravo-chime, with a real
// sound server and with none. The sound server is chosen once per process, when the first sound
// is made: CTest runs each case in a process of its own. A machine that cannot start the null-sink
// server fails the recording case, unless ZENTRAVO_SOUND_OPTIONAL=1 says sound is optional there:
// then it is skipped.
#include "board_test_support.h"
#include "chime_player.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

using namespace zentravo::board;
using namespace zentravo::testing;

namespace {

const std::vector<zentravo::feed::FeedRecord> kChange{{"EURUSD", "1", "1", "1", "1", "1", "1"}};
const std::vector<zentravo::feed::FeedRecord> kOtherChange{
    {"EURUSD", "1", "1", "1", "1", "1", "2"}};
// Bound for the recording: the chime (2.3 s) and the quiet after it.
constexpr int kRecordMs = 6000;
// A sample above this (-40 dBFS) is heard.
constexpr int kAudible = 328;
constexpr int kRate = 44100;
constexpr int kChannels = 2;
// Quiet after the last audible sample that ends the recording: longer than any gap inside the
// chime between its two strikes.
constexpr double kQuietAfterSeconds = 0.5;

// What a recording of 16-bit stereo samples holds.
struct Heard {
    qsizetype samples = 0;
    int peak = 0;
    qsizetype first = -1; // first audible sample, -1 if none
    qsizetype last = -1;
    qsizetype lastStart = -1; // where the last sound, after a quiet of kQuietAfterSeconds, began

    explicit Heard(const QByteArray& pcm) : samples(pcm.size() / 2) {
        const auto* data = reinterpret_cast<const uchar*>(pcm.constData());
        for (qsizetype i = 0; i < samples; ++i) {
            const int v = std::abs(int(qFromLittleEndian<qint16>(data + 2 * i)));
            peak = std::max(peak, v);
            if (v > kAudible) {
                if (first < 0) first = i;
                if (last < 0 || seconds(i - last) >= kQuietAfterSeconds) lastStart = i;
                last = i;
            }
        }
    }
    double seconds(qsizetype n) const { return double(n) / (kRate * kChannels); }
    bool endedQuietly() const {
        return first >= 0 && seconds(samples - last) >= kQuietAfterSeconds;
    }
};

// A play that takes longer than this to return has hung: playback must start without blocking.
constexpr int kPlayReturnsMs = 1000;
// The chime program as built; and a name where there is none.
const QString kChimeProgram = QStringLiteral(ZENTRAVO_CHIME_PROGRAM);
const QString kMissingProgram = QStringLiteral("/nonexistent/zentravo-chime");
// A chime killed by a new alert is gone within this, far less than what was left of it.
constexpr int kRestartedMs = 500;

bool g_soundUsed = false;

// Skips where the environment says sound is optional, else fails: a machine meant to run the
// whole suite (CI) has pulseaudio and parecord (scripts/deps).
#define SOUND_NEEDED(why)                                                                          \
    do {                                                                                           \
        if (qEnvironmentVariableIntValue("ZENTRAVO_SOUND_OPTIONAL") == 1) QSKIP(why);              \
        QFAIL(why);                                                                                \
    } while (false)

// Plays through another player and keeps the longest time a play took to return.
class TimedPlayer final : public AlertPlayer {
public:
    explicit TimedPlayer(std::shared_ptr<AlertPlayer> player) : m_player(std::move(player)) {}
    void play() override {
        QElapsedTimer timer;
        timer.start();
        m_player->play();
        longestMs = std::max(longestMs, timer.elapsed());
        ++plays;
    }
    int plays = 0;
    qint64 longestMs = 0;

private:
    std::shared_ptr<AlertPlayer> m_player;
};

// True if this case is the first in the process to make a sound.
bool firstSoundOfProcess() {
    return !std::exchange(g_soundUsed, true);
}

// Counts the warnings of the alert's logging category, the log a failing chime leaves.
std::atomic<int> g_alertWarnings{0};
QtMessageHandler g_previousHandler = nullptr;
void countAlertWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category &&
        qstrcmp(context.category, "zentravo.alert") == 0)
        ++g_alertWarnings;
    g_previousHandler(type, context, text);
}

// The chime programs this process has started that still run (zombies not counted).
int runningChimes() {
    int running = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid ...
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < 0) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "zentravo-chime" && rest.size() > 1 &&
            rest[0] != "Z" && rest[1] == self.toLatin1())
            ++running;
    }
    return running;
}

// No other top-level window than the board's is shown: no error dialog came up.
bool onlyTheBoardShows(const QWidget& form) {
    const QWidgetList shown = QApplication::topLevelWidgets();
    return std::all_of(shown.begin(), shown.end(),
                       [&](const QWidget* w) { return w == &form || !w->isVisible(); });
}

} // namespace

class TestAlertSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(countAlertWarnings); }

    void withoutSoundServer_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("chime") << kChimeProgram;
        QTest::newRow("missing-program") << kMissingProgram;
    }

    // No sound server, or no chime program: each alert's play returns at once, updates go on
    // and apply their messages, no dialog comes up, and the failure is logged once, not at
    // every alert.
    void withoutSoundServer() {
        QFETCH(QString, program);
        g_alertWarnings = 0;
        if (!std::exchange(g_soundUsed, true)) {
            // The first row chooses the sound server for the process: none.
            static QTemporaryDir nowhere;
            QVERIFY(nowhere.isValid());
            qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath("no-server")).toLocal8Bit());
        }

        HttpTestServer server;
        QVERIFY(server.isListening());
        server.setDefaultReply(message(kChange));
        auto player = std::make_shared<TimedPlayer>(std::make_shared<ChimeProcessPlayer>(program));
        BoardOptions options = optionsFor(server.url(kFeedPath));
        options.alertPlayer = player;
        TMainForm form(options);
        form.show();
        QVERIFY(waitForUpdates(form, 1));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        for (int update = 2; update <= 3; ++update) {
            server.setDefaultReply(message(update % 2 == 0 ? kOtherChange : kChange));
            // Each chime has failed before the next alert: every play is one more failure.
            QVERIFY2(QTest::qWaitFor([] { return runningChimes() == 0; }, kWaitMs),
                     "a chime program without a sound server did not end");
            QVERIFY(QTest::qWaitFor([] { return g_alertWarnings > 0; }, kWaitMs));
            form.DoTimer();
            QVERIFY(waitForUpdates(form, update));
            QCOMPARE(form.changesOfLastUpdate(), 1);
        }
        QCOMPARE(player->plays, 3);
        QVERIFY2(player->longestMs < kPlayReturnsMs,
                 qPrintable(QStringLiteral("a play took %1 ms to return").arg(player->longestMs)));
        // A dialog would come up after the play returned: the event loop runs a while first.
        QTest::qWait(500);
        QVERIFY(form.isVisible());
        QVERIFY(onlyTheBoardShows(form));
        QCOMPARE(g_alertWarnings.load(), 1);
        // The cycle still runs: one more update after the alerts.
        server.setDefaultReply(message(kUntagged));
        form.DoTimer();
        QVERIFY(waitForUpdates(form, 4));
    }

    // The chime program alone, with no sound server to reach: it fails at once, with a status
    // that says so and one line on stderr for the board's log.
    void chimeProgramWithoutServer() {
        static QTemporaryDir nowhere;
        QVERIFY(nowhere.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), "unix:" + nowhere.filePath("no-server"));
        // Not even the desktop's server may be started for it.
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), nowhere.filePath("client.conf"));
        QFile config(nowhere.filePath("client.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("autospawn = no\n");
        config.close();
        QProcess chime;
        chime.setProcessEnvironment(env);
        chime.start(kChimeProgram, {});
        QVERIFY2(chime.waitForFinished(kWaitMs), "the chime program did not end");
        QCOMPARE(chime.exitStatus(), QProcess::NormalExit);
        QVERIFY(chime.exitCode() != 0);
        const QByteArray said = chime.readAllStandardError();
        QVERIFY2(said.startsWith("zentravo-chime: ") && said.endsWith('\n') &&
                     said.count('\n') == 1,
                 said.constData());
        QVERIFY(chime.readAllStandardOutput().isEmpty());
    }

    // The chime as heard: a PulseAudio server of our own with a null sink, whose monitor is
    // recorded while an update changes a signal.
    void throughNullSink() {
        if (!firstSoundOfProcess()) QSKIP("run alone: the sound server is chosen once");
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        const QString recorder = QStandardPaths::findExecutable(QStringLiteral("parecord"));
        if (daemon.isEmpty() || recorder.isEmpty())
            SOUND_NEEDED("pulseaudio and parecord are needed (scripts/deps)");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString socket = home.filePath(QStringLiteral("native"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("PULSE_SERVER"), "unix:" + socket);
        QProcess server;
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(daemon,
                     {"--daemonize=no", "-n", "--exit-idle-time=-1", "--log-target=stderr",
                      "--load=module-null-sink sink_name=zentravo_null",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        if (!server.waitForStarted() ||
            !QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, kWaitMs)) {
            server.kill();
            server.waitForFinished();
            SOUND_NEEDED(qPrintable("no sound server could be started here: " +
                                    QString::fromLocal8Bit(server.readAll())));
        }
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());

        QProcess recording;
        recording.setProcessEnvironment(env);
        recording.start(recorder, {"--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                   "--device=zentravo_null.monitor"});
        QVERIFY(recording.waitForStarted());
        // Connected to the monitor once the recorder delivers the sink's silence.
        QByteArray pcm;
        const auto record = [&] {
            pcm += recording.readAllStandardOutput();
            return pcm;
        };
        QVERIFY2(QTest::qWaitFor([&] { return !record().isEmpty(); }, kWaitMs),
                 "the recorder delivered nothing from the null sink's monitor");

        // A chime program that is not there first: silent, returns at once, and the next
        // play tries again: once the program is there, it is heard.
        {
            QTemporaryDir bin;
            QVERIFY(bin.isValid());
            const QString later = bin.filePath(QStringLiteral("zentravo-chime"));
            TimedPlayer missing(std::make_shared<ChimeProcessPlayer>(later));
            missing.play();
            missing.play();
            QVERIFY2(missing.longestMs < kPlayReturnsMs,
                     qPrintable(QString::number(missing.longestMs)));
            QTest::qWait(200);
            QVERIFY2(Heard(record()).first < 0, "the missing program was heard");
            QVERIFY(QFile::copy(kChimeProgram, later));
            missing.play();
            QVERIFY2(QTest::qWaitFor([&] { return Heard(record()).endedQuietly(); }, kRecordMs),
                     "the program, once there, was not heard at the next play");
            pcm.clear();
        }

        HttpTestServer feed;
        QVERIFY(feed.isListening());
        feed.setDefaultReply(message(kChange));
        QElapsedTimer sinceStart;
        sinceStart.start();
        BoardOptions options = optionsFor(feed.url(kFeedPath));
        options.alertPlayer = std::make_shared<ChimeProcessPlayer>(kChimeProgram);
        TMainForm form(options);
        QVERIFY(waitForUpdates(form, 1));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        // The sound was asked for, and the update ended, long before the chime could have.
        QVERIFY(sinceStart.elapsed() < 2000);
        // A second alert while the chime is heard starts it over: the first one is gone at
        // once, and the sound lasts a whole chime from the second alert.
        QVERIFY2(QTest::qWaitFor([&] { return Heard(record()).first >= 0; }, kWaitMs),
                 "the first alert's chime was not heard");
        QTest::qWait(kRestartedMs);
        feed.setDefaultReply(message(kOtherChange));
        form.DoTimer();
        QVERIFY(waitForUpdates(form, 2));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        QVERIFY2(QTest::qWaitFor([] { return runningChimes() <= 1; }, kRestartedMs),
                 qPrintable(QStringLiteral("%1 chimes still play").arg(runningChimes())));
        // Recorded until the chime program has played its whole chime and the sink is quiet
        // again.
        QVERIFY2(QTest::qWaitFor([] { return runningChimes() == 0; }, kRecordMs),
                 "the restarted chime did not end");
        (void)QTest::qWaitFor([&] { return Heard(record()).endedQuietly(); }, kRecordMs);

        recording.terminate();
        QVERIFY(recording.waitForFinished(kWaitMs));
        record();
        server.terminate();
        server.waitForFinished(kWaitMs);

        const Heard heard(pcm);
        const double heardSeconds = heard.seconds(heard.last - heard.lastStart);
        qInfo("recorded %.2f s, peak %d, heard for %.2f s", heard.seconds(heard.samples),
              heard.peak, heardSeconds);
        QVERIFY2(heard.endedQuietly(),
                 qPrintable(QStringLiteral("no whole chime within %1 ms: heard from %2 s to %3 s "
                                           "of %4 s recorded")
                                .arg(kRecordMs)
                                .arg(heard.seconds(heard.first))
                                .arg(heard.seconds(heard.last))
                                .arg(heard.seconds(heard.samples))));
        // The chime peaks at 16423 (-6 dBFS); the one started over is heard whole, for well
        // over a second.
        QVERIFY2(heard.peak > 8000, qPrintable(QString::number(heard.peak)));
        QVERIFY2(heardSeconds > 1.0 && heardSeconds < 2.3,
                 qPrintable(QString::number(heardSeconds)));
    }
};

QTEST_MAIN(TestAlertSound)
#include "tst_alert_sound.moc"
