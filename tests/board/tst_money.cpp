// Money management in the window: the risk buttons and the balance box give the trade size
// shown in the read-only box, by the trade size text and the box's rule for a handed text.
#include "board_test_support.h"
#include "number_box.h"
#include "window_layout.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

namespace {

// How an edit of the balance box ends, or does not.
enum class Finish { Enter, Tab, None, Drag, Click };

// A point of the window that is no element taking the focus: the balance box's caption, drawn
// in the background left of the box on its line.
constexpr QPoint kBalanceCaption{60, layout::kAccountBalance.center().y()};

// The columns of a box's picture that hold dark text: the width the shown text takes.
int inkWidth(const QImage& image) {
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 96) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return last < first ? 0 : last - first + 1;
}

} // namespace

Q_DECLARE_METATYPE(Finish)

// The long numbers' font is no smaller than this.
constexpr int kLegiblePixelSize = 12;
// A text's ink is narrower than its advance by the bearings of its first and last glyph.
constexpr int kSideBearings = 5;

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
        QTest::newRow("smallest-step") << "0.5" << L{} << "0.50"
                                       << "0.01";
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
        // 10^17 in single precision at 1 % is handed as "1E15", the float nearest 10^15.
        QTest::newRow("huge-balance") << "100000000000000000" << L{} << "99999998430674944"
                                      << "999999986991104";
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
        QTest::addColumn<QPoint>("at"); // where a Click finishes it, in the window
        QTest::addColumn<QString>("shown");

        const QPoint none;
        QTest::newRow("enter") << "20000" << Finish::Enter << none << "200";
        // The window is then destroyed with the edit unfinished.
        QTest::newRow("typing-only") << "20000" << Finish::None << none << "100";
        // A drag to the right adds 100 and commits when it ends.
        QTest::newRow("drag") << "" << Finish::Drag << none << "101";
        // A press anywhere else in the window leaves the box, also on an element that takes
        // no focus: a caption of the background, the board table, the row slider.
        QTest::newRow("click-caption") << "20000" << Finish::Click << kBalanceCaption << "200";
        QTest::newRow("click-table")
            << "20000" << Finish::Click
            << layout::rowBox(3, layout::kSignalX, layout::kSignalWidth).center() << "200";
        QTest::newRow("click-slider")
            << "20000" << Finish::Click << layout::pairsBox(3).center() << "200";
        QTest::newRow("click-trade-size")
            << "20000" << Finish::Click << layout::kTradeSize.center() << "200";
    }

    // The balance box's change event, raised when an edit is finished (the number box's own
    // tests say when), recomputes the trade size at the current risk level; nothing else does.
    void balanceCommits() {
        QFETCH(QString, typed);
        QFETCH(Finish, finish);
        QFETCH(QPoint, at);
        QFETCH(QString, shown);

        NumberBox* box = balanceBox();
        if (!typed.isEmpty()) typeBalance(typed, Finish::None);
        if (finish == Finish::Enter) QTest::keyClick(box, Qt::Key_Return);
        if (finish == Finish::Drag) {
            QWindow* window = m_form->windowHandle();
            const QPoint from = layout::kAccountBalance.center();
            const QPoint to = from + QPoint(QApplication::startDragDistance(), 0);
            QTest::mousePress(window, Qt::LeftButton, {}, from);
            QTest::mouseMove(window, to);
            QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        }
        if (finish == Finish::Click) {
            QTest::mouseClick(m_form->windowHandle(), Qt::LeftButton, {}, at);
            QVERIFY(!box->hasFocus());
            QCOMPARE(box->text(), typed);
        }
        QCOMPARE(tradeSizeBox()->text(), shown);
        checkRiskButtons(1);
    }

    void longNumbers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("risk");
        QTest::addColumn<QString>("balanceShown");
        QTest::addColumn<QString>("tradeSizeShown");

        // 10^18 clamps to the largest balance, 10^18 in single precision; 1 % of it is handed
        // as "1E16", the float nearest 10^16.
        QTest::newRow("largest-risk-1") << "1000000000000000000" << 1 << "999999984306749440"
                                        << "10000000272564224";
        QTest::newRow("largest-risk-5") << "1000000000000000000" << 5 << "999999984306749440"
                                        << "199999996861349888";
        QTest::newRow("10^14") << "100000000000000" << 1 << "100000000376832"
                               << "999999995904";
    }

    // Out of focus both boxes show their whole text from the first digit, at their real width,
    // also for the longest values of the range: the shown text is as wide as the whole text in
    // the box's font, which is no smaller than legible.
    void longNumbers() {
        QFETCH(QString, typed);
        QFETCH(int, risk);
        QFETCH(QString, balanceShown);
        QFETCH(QString, tradeSizeShown);

        typeBalance(typed, Finish::Tab);
        clickRisk(risk);
        QTest::mouseClick(m_form->windowHandle(), Qt::LeftButton, {}, kBalanceCaption);
        for (auto [box, text] :
             {std::pair{balanceBox(), balanceShown}, std::pair{tradeSizeBox(), tradeSizeShown}}) {
            QVERIFY(!box->hasFocus());
            QCOMPARE(box->text(), text);
            const int advance = box->fontMetrics().horizontalAdvance(text);
            QVERIFY2(advance <= box->textRoom(),
                     qPrintable(QStringLiteral("%1: \"%2\" needs %3 px of %4")
                                    .arg(box->objectName(), text)
                                    .arg(advance)
                                    .arg(box->textRoom())));
            QVERIFY2(box->font().pixelSize() >= kLegiblePixelSize,
                     qPrintable(QString::number(box->font().pixelSize())));
            const int shownWidth = inkWidth(box->grab().toImage());
            QVERIFY2(shownWidth > advance - kSideBearings && shownWidth <= advance,
                     qPrintable(QStringLiteral("%1: %2 px of text shown, the whole text is %3 px")
                                    .arg(box->objectName())
                                    .arg(shownWidth)
                                    .arg(advance)));
        }
        // Short again, the text is back in the full size.
        typeBalance(QStringLiteral("10000"), Finish::Tab);
        QCOMPARE(balanceBox()->font().pixelSize(), layout::kNumberBoxFontSize);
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
