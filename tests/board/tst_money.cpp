// Money management in the window: the risk buttons and the balance box give the trade size
// shown in the read-only box, by the trade size text and the box's rule for a handed text.
#include "board_test_support.h"
#include "number_box.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

namespace {

// How an edit of the balance box ends, or does not.
enum class Finish { Enter, Tab, None };

} // namespace

Q_DECLARE_METATYPE(Finish)

class TestMoney : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;

    NumberBox* balanceBox() const {
        return element<NumberBox>(*m_form, "NumberBox_AccountBalance");
    }
    NumberBox* tradeSizeBox() const { return element<NumberBox>(*m_form, "NumberBox_TradeSize"); }

    void clickRisk(int level) {
        auto* button = element<QPushButton>(*m_form, QStringLiteral("Button_Risk%1").arg(level));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void typeBalance(const QString& text, Finish finish) {
        NumberBox* box = balanceBox();
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
        if (finish == Finish::Enter) QTest::keyClick(box, Qt::Key_Return);
        if (finish == Finish::Tab) QTest::keyClick(box, Qt::Key_Tab);
    }

    // Exactly the button of the risk level shows pressed.
    void checkRiskButtons(int level) {
        QCOMPARE(m_form->state().RiskLevel, level);
        for (int i = 1; i <= layout::kRiskLevels; ++i)
            QCOMPARE(
                element<QPushButton>(*m_form, QStringLiteral("Button_Risk%1").arg(i))->isChecked(),
                i == level);
    }

private slots:
    void init() {
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->isListening());
        m_server->setDefaultReply(message(kUntagged));
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        QVERIFY(waitForUpdates(*m_form, 1));
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    void cleanup() {
        m_form.reset();
        m_server.reset();
    }

    void tradeSize_data() {
        QTest::addColumn<QString>("typed");    // balance typed and confirmed with Enter, if any
        QTest::addColumn<QList<int>>("risks"); // risk buttons clicked, in order
        QTest::addColumn<QString>("balanceShown");
        QTest::addColumn<QString>("shown");

        using L = QList<int>;
        // 10000 at risk 1 is handed as "100.00"; the box held 1, so it takes 100 and shows it
        // in its own form.
        QTest::newRow("start") << "" << L{} << "10000"
                               << "100";
        QTest::newRow("risk-2") << "" << L{2} << "10000"
                                << "500";
        QTest::newRow("risk-3") << "" << L{3} << "10000"
                                << "1000";
        QTest::newRow("risk-4") << "" << L{4} << "10000"
                                << "1500";
        QTest::newRow("risk-5") << "" << L{5} << "10000"
                                << "2000";
        QTest::newRow("risk-5-then-1") << "" << L{5, 1} << "10000"
                                       << "100";
        // The same amount again: the handed text stays.
        QTest::newRow("pressed-again") << "" << L{1} << "10000"
                                       << "100.00";
        QTest::newRow("pressed-twice") << "" << L{1, 1} << "10000"
                                       << "100.00";
        QTest::newRow("risk-3-again") << "" << L{3, 3} << "10000"
                                      << "1000.00";
        // 1234.56 is handed as "1235.00".
        QTest::newRow("123456-risk-1") << "123456" << L{} << "123456"
                                       << "1235";
        QTest::newRow("123456-risk-1-via-2") << "123456" << L{2, 1} << "123456"
                                             << "1235";
        QTest::newRow("123456-risk-1-again") << "123456" << L{1} << "123456"
                                             << "1235.00";
        // 12345.6 is handed as "1.235E04": a different value shows as 12350, the same one keeps
        // the exponent text.
        QTest::newRow("123456-risk-3") << "123456" << L{3} << "123456"
                                       << "12350";
        QTest::newRow("123456-risk-3-again") << "123456" << L{3, 3} << "123456"
                                             << "1.235E04";
        QTest::newRow("zero") << "0" << L{} << "0"
                              << "0";
        QTest::newRow("zero-risk-5") << "0" << L{5} << "0"
                                     << "0.00";
        QTest::newRow("fraction") << "12.5" << L{} << "12.50"
                                  << "0.13";
        // Not a number: the box shows its held value again and the same amount is recomputed.
        QTest::newRow("comma") << "123,45" << L{} << "10000"
                               << "100.00";
        // The largest balance, 10^18 in single precision. 20 % of it is handed as "2E17", and the
        // box holds the float nearest to 2e17, which is more than the tolerance away from it: so
        // the box takes the handed text as a new value every time.
        QTest::newRow("above-range") << "2000000000000000000" << L{5} << "999999984306749440"
                                     << "199999996861349888";
        QTest::newRow("above-range-again")
            << "2000000000000000000" << L{5, 5} << "999999984306749440"
            << "199999996861349888";
    }

    void tradeSize() {
        QFETCH(QString, typed);
        QFETCH(QList<int>, risks);
        QFETCH(QString, balanceShown);
        QFETCH(QString, shown);

        if (!typed.isEmpty()) typeBalance(typed, Finish::Enter);
        for (int level : risks)
            clickRisk(level);
        QCOMPARE(balanceBox()->text(), balanceShown);
        QCOMPARE(tradeSizeBox()->text(), shown);
        checkRiskButtons(risks.isEmpty() ? 1 : risks.last());
    }

    void balanceCommits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Finish>("finish");
        QTest::addColumn<QList<QPoint>>("drag"); // mouse moves with the left button held
        QTest::addColumn<int>("upKeys");
        QTest::addColumn<QString>("shown");

        using P = QList<QPoint>;
        QTest::newRow("enter") << "20000" << Finish::Enter << P{} << 0 << "200";
        QTest::newRow("leave") << "20000" << Finish::Tab << P{} << 0 << "200";
        // The window is then destroyed with the edit unfinished.
        QTest::newRow("typing-only") << "20000" << Finish::None << P{} << 0 << "100";
        QTest::newRow("up-keys-enter") << "" << Finish::Enter << P{} << 3 << "103";
        QTest::newRow("up-keys-leave") << "" << Finish::Tab << P{} << 3 << "103";
        QTest::newRow("up-keys-only") << "" << Finish::None << P{} << 3 << "100";
        // Right adds 100, up adds 1000, each move one step.
        QTest::newRow("drag-right") << "" << Finish::None << P{{4, 0}, {4, 1}} << 0 << "102";
        QTest::newRow("drag-up") << "" << Finish::None << P{{0, -4}, {1, -4}} << 0 << "120";
        QTest::newRow("drag-left-down") << "" << Finish::None << P{{-4, 0}, {0, 4}} << 0 << "89";
    }

    // The balance box's change event, raised when an edit is finished, recomputes the trade
    // size at the current risk level; nothing else does.
    void balanceCommits() {
        QFETCH(QString, typed);
        QFETCH(Finish, finish);
        QFETCH(QList<QPoint>, drag);
        QFETCH(int, upKeys);
        QFETCH(QString, shown);

        NumberBox* box = balanceBox();
        if (!typed.isEmpty()) typeBalance(typed, Finish::None);
        box->setFocus(Qt::MouseFocusReason);
        for (int i = 0; i < upKeys; ++i)
            QTest::keyClick(box, Qt::Key_Up);
        if (!drag.isEmpty()) {
            QPoint at = box->rect().center();
            QTest::mousePress(box, Qt::LeftButton, {}, at);
            for (const QPoint& move : drag) {
                at += move;
                QTest::mouseMove(box, at);
            }
            QTest::mouseRelease(box, Qt::LeftButton, {}, at);
        }
        if (finish == Finish::Enter) QTest::keyClick(box, Qt::Key_Return);
        if (finish == Finish::Tab) QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(tradeSizeBox()->text(), shown);
        checkRiskButtons(1);
    }

    // The trade size box shows what the program hands it; the user cannot type into it.
    void tradeSizeIsReadOnly() {
        NumberBox* box = tradeSizeBox();
        QVERIFY(box->isReadOnly());
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(box, "55");
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(box->text(), QStringLiteral("100"));
    }
};

QTEST_MAIN(TestMoney)
#include "tst_money.moc"
