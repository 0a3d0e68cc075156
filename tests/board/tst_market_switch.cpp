// The market switch in the window: the notice over the board while the switch's own update
// is out, the page change, Timer1 running again, and a double click. The ordering and timing
// of switches, updates and clicks is tst_update_cycle's.
#include "board_test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

Q_DECLARE_METATYPE(zentravo::testing::Reply)

namespace {

// Row 1 of each page gets a different signal, so the page an update applied is plain.
const std::vector<zentravo::feed::FeedRecord> kBothPages{{"EURUSD", "1", "1", "1", "0", "1", "1"},
                                                         {"Apple", "0", "0", "0", "1", "0", "2"}};

} // namespace

class TestMarketSwitch : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;

    void startBoard(const Reply& first, int intervalMs = kNever, int waitTimeoutMs = 0) {
        m_server->setNextReplies({first});
        BoardOptions options = optionsFor(m_server->url(kFeedPath), intervalMs);
        if (waitTimeoutMs > 0) options.transportLimits.waitTimeoutMs = waitTimeoutMs;
        m_form = std::make_unique<TMainForm>(options);
        QVERIFY(waitForUpdates(*m_form, 1));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    QWidget* widget(const char* name) const {
        return element<QWidget>(*m_form, QLatin1String(name));
    }
    QString text(const QString& name) const { return element<QLabel>(*m_form, name)->text(); }
    QTimer* timer1() const { return element<QTimer>(*m_form, "Timer1"); }

    // The switch picture that is shown: the page it stands for, or 0 if not exactly one is.
    int switchShows() const {
        const bool currencies = !widget("Image_Switch_Currencies")->isHidden();
        const bool stocks = !widget("Image_Switch_Stocks")->isHidden();
        return currencies == stocks ? 0 : currencies ? 1 : 2;
    }

    // A left click where a user would click the switch, on whichever picture lies there.
    void clickSwitch() {
        const QPoint place =
            m_form->mapFromGlobal(widget("Image_Switch_Currencies")->mapToGlobal(QPoint(70, 8)));
        QTest::mouseClick(m_form->windowHandle(), Qt::LeftButton, {}, place);
    }

    void doubleClickSwitch() {
        const QPoint place =
            m_form->mapFromGlobal(widget("Image_Switch_Currencies")->mapToGlobal(QPoint(70, 8)));
        QTest::mouseDClick(m_form->windowHandle(), Qt::LeftButton, {}, place);
    }

    // Page, switch picture and page names agree, and no switch is on.
    void checkSettled(int page) {
        QVERIFY(!m_form->isSwitching());
        QCOMPARE(m_form->state().CurrentPage, page);
        QCOMPARE(switchShows(), page);
        QCOMPARE(text("Label_Pair1"), page == 1 ? QStringLiteral("EUR/USD") : "APPLE");
        QVERIFY(widget("Panel1")->isHidden());
        QWidget* shown = widget(page == 1 ? "Image_Switch_Currencies" : "Image_Switch_Stocks");
        QCOMPARE(shown->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(timer1()->isActive());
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

    void sequence_data() {
        QTest::addColumn<int>("switches");
        QTest::newRow("to-stocks") << 1;
        QTest::newRow("and-back") << 2;
        QTest::newRow("three") << 3;
    }

    // Each click: the pictures swap, the busy cursor and the notice come up and the notice is
    // drawn at once, the page names change while the rows still show the old page; the notice
    // stays while the switch's own update is out, and after it the new page's rows show.
    void sequence() {
        QFETCH(int, switches);
        startBoard(message(kBothPages));
        m_server->setDefaultReply(slow(message(kBothPages)));
        QCOMPARE(text("Label_Signal1"), QStringLiteral("CALL"));

        PaintCounter panelPaints;
        widget("Panel1")->installEventFilter(&panelPaints);
        // Whether the notice is up when the service sees each request.
        QList<bool> noticeAtRequest;
        QObject scope;
        connect(m_server.get(), &HttpTestServer::requestReceived, &scope,
                [&] { noticeAtRequest << widget("Panel1")->isVisible(); });
        for (int n = 1; n <= switches; ++n) {
            const int to = n % 2 == 1 ? 2 : 1;
            const int finished = m_form->updatesFinished();
            const int paints = panelPaints.paints;
            clickSwitch();
            // Before the event loop runs again.
            QVERIFY(m_form->isSwitching());
            QVERIFY(m_form->isUpdating());
            QCOMPARE(m_form->state().CurrentPage, to);
            QCOMPARE(switchShows(), to);
            QWidget* shown = widget(to == 2 ? "Image_Switch_Stocks" : "Image_Switch_Currencies");
            QCOMPARE(shown->cursor().shape(), Qt::WaitCursor);
            QVERIFY(widget("Panel1")->isVisible());
            QVERIFY(panelPaints.paints > paints);
            QCOMPARE(text("Label1"), to == 2 ? QStringLiteral("Switching to Stocks ...")
                                             : QStringLiteral("Switching to Currencies ..."));
            QCOMPARE(text("Label_Pair1"), to == 2 ? QStringLiteral("APPLE") : "EUR/USD");
            QCOMPARE(text("Label_Signal1"), to == 2 ? QStringLiteral("CALL") : "PUT");
            QVERIFY(!timer1()->isActive());

            QVERIFY(waitForUpdates(*m_form, finished + 1));
            QCOMPARE(noticeAtRequest, QList<bool>(n, true));
            checkSettled(to);
            QCOMPARE(text("Label_Signal1"), to == 2 ? QStringLiteral("PUT") : "CALL");
            QCOMPARE(m_form->updatesStarted(), finished + 1);
        }
    }

    // The notice is drawn inside the click handler, before any event is dispatched, so a
    // service that answers at once cannot take it down before it was ever seen.
    void noticeDrawnAtOnce() {
        startBoard(message(kBothPages));
        m_server->setDefaultReply(message(kBothPages));
        PaintCounter panelPaints;
        widget("Panel1")->installEventFilter(&panelPaints);
        m_form->Image_Switch_CurrenciesClick();
        QCOMPARE(panelPaints.paints, 1);
        QVERIFY(m_form->isSwitching());
        QVERIFY(waitForUpdates(*m_form, 2));
        checkSettled(2);
    }

    // With the service silent, the notice stays up until the request has failed; the names
    // are the new page's, the rows still the old page's.
    void serviceUnreachable() {
        Reply silent;
        silent.mode = Reply::Mode::Blackhole;
        m_server->setDefaultReply(silent);
        constexpr int kTimeoutMs = 1000;
        startBoard(message(kBothPages), kNever, kTimeoutMs);
        QElapsedTimer sinceClick;
        sinceClick.start();
        clickSwitch();
        QVERIFY(widget("Panel1")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 2, kWaitMs);
        QVERIFY(widget("Panel1")->isVisible());
        QVERIFY(waitForUpdates(*m_form, 2));
        // Not before the request timed out (timers may fire up to 5 % early).
        QVERIFY(sinceClick.elapsed() >= kTimeoutMs * 9 / 10);
        checkSettled(2);
        QCOMPARE(text("Label_Pair1"), QStringLiteral("APPLE"));
        QCOMPARE(text("Label_Signal1"), QStringLiteral("CALL"));
        QCOMPARE(text("Label_Trend1"), QStringLiteral("UP"));
    }

    // A double click on the switch is two clicks: the second, landing during the switch, asks
    // for the other page once more, and that switch follows when the first has ended. (The
    // ordering of clicks during a switch is tst_update_cycle's.)
    void doubleClickDuringSwitch() {
        // Long enough for both clicks to land during the first switch.
        constexpr int kReplyMs = 2 * kSlowReplyMs;
        startBoard(message(kBothPages));
        m_server->setDefaultReply(slow(message(kBothPages), kReplyMs));
        doubleClickSwitch();
        QVERIFY(m_form->isSwitching());
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->isSwitching() && !m_form->isUpdating(), kWaitMs);
        QTest::qWait(2 * kSlowReplyMs);
        checkSettled(1);
        QCOMPARE(m_form->updatesFinished(), 1 + 2);
        QCOMPARE(text("Label_Signal1"), QStringLiteral("CALL"));
    }
};

QTEST_MAIN(TestMarketSwitch)
#include "tst_market_switch.moc"
