// The signal change alert in the window: the On/Off pair and when an update asks for the
// sound; and the format of the chime the chime program embeds.
#include "board_test_support.h"

#include <QFile>
#include <QPushButton>
#include <QtEndian>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

namespace {

// Three rows change from "NO TRADE"; the trade log never counts.
const QString kThreeChanges = kHeader + "EURUSD;1;1;1;1;1;1;AUDUSD;0;0;0;0;0;2;"
                                        "GBPUSD;0;0;0;0;0;1;trade_log;a|b;0;0;0;0;0";
const QString kThreeOthers = kHeader + "EURUSD;1;1;1;1;1;2;AUDUSD;0;0;0;0;0;1;"
                                       "GBPUSD;0;0;0;0;0;3";
const QString kNoChange = kHeader + "EURUSD;1;0;1;0;1;3;EURCHF;0;1;0;1;0;0";
const QString kLogOnly = kHeader + "trade_log;first|second;0;0;0;0;0";
// Steps of the alert table that are clicks, not messages.
const QString kClickOn = QStringLiteral("click On");
const QString kClickOff = QStringLiteral("click Off");

struct WaveFormat {
    quint16 format = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    qsizetype dataOffset = -1;
    quint32 dataBytes = 0;
    quint32 riffBytes = 0;
};

// Walks the RIFF chunks of a WAVE file; dataOffset stays -1 if it is not one.
WaveFormat readWave(const QByteArray& file) {
    WaveFormat w;
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return w;
    const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
    w.riffBytes = qFromLittleEndian<quint32>(bytes + 4);
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= file.size()) {
            w.format = qFromLittleEndian<quint16>(bytes + body);
            w.channels = qFromLittleEndian<quint16>(bytes + body + 2);
            w.sampleRate = qFromLittleEndian<quint32>(bytes + body + 4);
            w.byteRate = qFromLittleEndian<quint32>(bytes + body + 8);
            w.blockAlign = qFromLittleEndian<quint16>(bytes + body + 12);
            w.bitsPerSample = qFromLittleEndian<quint16>(bytes + body + 14);
        } else if (id == "data") {
            w.dataOffset = body;
            w.dataBytes = size;
            return w;
        }
        at = body + size + (size & 1);
    }
    return w;
}

} // namespace

class TestAlert : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;
    std::shared_ptr<CountingPlayer> m_player;

    void startBoard() {
        m_server->setDefaultReply(message(kUntagged));
        m_form =
            std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath), kNever, m_player));
        QVERIFY(waitForUpdates(*m_form, 1));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void update(const QString& plain) {
        m_server->setDefaultReply(message(plain));
        const int before = m_form->updatesFinished();
        m_form->DoTimer();
        QVERIFY(waitForUpdates(*m_form, before + 1));
    }

    QPushButton* button(const char* name) const {
        return element<QPushButton>(*m_form, QLatin1String(name));
    }

