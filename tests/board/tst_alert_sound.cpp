// The program's own alert player with a real sound server, and with none. The sound server is
// chosen once per process, when the first sound is made: CTest runs each case in a process of
// its own.
#include "alert_player.h"
#include "board_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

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

    explicit Heard(const QByteArray& pcm) : samples(pcm.size() / 2) {
        const auto* data = reinterpret_cast<const uchar*>(pcm.constData());
        for (qsizetype i = 0; i < samples; ++i) {
            const int v = std::abs(int(qFromLittleEndian<qint16>(data + 2 * i)));
            peak = std::max(peak, v);
            if (v > kAudible) {
                if (first < 0) first = i;
                last = i;
            }
        }
    }
    double seconds(qsizetype n) const { return double(n) / (kRate * kChannels); }
    bool endedQuietly() const {
        return first >= 0 && seconds(samples - last) >= kQuietAfterSeconds;
    }
};

bool g_soundUsed = false;

// True if this case is the first in the process to make a sound.
bool firstSoundOfProcess() {
    return !std::exchange(g_soundUsed, true);
}

// A window whose alerts go to the program's own player.
BoardOptions withOwnPlayer(const QUrl& url) {
    BoardOptions options = optionsFor(url);
    options.alertPlayer.reset();
    return options;
}

} // namespace

class TestAlertSound : public QObject {
    Q_OBJECT

private slots:
    // No sound server: alerts are silent, and the window goes on updating with no dialog.
    void withoutSoundServer() {
        if (!firstSoundOfProcess()) QSKIP("run alone: the sound server is chosen once");
        QTemporaryDir nowhere;
        QVERIFY(nowhere.isValid());
        qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath("no-server")).toLocal8Bit());

        HttpTestServer server;
        QVERIFY(server.isListening());
        server.setDefaultReply(message(kChange));
        TMainForm form(withOwnPlayer(server.url(kFeedPath)));
        form.show();
        QVERIFY(waitForUpdates(form, 1));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        server.setDefaultReply(message(kOtherChange));
        form.DoTimer();
        QVERIFY(waitForUpdates(form, 2));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        server.setDefaultReply(message(kChange));
        form.DoTimer();
        QVERIFY(waitForUpdates(form, 3));
        QTest::qWait(500);
        QVERIFY(form.isVisible());
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(w == &form || !w->isVisible(), qPrintable(w->metaObject()->className()));

        // A sound that is not there is as silent.
        SoundEffectPlayer missing(QUrl(QStringLiteral("qrc:/zentravo/no-such.wav")));
        missing.play();
        missing.play();
        QTest::qWait(200);
    }

    // The chime as heard: a PulseAudio server of our own with a null sink, whose monitor is
    // recorded while an update changes a signal.
    void throughNullSink() {
        if (!firstSoundOfProcess()) QSKIP("run alone: the sound server is chosen once");
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        const QString recorder = QStandardPaths::findExecutable(QStringLiteral("parecord"));
        if (daemon.isEmpty() || recorder.isEmpty()) QSKIP("pulseaudio and parecord are needed");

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
            QSKIP(qPrintable("no sound server could be started here: " +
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

        HttpTestServer feed;
        QVERIFY(feed.isListening());
        feed.setDefaultReply(message(kChange));
        QElapsedTimer sinceStart;
        sinceStart.start();
        TMainForm form(withOwnPlayer(feed.url(kFeedPath)));
        QVERIFY(waitForUpdates(form, 1));
        QCOMPARE(form.changesOfLastUpdate(), 1);
        // The sound was asked for, and the update ended, long before the chime could have.
        QVERIFY(sinceStart.elapsed() < 2000);
        // Recorded until the chime has been heard and the sink is quiet again.
        (void)QTest::qWaitFor([&] { return Heard(record()).endedQuietly(); }, kRecordMs);

        recording.terminate();
        QVERIFY(recording.waitForFinished(kWaitMs));
        record();
        server.terminate();
        server.waitForFinished(kWaitMs);

        const Heard heard(pcm);
        const double heardSeconds = heard.seconds(heard.last - heard.first);
        qInfo("recorded %.2f s, peak %d, heard for %.2f s", heard.seconds(heard.samples),
              heard.peak, heardSeconds);
        QVERIFY2(heard.endedQuietly(),
                 qPrintable(QStringLiteral("no whole chime within %1 ms: heard from %2 s to %3 s "
                                           "of %4 s recorded")
                                .arg(kRecordMs)
                                .arg(heard.seconds(heard.first))
                                .arg(heard.seconds(heard.last))
                                .arg(heard.seconds(heard.samples))));
        // The chime peaks at 16423 (-6 dBFS) and is heard for well over a second.
        QVERIFY2(heard.peak > 8000, qPrintable(QString::number(heard.peak)));
        QVERIFY2(heardSeconds > 1.0 && heardSeconds < 2.3,
                 qPrintable(QString::number(heardSeconds)));
    }
};

QTEST_MAIN(TestAlertSound)
#include "tst_alert_sound.moc"
