// The activity indicator under the board, and the dead-feed state as the window shows it: after
// three updates in a row without a message, the indicator says so and the signal column turns
// grey, until the next message. When the feed counts as dead is tst_update_cycle's.
#include "board_test_support.h"
#include "window_layout.h"

#include <QLabel>
#include <QTimer>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

namespace {

const std::vector<zentravo::feed::FeedRecord> kGood{{"EURUSD", "1", "1", "1", "0", "1", "1"},
                                                    {"EURCHF", "0", "0", "0", "1", "0", "2"}};

Reply failed(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

QColor textColour(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// The darkest pixel of a widget as drawn: black text shows as black.
int darkest(QWidget* w) {
    const QImage image = w->grab().toImage();
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            least = std::min(least, qGray(image.pixel(x, y)));
    return least;
}

} // namespace

class TestIndicator : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;

    QLabel* label(const QString& name) const { return element<QLabel>(*m_form, name); }

    void checkLive() {
        QVERIFY(!m_form->isFeedDead());
        QLabel* text1 = label("Text1");
        QVERIFY(text1->text().startsWith(QLatin1String(kSearchingWord)));
        QCOMPARE(textColour(text1), layout::kWhiteSmoke);
        QCOMPARE(text1->geometry(), layout::kText1);
        for (int row = 1; row <= layout::kRows; ++row)
            QCOMPARE(textColour(label(QStringLiteral("Label_Signal%1").arg(row))),
                     layout::kTextColour);
    }

    void checkDead() {
        QVERIFY(m_form->isFeedDead());
        QLabel* text1 = label("Text1");
        QCOMPARE(text1->text(), QStringLiteral("No signal feed"));
        QCOMPARE(textColour(text1).rgba(), 0xFFFF4500u);
        // On one line, ending where the indicator's place ends.
        QVERIFY(text1->fontMetrics().horizontalAdvance(text1->text()) <= text1->width());
        QCOMPARE(text1->geometry().right(), layout::kText1.right());
        QCOMPARE(text1->geometry().top(), layout::kText1.top());
        for (int row = 1; row <= layout::kRows; ++row)
            QCOMPARE(textColour(label(QStringLiteral("Label_Signal%1").arg(row))),
                     layout::kStaleSignalColour);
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

    // From tag 3: three dots at the first tick, then none to three, one more each tick, the
    // dots straight after the word.
    void cycles() {
        m_server->setDefaultReply(message(kGood));
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        QLabel* text1 = label("Text1");
        QCOMPARE(text1->text(), QStringLiteral("Searching ..."));
        QCOMPARE(text1->property("tag").toInt(), 3);
        auto* timer2 = element<QTimer>(*m_form, "Timer2");
        QVERIFY(timer2->isActive());
        QCOMPARE(timer2->interval(), 1000);

        const QStringList expected{"Searching...", "Searching", "Searching.", "Searching..",
                                   "Searching...", "Searching", "Searching."};
        const QList<int> tags{4, 1, 2, 3, 4, 1, 2};
        QStringList shown;
        QList<int> tagsSeen;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            m_form->Timer2Timer();
            shown << text1->text();
            tagsSeen << text1->property("tag").toInt();
        }
        QCOMPARE(shown, expected);
        QCOMPARE(tagsSeen, tags);
        // And the timer itself drives it.
        const QString before = text1->text();
        QTRY_VERIFY_WITH_TIMEOUT(text1->text() != before, kWaitMs);
    }

    // While dead, the indicator's ticks leave the statement alone; the next message brings
    // back the dots where they were, and they go on from there.
    void deadStopsTheDots() {
        m_server->setNextReplies({message(kGood)});
        m_server->setDefaultReply(message(kUntagged));
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        QVERIFY(waitForUpdates(*m_form, 1));
        QLabel* text1 = label("Text1");
        m_form->Timer2Timer();
        m_form->Timer2Timer();
        QCOMPARE(text1->text(), QStringLiteral("Searching"));
        for (int n = 2; n <= 1 + kDeadFeedUpdates; ++n) {
            m_form->DoTimer();
            QVERIFY(waitForUpdates(*m_form, n));
        }
        checkDead();
        for (int tick = 0; tick < 5; ++tick)
            m_form->Timer2Timer();
        QCOMPARE(text1->text(), QStringLiteral("No signal feed"));

        m_server->setDefaultReply(message(kGood));
        m_form->DoTimer();
        QVERIFY(waitForUpdates(*m_form, 2 + kDeadFeedUpdates));
        checkLive();
        QCOMPARE(text1->text(), QStringLiteral("Searching"));
        m_form->Timer2Timer();
        QCOMPARE(text1->text(), QStringLiteral("Searching."));
    }

    // A stale row's signal is grey with the rest while the feed is dead, and stays grey when a
    // message ends that state and still names it stale; the others turn black again.
    void staleRowThroughADeadFeed() {
        const QString staleEurusd = kHeader + "EURUSD;0;0;0;0;0;0;EURCHF;0;0;0;0;0;0;trade_log;"
                                              "No new bar: EUR/USD for 5 min;0;0;0;0;0";
        m_server->setNextReplies({message(staleEurusd)});
        m_server->setDefaultReply(failed(503));
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        QVERIFY(waitForUpdates(*m_form, 1));
        const auto signalColours = [this] {
            QList<QColor> colours;
            for (int row = 1; row <= layout::kRows; ++row)
                colours << textColour(label(QStringLiteral("Label_Signal%1").arg(row)));
            return colours;
        };
        const QColor grey = layout::kStaleSignalColour;
        const QColor black = layout::kTextColour;
        QCOMPARE(signalColours(), (QList<QColor>{grey, black, black, black, black, black}));
        for (int n = 2; n <= 1 + kDeadFeedUpdates; ++n) {
            m_form->DoTimer();
            QVERIFY(waitForUpdates(*m_form, n));
        }
        checkDead();

        m_server->setDefaultReply(message(staleEurusd));
        m_form->DoTimer();
        QVERIFY(waitForUpdates(*m_form, 2 + kDeadFeedUpdates));
        QVERIFY(!m_form->isFeedDead());
        QCOMPARE(signalColours(), (QList<QColor>{grey, black, black, black, black, black}));

        m_server->setDefaultReply(message(kGood));
        m_form->DoTimer();
        QVERIFY(waitForUpdates(*m_form, 3 + kDeadFeedUpdates));
        checkLive();
    }

    // As drawn: the signal texts lose their black, and the statement is orange red.
    void deadLooksDead() {
        m_server->setNextReplies({message(kGood)});
        m_server->setDefaultReply(failed(503));
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        QVERIFY(waitForUpdates(*m_form, 1));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QLabel* signal = label("Label_Signal1");
        QVERIFY2(darkest(signal) < 40, qPrintable(QString::number(darkest(signal))));
        for (int n = 2; n <= 1 + kDeadFeedUpdates; ++n) {
            m_form->DoTimer();
            QVERIFY(waitForUpdates(*m_form, n));
        }
        QVERIFY(m_form->isFeedDead());
        QVERIFY2(darkest(signal) > 100, qPrintable(QString::number(darkest(signal))));

        const QImage window = m_form->grab().toImage();
        const QRect text1 = label("Text1")->geometry();
        int orangeRed = 0;
        for (int y = text1.top(); y <= text1.bottom(); ++y)
            for (int x = text1.left(); x <= text1.right(); ++x) {
                const QColor c = window.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 40 && c.green() < 110 && c.blue() < 60)
                    ++orangeRed;
            }
        QVERIFY2(orangeRed > 50, qPrintable(QString::number(orangeRed)));
    }
};

QTEST_MAIN(TestIndicator)
#include "tst_indicator.moc"