private slots:
    void init() {
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->isListening());
        m_player = std::make_shared<CountingPlayer>();
    }

    void cleanup() {
        m_form.reset();
        m_server.reset();
    }

    void buttons_data() {
        QTest::addColumn<QStringList>("clicks"); // "On" or "Off", in order
        QTest::addColumn<bool>("enabled");

        QTest::newRow("start") << QStringList{} << true;
        QTest::newRow("on-again") << QStringList{"On"} << true;
        QTest::newRow("off") << QStringList{"Off"} << false;
        QTest::newRow("off-again") << QStringList{"Off", "Off"} << false;
        QTest::newRow("off-on") << QStringList{"Off", "On"} << true;
        QTest::newRow("off-on-on") << QStringList{"Off", "On", "On"} << true;
    }

    // Exactly one of the pair shows pressed, whichever is clicked, however often.
    void buttons() {
        QFETCH(QStringList, clicks);
        QFETCH(bool, enabled);

        startBoard();
        for (const QString& name : clicks)
            QTest::mouseClick(element<QPushButton>(*m_form, "Button_Alert" + name), Qt::LeftButton);
        QCOMPARE(m_form->state().AlertEnabled, enabled);
        QCOMPARE(button("Button_AlertOn")->isChecked(), enabled);
        QCOMPARE(button("Button_AlertOff")->isChecked(), !enabled);
        QCOMPARE(m_player->plays, 0);
    }

    void plays_data() {
        QTest::addColumn<QStringList>("steps"); // a message to update with, or a click
        QTest::addColumn<int>("plays");

        QTest::newRow("three-rows") << QStringList{kThreeChanges} << 1;
        QTest::newRow("each-changing-update")
            << QStringList{kThreeChanges, kThreeOthers, kThreeChanges} << 3;
        QTest::newRow("same-again") << QStringList{kThreeChanges, kThreeChanges} << 1;
        QTest::newRow("no-change") << QStringList{kNoChange} << 0;
        QTest::newRow("log-only") << QStringList{kLogOnly} << 0;
        QTest::newRow("untagged") << QStringList{kUntagged} << 0;
        QTest::newRow("off") << QStringList{kClickOff, kThreeChanges} << 0;
        QTest::newRow("no-replay-on") << QStringList{kClickOff, kThreeChanges, kClickOn} << 0;
        QTest::newRow("on-again") << QStringList{kClickOff, kThreeChanges, kClickOn, kThreeOthers}
                                  << 1;
        QTest::newRow("on-click-plays-nothing") << QStringList{kClickOn, kClickOn} << 0;
    }

    // One play per update that changed at least one shown signal, while the alert is on.
    void plays() {
        QFETCH(QStringList, steps);
        QFETCH(int, plays);

        startBoard();
        for (const QString& step : steps) {
            if (step == kClickOn || step == kClickOff)
                QTest::mouseClick(button(step == kClickOn ? "Button_AlertOn" : "Button_AlertOff"),
                                  Qt::LeftButton);
            else
                update(step);
        }
        QCOMPARE(m_player->plays, plays);
    }

    // The chime as zentravo-chime carries it: a complete RIFF/WAVE file of 16-bit stereo PCM
    // at 44100 Hz, about 2.27 s long, whose last 0.3 s are silent (some players cut the end of
    // a clip, and they must cut only silence).
    void embeddedChime() {
        QFile file(QStringLiteral(ZENTRAVO_CHIME_WAV));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        const WaveFormat w = readWave(wav);
        QVERIFY(w.dataOffset > 0);
        QCOMPARE(w.format, quint16(1)); // PCM
        QCOMPARE(w.channels, quint16(2));
        QCOMPARE(w.sampleRate, quint32(44100));
        QCOMPARE(w.bitsPerSample, quint16(16));
        QCOMPARE(w.blockAlign, quint16(4));
        QCOMPARE(w.byteRate, quint32(44100 * 4));
        QCOMPARE(qsizetype(w.riffBytes) + 8, wav.size());
        QCOMPARE(w.dataOffset + qsizetype(w.dataBytes), wav.size());
        QCOMPARE(w.dataBytes % w.blockAlign, quint32(0));

        const double seconds = double(w.dataBytes) / w.byteRate;
        QVERIFY2(seconds > 2.2 && seconds < 2.35, qPrintable(QString::number(seconds)));

        const auto* samples = reinterpret_cast<const uchar*>(wav.constData() + w.dataOffset);
        const qsizetype count = w.dataBytes / 2;
        const qsizetype silentTail = qsizetype(0.3 * 44100) * 2;
        int peak = 0;
        int tailPeak = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const int v = std::abs(int(qFromLittleEndian<qint16>(samples + 2 * i)));
            peak = std::max(peak, v);
            if (i >= count - silentTail) tailPeak = std::max(tailPeak, v);
        }
        QVERIFY2(peak > 8000 && peak < 32767, qPrintable(QString::number(peak))); // heard, no clip
        QCOMPARE(tailPeak, 0);
    }
};

QTEST_MAIN(TestAlert)
#include "tst_alert.moc"
