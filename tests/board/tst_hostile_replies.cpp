// The real window against the worst replies a broken service, a proxy or an attacker could
// send: as large as the board accepts and built to cost the most, and far larger than that.
// The window applies them, stays responsive and keeps its log bounded; a reply over the size
// bound is an empty result, a failed update.
#include "board_test_support.h"
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed_transport.h"
#include "window_layout.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

Q_DECLARE_METATYPE(zentravo::testing::Reply::Mode)

namespace {

constexpr char kTradeLine[] = "14:05 EUR/USD CALL 1.08452 -> 1.08460 WIN";
// Far beyond the size bound: once a valid message whose log held this many empty lines froze
// the window for seconds.
constexpr qsizetype kHugeLogLines = 4'000'000;

const QByteArray kLogRecordEnd = ";0;0;0;0;0";

// The service's kind of message: twelve instruments, every signal "no trade", and a 51-line
// log. Every signal a later reply gives on the first page is a change.
Reply usualMessage() {
    namespace feed = zentravo::feed;
    std::vector<feed::FeedRecord> records;
    feed::RecordValues values;
    values.criteria = {true, false, false, false, true};
    values.setTrend(feed::Trend::Up);
    for (const feed::Instrument& i : feed::kInstruments)
        records.push_back(feed::encodeRecord(i.key, values));
    std::string log = "Since start: 50 signals";
    for (int i = 0; i < 50; ++i)
        log += feed::kLogLineSeparator + std::string(kTradeLine);
    records.push_back(feed::tradeLogRecord(log));
    return message(records);
}

QString usualLog() {
    return QStringLiteral("Since start: 50 signals") +
           QString(QLatin1Char('\n') + QLatin1String(kTradeLine)).repeated(50);
}

// A plain message of exactly the size bound: `head`, `unit` again and again, `pad` bytes up to
// the bound, then `tail`.
QByteArray fillToCap(const QByteArray& head, const QByteArray& unit, char pad,
                     const QByteArray& tail = {}) {
    QByteArray text = head;
    while (text.size() + unit.size() + tail.size() <= kMaxReplyBytes)
        text += unit;
    text += QByteArray(kMaxReplyBytes - text.size() - tail.size(), pad);
    return text + tail;
}

// How many times `unit` went into a fillToCap reply.
int unitsIn(const QByteArray& head, const QByteArray& unit, const QByteArray& tail = {}) {
    return static_cast<int>((kMaxReplyBytes - head.size() - tail.size()) / unit.size());
}

// The first kMaxLogLines lines of `line` repeated, as the log box shows them.
QString firstLines(const QString& line) {
    return QStringList(kMaxLogLines, line).join(QLatin1Char('\n'));
}

QStringList shownSignals(const QWidget& form) {
    QStringList shown;
    for (int row = 1; row <= layout::kRows; ++row)
        shown << element<QLabel>(form, QStringLiteral("Label_Signal%1").arg(row))->text();
    return shown;
}

} // namespace

class TestHostileReplies : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;
    std::shared_ptr<CountingPlayer> m_player;

    // A shown board that has applied the usual message.
    void startBoard() {
        m_server->setDefaultReply(usualMessage());
        m_player = std::make_shared<CountingPlayer>();
        m_form =
            std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath), kNever, m_player));
        QVERIFY(waitForUpdates(*m_form, 1));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QCOMPARE(memo()->toPlainText(), usualLog());
        m_player->plays = 0;
    }

    // One more update, answered with `reply`.
    void update(const Reply& reply) {
        m_server->setDefaultReply(reply);
        const int before = m_form->updatesFinished();
        m_form->DoTimer();
        QVERIFY2(waitForUpdates(*m_form, before + 1), "the update did not end");
    }

    QPlainTextEdit* memo() const { return element<QPlainTextEdit>(*m_form, "Memo_trade_log"); }

    // The window repaints and takes a click once the update has ended.
    void checkResponsive() {
        PaintCounter counter;
        QWidget* log = memo()->viewport();
        log->installEventFilter(&counter);
        log->update();
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, kWaitMs);
        log->removeEventFilter(&counter);
        const int rows = m_form->state().PairsCount == 3 ? 4 : 3;
        QTest::mouseClick(element<QWidget>(*m_form, QStringLiteral("Image_Pairs_%1_OFF").arg(rows)),
                          Qt::LeftButton);
        QCOMPARE(m_form->state().PairsCount, rows);
        m_form->setPairs(layout::kRows);
    }

private slots:
    void init() {
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->isListening());
    }

    void cleanup() {
        m_form.reset();
        m_server.reset();
    }

    void worstRepliesWithinTheBound_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QString>("log");       // what the log box shows after it
        QTest::addColumn<QStringList>("shown"); // rows 1..6
        QTest::addColumn<int>("changes");

        const QByteArray header = kHeader.toLatin1();
        const QByteArray logHead = header + "trade_log;";
        const QStringList noTrade(layout::kRows, QLatin1String(kNoTrade));

        QTest::newRow("separators") << fillToCap("v1.7v", ";", ';') << usualLog() << noTrade << 0;
        QTest::newRow("log-empty-lines")
            << fillToCap(logHead, "|", '|', kLogRecordEnd) << firstLines(QString()) << noTrade << 0;
        const QByteArray trade = QByteArray(kTradeLine) + '|';
        QTest::newRow("log-trade-lines") << fillToCap(logHead, trade, '|', kLogRecordEnd)
                                         << firstLines(QLatin1String(kTradeLine)) << noTrade << 0;
        // Lines are cut to their first kMaxLogLineChars characters.
        const QString longest(kMaxLogLineChars, QLatin1Char('x'));
        QTest::newRow("log-one-long-line")
            << fillToCap(logHead, "x", 'x', kLogRecordEnd) << longest << noTrade << 0;
        const QByteArray cutLog = longest.toLatin1() + "y|" + longest.toLatin1() + "|short";
        QTest::newRow("log-line-one-too-long")
            << logHead + cutLog + kLogRecordEnd << longest + '\n' + longest + "\nshort" << noTrade
            << 0;

        // Every first-page row flipped between call and put, thousands of times: each flip
        // counts, the last record of each row is what stays.
        QByteArray flip;
        for (int row = 1; row <= layout::kRows; ++row) {
            const std::string_view key = zentravo::feed::instrumentAt(1, row).key;
            const QByteArray k(key.data(), static_cast<qsizetype>(key.size()));
            flip += k + ";1;1;1;1;1;1;" + k + ";0;0;0;0;0;2;";
        }
        QTest::newRow("rows-flipping") << fillToCap(header, flip, ';') << usualLog()
                                       << QStringList(layout::kRows, QLatin1String(kPut))
                                       << 2 * layout::kRows * unitsIn(header, flip);

        // A new log in every record, each different from the one before.
        const QByteArray logs = QByteArray("x|").repeated(200);
        const QByteArray twoLogs =
            "trade_log;" + logs + "a;0;0;0;0;0;trade_log;" + logs + "b;0;0;0;0;0;";
        QTest::newRow("many-logs")
            << fillToCap(header, twoLogs, ';') << QString(QStringLiteral("x\n").repeated(200) + 'b')
            << noTrade << 0;
    }

    void worstRepliesWithinTheBound() {
        QFETCH(QByteArray, plain);
        QFETCH(QString, log);
        QFETCH(QStringList, shown);
        QFETCH(int, changes);
        QVERIFY(plain.size() <= kMaxReplyBytes);

        startBoard();
        if (QTest::currentTestFailed()) return;
        update(Reply::scrambled(std::string_view(plain.constData(), plain.size())));
        if (QTest::currentTestFailed()) return;

        QVERIFY(!m_form->isFeedDead());
        QCOMPARE(shownSignals(*m_form), shown);
        QCOMPARE(m_form->changesOfLastUpdate(), changes);
        QCOMPARE(m_player->plays, changes > 0 ? 1 : 0);
        QVERIFY(memo()->document()->blockCount() <= kMaxLogLines);
        QCOMPARE(memo()->toPlainText().size(), log.size());
        QCOMPARE(memo()->toPlainText(), log);
        checkResponsive();
    }

    void overTheBound_data() {
        QTest::addColumn<Reply::Mode>("mode");
        QTest::newRow("length-announced") << Reply::Mode::Normal;
        QTest::newRow("chunked") << Reply::Mode::Chunked;
    }

    // A valid message whose log is 4 million empty lines: an empty result, so a failed update,
    // as many times as it comes; the board keeps what it showed and shows the dead feed.
    void overTheBound() {
        QFETCH(Reply::Mode, mode);
        const QByteArray plain =
            kHeader.toLatin1() + "trade_log;" + QByteArray(kHugeLogLines, '|') + kLogRecordEnd;
        Reply huge = Reply::scrambled(std::string_view(plain.constData(), plain.size()));
        huge.mode = mode;

        startBoard();
        if (QTest::currentTestFailed()) return;
        const QStringList before = shownSignals(*m_form);
        for (int i = 1; i <= kDeadFeedUpdates; ++i) {
            QVERIFY(!m_form->isFeedDead());
            update(huge);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(m_form->changesOfLastUpdate(), 0);
        }
        QVERIFY(m_form->isFeedDead());
        QCOMPARE(element<QLabel>(*m_form, "Text1")->text(), QLatin1String(kNoSignalFeed));
        QCOMPARE(memo()->toPlainText(), usualLog());
        QCOMPARE(shownSignals(*m_form), before);
        QCOMPARE(m_player->plays, 0);
        checkResponsive();

        // The next message within the bound is applied as usual.
        update(message(kHeader + "EURUSD;1;1;1;1;1;1"));
        QVERIFY(!m_form->isFeedDead());
        QCOMPARE(shownSignals(*m_form).first(), QLatin1String(kCall));
    }
};

QTEST_MAIN(TestHostileReplies)
#include "tst_hostile_replies.moc"
