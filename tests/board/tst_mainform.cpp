#include "board_test_support.h"
#include "feed/instruments.h"
#include "number_box.h"
#include "picture.h"
#include "window_layout.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstring>
#include <memory>

using namespace zentravo::board;
using namespace zentravo::testing;

Q_DECLARE_METATYPE(zentravo::testing::Reply)

namespace {

// A button's caption keeps this far from its left and right edges.
constexpr int kCaptionMarginX = 5;

// What one board row shows: a mark per criterion ('+' tick, '-' cross, '.' empty cell), the
// trend text and the signal text.
struct RowView {
    QString marks;
    QString trend;
    QString signal;
};

RowView rowView(const QWidget& form, int row) {
    RowView view;
    for (int k = 1; k <= layout::kCriteria; ++k) {
        const auto* tick =
            element<QWidget>(form, QStringLiteral("Image%1_Criteria%2_true").arg(row).arg(k));
        const auto* cross =
            element<QWidget>(form, QStringLiteral("Image%1_Criteria%2_false").arg(row).arg(k));
        if (!tick || !cross) return {};
        if (!tick->isHidden() && !cross->isHidden())
            view.marks += QLatin1Char('?'); // both at once is a fault
        else
            view.marks += QLatin1Char(!tick->isHidden() ? '+' : !cross->isHidden() ? '-' : '.');
    }
    view.trend = element<QLabel>(form, QStringLiteral("Label_Trend%1").arg(row))->text();
    view.signal = element<QLabel>(form, QStringLiteral("Label_Signal%1").arg(row))->text();
    return view;
}

// The picture a resource renders at `size`, as the window's picture elements draw it.
QImage rendered(const QString& resource, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) return {};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// The largest difference of any colour channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return 256;
    int worst = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j);
            const QRgb q = y.pixel(i, j);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// A button's fill as it shows in the lower half of the button, under the sheen's translucent
// grey (4E868686).
QColor underSheen(const QColor& fill) {
    constexpr double kAlpha = 0x4E / 255.0;
    const auto mix = [&](int c) { return qRound(c * (1 - kAlpha) + 0x86 * kAlpha); };
    return QColor(mix(fill.red()), mix(fill.green()), mix(fill.blue()));
}

// The lowest grey value of an image: dark text makes it low.
int darkest(const QImage& image) {
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            least = std::min(least, qGray(image.pixel(x, y)));
    return least;
}

// A desktop's dark theme: light text on dark grey, dark fields, light button captions.
QPalette darkPalette() {
    QPalette p(QColor(0x35, 0x35, 0x35), QColor(0x20, 0x20, 0x20));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                            QPalette::BrightText, QPalette::PlaceholderText})
        p.setColor(role, QColor(0xF0, 0xF0, 0xF0));
    p.setColor(QPalette::Base, QColor(0x19, 0x19, 0x19));
    p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2A));
    return p;
}

// Collects the addresses the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<TMainForm> m_form;

    // A board on the test server that has applied its first update, `first`.
    void startBoard(const Reply& first = message(kUntagged), int intervalMs = kNever) {
        m_server->setDefaultReply(first);
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath), intervalMs));
        QVERIFY(waitForUpdates(*m_form, 1));
    }

    // One more update, answered with `plain`.
    void update(const QString& plain) {
        m_server->setDefaultReply(message(plain));
        const int before = m_form->updatesFinished();
        m_form->DoTimer();
        QVERIFY(waitForUpdates(*m_form, before + 1));
    }

private slots:
    void init() {
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->isListening());
    }

    void cleanup() {
        m_form.reset();
        m_server.reset();
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");
    }

    // The window shows what the record rules decide, in its own words; the rules themselves
    // are tests/feed's RecordRules tables.
    void rowsShowTheRecordValues() {
        startBoard();
        update(kHeader + "EURUSD;1;0;1;0;1;1;EURCHF;0;1;0;1;0;2;AUDUSD;1;1;0;0;1;0");
        const QList<QStringList> expected{{"+-+-+", "UP", "CALL"},      {"-+-+-", "DOWN", "PUT"},
                                          {"++--+", "N/A", "NO TRADE"}, {".....", "", "NO TRADE"},
                                          {".....", "", "NO TRADE"},    {".....", "", "NO TRADE"}};
        for (int row = 1; row <= layout::kRows; ++row) {
            const RowView view = rowView(*m_form, row);
            QCOMPARE((QStringList{view.marks, view.trend, view.signal}), expected[row - 1]);
        }
        QCOMPARE(m_form->changesOfLastUpdate(), 2);
    }

    void hiddenRowsKeepWhatTheyShowed() {
        startBoard(message(kHeader + "GBPJPY;1;0;1;0;0;1"));
        m_form->setPairs(4);
        update(kHeader + "GBPJPY;0;1;0;1;1;2");
        QCOMPARE(m_form->changesOfLastUpdate(), 0);
        QVERIFY(element<QLabel>(*m_form, "Label_Signal5")->isHidden());
        QVERIFY(!element<QWidget>(*m_form, "Image_HideCriteriaRow5")->isHidden());

        m_form->setPairs(6);
        QVERIFY(!element<QLabel>(*m_form, "Label_Signal5")->isHidden());
        const RowView row5 = rowView(*m_form, 5);
        QCOMPARE(row5.marks, QStringLiteral("+-+--"));
        QCOMPARE(row5.trend, QStringLiteral("UP"));
        QCOMPARE(row5.signal, QStringLiteral("CALL"));
    }

    void otherPage() {
        startBoard(message(kHeader + "EURUSD;1;1;1;1;1;1"));
        m_form->setPage(2);
        QCOMPARE(element<QLabel>(*m_form, "Label_Pair1")->text(), QStringLiteral("APPLE"));
        // The stock row compares with the currency signal still shown in it.
        QCOMPARE(rowView(*m_form, 1).signal, QStringLiteral("CALL"));
        update(kHeader + "EURUSD;1;1;1;1;1;1;Apple;0;1;0;1;0;2;Barclays;1;1;1;1;1;0");
        QCOMPARE(m_form->changesOfLastUpdate(), 1);
        QCOMPARE(rowView(*m_form, 1).marks, QStringLiteral("-+-+-"));
        QCOMPARE(rowView(*m_form, 1).trend, QStringLiteral("DOWN"));
        QCOMPARE(rowView(*m_form, 1).signal, QStringLiteral("PUT"));
        QCOMPARE(rowView(*m_form, 6).marks, QStringLiteral("+++++"));

        // Back on the currency page the names change, the rows keep the stock values.
        m_form->setPage(1);
        QCOMPARE(element<QLabel>(*m_form, "Label_Pair1")->text(), QStringLiteral("EUR/USD"));
        QCOMPARE(rowView(*m_form, 1).signal, QStringLiteral("PUT"));
    }

    // A record of every item "0" is a stale or closed instrument's only where the trade log's
    // first line names the instrument in its notices; such a row shows no marks and no trend,
    // and its NO TRADE in grey. Any other record, named or not, shows as it says.
    void staleRows_data() {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QList<int>>("staleRows");
        const QString tally = QStringLiteral("Since start: 3 signals, 1 won, 2 lost (times UTC)");
        QTest::newRow("no-notice") << tally << QList<int>{};
        QTest::newRow("notice-first")
            << "No new bar: EUR/USD for 4 min, USD/JPY for 75 s. " + tally << QList<int>{1, 4};
        QTest::newRow("notice-last") << tally + ". No new bar: EUR/CHF for 3 h" << QList<int>{2};
        QTest::newRow("after-heading")
            << "SIMULATED PRICES. No new bar: USD/JPY for 2 min|10:01 EUR/USD CALL"
            << QList<int>{4};
        QTest::newRow("all-zero-rows")
            << "No new bar: EUR/USD for 4 min, EUR/CHF for 4 min, USD/JPY for 4 min"
            << QList<int>{1, 2, 4};
        // Records that are not all "0" are live, whatever the notice says.
        QTest::newRow("named-but-not-zero")
            << "No new bar: AUD/USD for 2 min, GBP/JPY for 5 s, GBP/USD for 1 s" << QList<int>{};
        QTest::newRow("on-the-second-line")
            << tally + "|No new bar: EUR/USD for 4 min" << QList<int>{};
        QTest::newRow("other-page-name") << "No new bar: APPLE for 75 s" << QList<int>{};
        QTest::newRow("name-and-more")
            << "No new bar: EUR/USDX for 4 min, EUR/CHF for 1 s" << QList<int>{};
        QTest::newRow("name-without-time")
            << "No new bar: EUR/USD, USD/JPY for 1 s" << QList<int>{};
        QTest::newRow("lower-case") << "no new bar: EUR/USD for 4 min" << QList<int>{};
        QTest::newRow("closed")
            << "Closed: EUR/USD, USD/JPY until Sun 22:00 UTC. SIMULATED PRICES. " + tally
            << QList<int>{1, 4};
        QTest::newRow("closed-and-stale")
            << "No new bar: EUR/CHF for 4 min. Closed: EUR/USD until Sun 22:00 UTC, GBP/JPY "
               "until Mon 00:00 UTC. " +
                   tally
            << QList<int>{1, 2};
        QTest::newRow("no-log") << QString() << QList<int>{};
    }

    void staleRows() {
        QFETCH(QString, log);
        QFETCH(QList<int>, staleRows);
        // Rows 1, 2 and 4 all "0"; 3 a signal; 5 and 6 no trade in other words than "0".
        const QString records = QStringLiteral(
            "EURUSD;0;0;0;0;0;0;EURCHF;0;0;0;0;0;0;AUDUSD;1;0;1;0;1;1;USDJPY;0;0;0;0;0;0;"
            "GBPJPY;0;0;0;0;0;3;GBPUSD;0;0;0;0;0;00");
        const QList<QStringList> live{{"-----", "N/A", "NO TRADE"}, {"-----", "N/A", "NO TRADE"},
                                      {"+-+-+", "UP", "CALL"},      {"-----", "N/A", "NO TRADE"},
                                      {"-----", "N/A", "NO TRADE"}, {"-----", "N/A", "NO TRADE"}};
        const QStringList stale{".....", "", "NO TRADE"};
        startBoard();
        // First a live look in every row, so that the stale look has something to replace.
        update(kHeader + "EURUSD;1;1;1;0;1;1;EURCHF;1;1;0;1;1;2;USDJPY;0;1;1;0;0;0");
        const QString logRecord = log.isNull() ? QString() : ";trade_log;" + log + ";0;0;0;0;0";
        update(kHeader + records + logRecord);
        for (int row = 1; row <= layout::kRows; ++row) {
            const RowView view = rowView(*m_form, row);
            const bool isStale = staleRows.contains(row);
            QCOMPARE((QStringList{view.marks, view.trend, view.signal}),
                     isStale ? stale : live[row - 1]);
            const QColor colour =
                element<QLabel>(*m_form, QStringLiteral("Label_Signal%1").arg(row))
                    ->palette()
                    .color(QPalette::WindowText);
            QCOMPARE(colour, isStale ? layout::kStaleSignalColour : layout::kTextColour);
        }

        // The next message without the notice shows the same records as live.
        update(kHeader + records);
        for (int row = 1; row <= layout::kRows; ++row) {
            const RowView view = rowView(*m_form, row);
            QCOMPARE((QStringList{view.marks, view.trend, view.signal}), live[row - 1]);
            QCOMPARE(element<QLabel>(*m_form, QStringLiteral("Label_Signal%1").arg(row))
                         ->palette()
                         .color(QPalette::WindowText),
                     layout::kTextColour);
        }
    }

    // On the stock page the notice names stocks; a row going stale from a signal is a change of
    // its signal, as any NO TRADE after a CALL is.
    void staleStockRow() {
        startBoard();
        m_form->setPage(zentravo::feed::kStockPage);
        update(kHeader + "Apple;1;1;1;0;1;1;Dell;1;1;1;0;1;1");
        update(kHeader + "Apple;0;0;0;0;0;0;Dell;0;0;0;0;0;0;trade_log;No new bar: APPLE for 3 "
                         "min;0;0;0;0;0");
        QCOMPARE(m_form->changesOfLastUpdate(), 2);
        const RowView apple = rowView(*m_form, 1);
        QCOMPARE((QStringList{apple.marks, apple.trend, apple.signal}),
                 (QStringList{".....", "", "NO TRADE"}));
        const RowView dell = rowView(*m_form, 2);
        QCOMPARE((QStringList{dell.marks, dell.trend, dell.signal}),
                 (QStringList{"-----", "N/A", "NO TRADE"}));
    }

    void tradeLog_data() {
        QTest::addColumn<QString>("log"); // c1 of the trade_log record
        QTest::addColumn<QString>("shown");

        QTest::newRow("two-lines") << "first line|second line"
                                   << "first line\nsecond line";
        QTest::newRow("empty-empties") << ""
                                       << "";
        QTest::newRow("double-pipe") << "a||b"
                                     << "a\n\nb";
        QTest::newRow("trailing-pipe") << "a|"
                                       << "a";
        QTest::newRow("markup-literal") << "<b>x</b>|<a href=\"http://h/\">y</a> &lt z"
                                        << "<b>x</b>\n<a href=\"http://h/\">y</a> &lt z";
        QTest::newRow("latin-1") << QString::fromLatin1("caf\xe9 \xa3")
                                 << QString::fromLatin1("caf\xe9 \xa3");
    }

    void tradeLog() {
        QFETCH(QString, log);
        QFETCH(QString, shown);

        startBoard(message(kHeader + "trade_log;old|log;0;0;0;0;0"));
        const auto* memo = element<QPlainTextEdit>(*m_form, "Memo_trade_log");
        QCOMPARE(memo->toPlainText(), QStringLiteral("old\nlog"));
        // Applied on either page.
        m_form->setPage(2);
        update(kHeader + "trade_log;" + log + ";0;0;0;0;1");
        QCOMPARE(memo->toPlainText(), shown);
        QCOMPARE(m_form->changesOfLastUpdate(), 0);
    }

    void tradeLogBackToTop() {
        QStringList lines;
        for (int i = 0; i < 60; ++i)
            lines << QStringLiteral("line %1 ").arg(i) + QString(200, QLatin1Char('x'));
        const QString record = kHeader + "trade_log;" + lines.join(QLatin1Char('|')) + ";0;0;0;0;0";
        startBoard(message(record));
        auto* memo = element<QPlainTextEdit>(*m_form, "Memo_trade_log");
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

        // The user scrolls down and right and puts the caret at the end.
        memo->moveCursor(QTextCursor::End);
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
        memo->horizontalScrollBar()->setValue(memo->horizontalScrollBar()->maximum());
        QVERIFY(memo->verticalScrollBar()->value() > 0);
        QVERIFY(memo->horizontalScrollBar()->value() > 0);

        update(record);
        QCOMPARE(memo->verticalScrollBar()->value(), 0);
        QCOMPARE(memo->horizontalScrollBar()->value(), 0);
        QCOMPARE(memo->textCursor().position(), 0);
    }

    void setPairs_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("shown");

        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("four") << 4 << 4;
        QTest::newRow("six") << 6 << 6;
        QTest::newRow("nine") << 9 << 6;
    }

    void setPairs() {
        QFETCH(int, n);
        QFETCH(int, shown);

        startBoard();
        for (int row = 1; row <= layout::kRows; ++row)
            for (int k = 1; k <= layout::kCriteria; ++k)
                m_form->setCriteriaImage(row, k, true);
        m_form->setPairs(n);
        QCOMPARE(m_form->state().PairsCount, shown);

        const auto* main = element<QWidget>(*m_form, "Image_Main");
        for (int i = 1; i <= layout::kRows; ++i) {
            const bool visible = i <= shown;
            QCOMPARE(
                !element<QWidget>(*m_form, QStringLiteral("Image_Pairs_%1_ON").arg(i))->isHidden(),
                i == shown);
            QCOMPARE(!element<QLabel>(*m_form, QStringLiteral("Label_Pair%1").arg(i))->isHidden(),
                     visible);
            QCOMPARE(!element<QLabel>(*m_form, QStringLiteral("Label_Trend%1").arg(i))->isHidden(),
                     visible);
            QCOMPARE(!element<QLabel>(*m_form, QStringLiteral("Label_Signal%1").arg(i))->isHidden(),
                     visible);
            // The cover lies above the ticks of a hidden row; a shown row's tick is on top.
            const QString top = main->childAt(layout::criterionBox(i, 3).center())->objectName();
            QCOMPARE(top, visible ? QStringLiteral("Image%1_Criteria3_true").arg(i)
                                  : QStringLiteral("Image_HideCriteriaRow%1").arg(i));
        }
        // The marker lies above its segment.
        QCOMPARE(main->childAt(layout::pairsBox(shown).center())->objectName(),
                 QStringLiteral("Image_Pairs_%1_ON").arg(shown));
    }

    // A click on a picture or a text is the left button pressed on it and released over it;
    // a double click is two.
    void elementClicks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("clicks");

        for (const char* name : {"Image_Logo", "Text_Help"}) {
            const QByteArray n(name);
            QTest::newRow(n + "-click") << name << "click" << 1;
            QTest::newRow(n + "-double-click") << name << "double-click" << 2;
            QTest::newRow(n + "-released-outside") << name << "released-outside" << 0;
            QTest::newRow(n + "-right-button") << name << "right-button" << 0;
        }
    }

    void elementClicks() {
        QFETCH(QString, name);
        QFETCH(QString, gesture);
        QFETCH(int, clicks);

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Through the window, as the window system delivers a user's gestures.
        const QWidget* target = element<QWidget>(*m_form, name);
        QWindow* window = m_form->windowHandle();
        const QPoint inside = target->mapTo(m_form.get(), target->rect().center());
        const QPoint outside =
            target->mapTo(m_form.get(), target->rect().bottomRight()) + QPoint(9, 9);
        if (gesture == QLatin1String("click")) {
            QTest::mouseClick(window, Qt::LeftButton, {}, inside);
        } else if (gesture == QLatin1String("double-click")) {
            QTest::mouseDClick(window, Qt::LeftButton, {}, inside);
        } else if (gesture == QLatin1String("released-outside")) {
            QTest::mousePress(window, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(window, Qt::LeftButton, {}, outside);
        } else {
            QTest::mouseClick(window, Qt::RightButton, {}, inside);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened.size(), clicks);
    }

    // The risk buttons and the alert pair show exactly one pressed, that of the board's state,
    // after any gesture: a press that ends without a click leaves the group as it was.
    void buttonGroupsKeepOnePressed_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("riskLevel");
        QTest::addColumn<bool>("alert");
        QTest::addColumn<QString>("tradeSize");

        QTest::newRow("risk4-slid-off") << "Button_Risk4"
                                        << "slid-off" << 1 << true << "100";
        QTest::newRow("risk1-pressed-slid-off") << "Button_Risk1"
                                                << "slid-off" << 1 << true << "100";
        QTest::newRow("risk4-slid-off-and-back") << "Button_Risk4"
                                                 << "slid-off-and-back" << 4 << true << "1500";
        QTest::newRow("risk4-click") << "Button_Risk4"
                                     << "click" << 4 << true << "1500";
        QTest::newRow("risk4-right-button") << "Button_Risk4"
                                            << "right-button" << 1 << true << "100";
        QTest::newRow("on-pressed-slid-off") << "Button_AlertOn"
                                             << "slid-off" << 1 << true << "100";
        QTest::newRow("off-slid-off") << "Button_AlertOff"
                                      << "slid-off" << 1 << true << "100";
        QTest::newRow("off-click") << "Button_AlertOff"
                                   << "click" << 1 << false << "100";
        QTest::newRow("on-pressed-click") << "Button_AlertOn"
                                          << "click" << 1 << true << "100";
    }

    void buttonGroupsKeepOnePressed() {
        QFETCH(QString, button);
        QFETCH(QString, gesture);
        QFETCH(int, riskLevel);
        QFETCH(bool, alert);
        QFETCH(QString, tradeSize);

        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const auto* target = element<QPushButton>(*m_form, button);
        QWindow* window = m_form->windowHandle();
        const QPoint inside = target->mapTo(m_form.get(), target->rect().center());
        const QPoint off = target->mapTo(m_form.get(), target->rect().bottomRight()) + QPoint(9, 9);
        if (gesture == QLatin1String("right-button")) {
            QTest::mouseClick(window, Qt::RightButton, {}, inside);
        } else {
            const bool before = target->isChecked();
            QTest::mousePress(window, Qt::LeftButton, {}, inside);
            // The mouse going down toggles the pressed look at once.
            QCOMPARE(target->isChecked(), !before);
            QTest::mouseMove(window, off);
            if (gesture == QLatin1String("slid-off-and-back")) QTest::mouseMove(window, inside);
            QTest::mouseRelease(window, Qt::LeftButton, {},
                                gesture == QLatin1String("slid-off") ? off : inside);
        }
        QCOMPARE(m_form->state().RiskLevel, riskLevel);
        QCOMPARE(m_form->state().AlertEnabled, alert);
        QStringList pressed;
        for (const auto* b : m_form->findChildren<QPushButton*>()) {
            QVERIFY2(!b->isDown(), qPrintable(b->objectName()));
            if (b->isChecked()) pressed << b->objectName();
        }
        pressed.sort();
        QStringList want{QStringLiteral("Button_Risk%1").arg(riskLevel),
                         QLatin1String(alert ? "Button_AlertOn" : "Button_AlertOff")};
        want.sort();
        QCOMPARE(pressed, want);
        QCOMPARE(element<QLineEdit>(*m_form, "NumberBox_TradeSize")->text(), tradeSize);
    }

    void sliderClicks() {
        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        for (int n : {3, 1, 5, 6, 2}) {
            auto* segment = element<QWidget>(*m_form, QStringLiteral("Image_Pairs_%1_OFF").arg(n));
            QTest::mouseClick(segment, Qt::LeftButton);
            QCOMPARE(m_form->state().PairsCount, n);
        }
        // The visible marker takes the click of its place and does nothing.
        m_form->setPairs(4);
        QTest::mouseClick(element<QWidget>(*m_form, "Image_Pairs_4_ON"), Qt::LeftButton);
        QCOMPARE(m_form->state().PairsCount, 4);
    }

    void setPage_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("row1");
        QTest::addColumn<QString>("row4");

        QTest::newRow("negative") << -1 << 1 << "EUR/USD"
                                  << "USD/JPY";
        QTest::newRow("zero") << 0 << 1 << "EUR/USD"
                              << "USD/JPY";
        QTest::newRow("one") << 1 << 1 << "EUR/USD"
                             << "USD/JPY";
        QTest::newRow("two") << 2 << 2 << "APPLE"
                             << "GOLDMAN SACHS";
        QTest::newRow("three") << 3 << 2 << "APPLE"
                               << "GOLDMAN SACHS";
    }

    void setPage() {
        QFETCH(int, page);
        QFETCH(int, shown);
        QFETCH(QString, row1);
        QFETCH(QString, row4);

        startBoard();
        m_form->setPage(page == 1 ? 2 : 1);
        m_form->setPage(page);
        QCOMPARE(m_form->state().CurrentPage, shown);
        QCOMPARE(element<QLabel>(*m_form, "Label_Pair1")->text(), row1);
        QCOMPARE(element<QLabel>(*m_form, "Label_Pair4")->text(), row4);
    }

    void captionFollowsTheRequest() {
        m_server->setDefaultReply(slow(message(kUntagged)));
        // What the caption says when the service sees each request.
        QStringList atRequest;
        QObject scope;
        connect(m_server.get(), &HttpTestServer::requestReceived, &scope,
                [&] { atRequest << (m_form ? m_form->windowTitle() : QString()); });
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath)));
        // The caption never says anything but what the update state is.
        int mismatches = 0;
        QStringList titles;
        connect(m_form.get(), &QWidget::windowTitleChanged, &scope, [&](const QString& title) {
            titles << title;
            const char* expected = m_form->isUpdating() ? kCaptionUpdating : kCaption;
            if (title != QLatin1String(expected)) ++mismatches;
        });
        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaptionUpdating));
        QVERIFY(waitForUpdates(*m_form, 1));
        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaption));

        m_form->DoTimer();
        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaptionUpdating));
        QVERIFY(waitForUpdates(*m_form, 2));
        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaption));
        QCOMPARE(atRequest, (QStringList{kCaptionUpdating, kCaptionUpdating}));
        QCOMPARE(titles, (QStringList{kCaption, kCaptionUpdating, kCaption}));
        QCOMPARE(mismatches, 0);
    }

    void responsiveWhileRequestOut_data() {
        QTest::addColumn<Reply>("reply");
        Reply silent;
        silent.mode = Reply::Mode::Blackhole;
        Reply trickle = message(kHeader + "EURUSD;1;1;1;1;1;1");
        trickle.mode = Reply::Mode::Trickle;
        trickle.delayMs = 100;
        QTest::newRow("silent") << silent;
        QTest::newRow("trickle") << trickle;
    }

    void responsiveWhileRequestOut() {
        QFETCH(Reply, reply);
        m_server->setDefaultReply(reply);
        m_form = std::make_unique<TMainForm>(optionsFor(m_server->url(kFeedPath), 100));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(), 1, kWaitMs);
        QVERIFY(m_form->isUpdating());

        PaintCounter counter;
        auto* main = element<QWidget>(*m_form, "Image_Main");
        main->installEventFilter(&counter);
        main->update();
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, kWaitMs);
        const QPoint target = m_form->pos() + QPoint(17, 23);
        m_form->move(target);
        QTRY_COMPARE_WITH_TIMEOUT(m_form->pos(), target, kWaitMs);
        QVERIFY(m_form->isUpdating());

        QVERIFY(m_form->close());
        QVERIFY(!m_form->isVisible());
        QVERIFY(!m_form->isUpdating());
        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaption));
        // Nothing arrives or goes out after the close, though the period is short.
        QTest::qWait(500);
        QCOMPARE(m_form->updatesFinished(), 0);
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(rowView(*m_form, 1).signal, QLatin1String(kNoTrade));
    }

    void startsWithServiceUnreachable_data() {
        QTest::addColumn<bool>("silent"); // else the connection is refused
        QTest::newRow("refused") << false;
        QTest::newRow("silent") << true;
    }

    void startsWithServiceUnreachable() {
        QFETCH(bool, silent);
        BoardOptions options = optionsFor(HttpTestServer::closedPortUrl(kFeedPath));
        if (silent) {
            Reply blackhole;
            blackhole.mode = Reply::Mode::Blackhole;
            m_server->setDefaultReply(blackhole);
            options = optionsFor(m_server->url(kFeedPath));
            options.transportLimits.waitTimeoutMs = 1500;
        }
        m_form = std::make_unique<TMainForm>(options);
        // The first update is out, and the window shows without waiting for it.
        QVERIFY(m_form->isUpdating());
        // The update period starts when the first update has ended, not while it is out.
        QVERIFY(!element<QTimer>(*m_form, "Timer1")->isActive());
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        if (silent) QVERIFY(m_form->isUpdating());
        QVERIFY(waitForUpdates(*m_form, 1));

        QCOMPARE(m_form->windowTitle(), QLatin1String(kCaption));
        QCOMPARE(m_form->state().CurrentPage, 1);
        QCOMPARE(m_form->state().PairsCount, 6);
        QCOMPARE(m_form->state().RiskLevel, 1);
        QCOMPARE(m_form->state().AlertEnabled, true);
        QCOMPARE(m_form->changesOfLastUpdate(), 0);
        const QStringList names{"EUR/USD", "EUR/CHF", "AUD/USD", "USD/JPY", "GBP/JPY", "GBP/USD"};
        for (int row = 1; row <= layout::kRows; ++row) {
            const auto* pair = element<QLabel>(*m_form, QStringLiteral("Label_Pair%1").arg(row));
            QCOMPARE(pair->text(), names[row - 1]);
            QVERIFY(pair->isVisible());
            QVERIFY(element<QWidget>(*m_form, QStringLiteral("Image_HideCriteriaRow%1").arg(row))
                        ->isHidden());
            const RowView view = rowView(*m_form, row);
            QCOMPARE(view.marks, QStringLiteral("....."));
            QCOMPARE(view.trend, QString());
            QCOMPARE(view.signal, QLatin1String(kNoTrade));
        }
        QVERIFY(element<QPlainTextEdit>(*m_form, "Memo_trade_log")->toPlainText().isEmpty());
        QVERIFY(element<QTimer>(*m_form, "Timer1")->isActive());
        QVERIFY(element<QTimer>(*m_form, "Timer2")->isActive());
        QVERIFY(element<QWidget>(*m_form, "Panel1")->isHidden());
        QVERIFY(element<QWidget>(*m_form, "Image_Switch_Stocks")->isHidden());
        QVERIFY(!element<QWidget>(*m_form, "Image_Switch_Currencies")->isHidden());
    }

    void decimalSeparatorIsDot_data() {
        QTest::addColumn<QLocale>("qtLocale");
        QTest::addColumn<QByteArray>("numericLocale"); // the C library's LC_NUMERIC
        QTest::addColumn<bool>("setByBoard");          // else left exactly as it was

        QTest::newRow("qt-comma") << QLocale(QLocale::German, QLocale::Germany) << QByteArray("C")
                                  << true;
        // A generated German locale (scripts/deps makes it); the test fails where there is none.
        QTest::newRow("c-comma") << QLocale::c() << QByteArray("de_DE.UTF-8") << true;
        // Already ".": an update changes no locale while the other threads run.
        QTest::newRow("both-dot") << QLocale(QLocale::English, QLocale::UnitedStates)
                                  << QByteArray("C.UTF-8") << false;
    }

    void decimalSeparatorIsDot() {
        QFETCH(QLocale, qtLocale);
        QFETCH(QByteArray, numericLocale);
        QFETCH(bool, setByBoard);

        const auto useLocales = [&] {
            QLocale::setDefault(qtLocale);
            return std::setlocale(LC_NUMERIC, numericLocale.constData()) != nullptr;
        };
        QVERIFY2(useLocales(),
                 "the C library has no locale " + numericLocale + ": scripts/deps generates it");
        // The comma rows start from a real comma, or they could not fail.
        if (setByBoard)
            QVERIFY(QLocale().decimalPoint() == QStringLiteral(",") ||
                    std::strcmp(std::localeconv()->decimal_point, ",") == 0);
        const auto checkDot = [&] {
            QCOMPARE(QLocale().decimalPoint(), QStringLiteral("."));
            QCOMPARE(QLocale().toString(1.5), QStringLiteral("1.5"));
            QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral("."));
            if (setByBoard) return;
            QCOMPARE(QLocale().name(), qtLocale.name());
            QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), numericLocale);
        };

        startBoard();
        checkDot();
        if (QTest::currentTestFailed()) return;
        // Checked again before every request, whatever changed it meanwhile.
        QVERIFY(useLocales());
        update(kUntagged);
        checkDot();
    }

    // The stamp is the local wall clock. CTest runs this under TZ=Asia/Kolkata, UTC+05:30, so
    // a stamp taken from UTC, or converted the wrong way, cannot pass.
    void requestStampIsLocalTime() {
        constexpr qint64 kKolkataOffsetSeconds = 5 * 3600 + 30 * 60;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        startBoard();
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(m_server->requestCount(), 1);
        static const QRegularExpression target(QStringLiteral("^/feed\\?v=1&rand=(-?[0-9]+)$"));
        const QRegularExpressionMatch match =
            target.match(QString::fromLatin1(m_server->requests().first().target));
        QVERIFY2(match.hasMatch(), m_server->requests().first().target.constData());
        const qint64 utc = match.captured(1).toLongLong() - kKolkataOffsetSeconds;
        QVERIFY2(utc >= before && utc <= after,
                 qPrintable(QStringLiteral("stamp %1 is not UTC+05:30 between %2 and %3; is "
                                           "TZ=Asia/Kolkata set (CTest sets it)?")
                                .arg(match.captured(1))
                                .arg(before)
                                .arg(after)));
    }

    void links_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QUrl>("url");

        QTest::newRow("logo") << "Image_Logo" << QUrl(kSite);
        QTest::newRow("help") << "Text_Help" << QUrl(kSite + "/help.html");
        QTest::newRow("contact") << "Text_Contact" << QUrl(kSite + "/contact.html");
        QTest::newRow("banner") << "Image_BannerRight" << QUrl(kPartner + "/z/134/acct7/");
    }

    void links() {
        QFETCH(QString, name);
        QFETCH(QUrl, url);

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        auto* target = element<QWidget>(*m_form, name);
        QCOMPARE(target->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(target, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened, QList<QUrl>{url});
    }

    void windowAndElements() {
        startBoard();
        const TMainForm& form = *m_form;
        QCOMPARE(form.size(), QSize(layout::kWindowWidth, layout::kWindowHeight));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(QCoreApplication::applicationName(), QLatin1String(kCaption));
        for (int size : {16, 24, 32, 48, 64})
            QVERIFY2(form.windowIcon().availableSizes().contains(QSize(size, size)),
                     qPrintable(QString::number(size)));

        // Places of the elements that are not board rows, and a sample of the rows.
        const QList<QPair<QString, QRect>> places{
            {"Image_Main", {0, 0, 604, 850}},
            {"Image_Logo", {11, 11, 319, 74}},
            {"Text_Help", {473, 36, 41, 25}},
            {"Text_Contact", {526, 36, 59, 25}},
            {"NumberBox_AccountBalance", {175, 97, 161, 22}},
            {"Image_BannerRight", {348, 96, 242, 229}},
            {"Button_Risk1", {178, 135, 26, 20}},
            {"Button_Risk5", {294, 135, 26, 20}},
            {"NumberBox_TradeSize", {175, 171, 161, 22}},
            {"Button_AlertOn", {175, 207, 53, 30}},
            {"Button_AlertOff", {231, 207, 53, 30}},
            {"Image_Pairs_1_OFF", {170, 245, 30, 22}},
            {"Image_Pairs_6_OFF", {320, 245, 20, 22}},
            {"Image_Pairs_6_ON", {320, 245, 20, 22}},
            {"Image_Switch_Stocks", {184, 292, 148, 16}},
            {"Image_Switch_Currencies", {184, 292, 148, 16}},
            {"Text_message", {32, 640, 537, 17}},
            {"Memo_trade_log", {26, 687, 553, 134}},
            {"Text1", {475, 660, 104, 22}},
            {"Panel1", {110, 420, 400, 49}},
            {"Label1", {0, 0, 400, 49}},
            {"Label_Pair1", {27, 401, 150, 37}},
            {"Label_Trend2", {178, 440, 102, 37}},
            {"Image3_Criteria2_false", {319, 480, 35, 37}},
            {"Image4_Criteria5_true", {431, 519, 35, 37}},
            {"Label_Signal6", {467, 599, 111, 37}},
            {"Image_HideCriteriaRow2", {282, 441, 184, 37}},
            {"Image_HideCriteriaRow3", {282, 480, 184, 37}},
        };
        for (const auto& [name, box] : places) {
            const auto* w = element<QWidget>(form, name);
            QVERIFY2(w, qPrintable(name));
            QCOMPARE(w->geometry(), box);
        }
        QCOMPARE(element<QWidget>(form, "Label_Separator1")->pos(), QPoint(516, 38));
        // Every row element by its composed name.
        for (int r = 1; r <= layout::kRows; ++r) {
            for (const char* prefix :
                 {"Label_Pair", "Label_Trend", "Label_Signal", "Image_HideCriteriaRow"})
                QVERIFY(element<QWidget>(form, QLatin1String(prefix) + QString::number(r)));
            for (int k = 1; k <= layout::kCriteria; ++k)
                for (const char* mark : {"true", "false"})
                    QVERIFY(element<QWidget>(
                        form, QStringLiteral("Image%1_Criteria%2_%3").arg(r).arg(k).arg(mark)));
        }
        // Text1 and Panel1 lie over the background, not in it.
        QVERIFY(element<QWidget>(form, "Text1")->parentWidget() == &form);
        QVERIFY(element<QWidget>(form, "Panel1")->parentWidget() == &form);
        QVERIFY(element<QWidget>(form, "Label1")->parentWidget() ==
                element<QWidget>(form, "Panel1"));

        const QList<QPair<QString, int>> fonts{
            {"Label_Pair1", 16},    {"Label_Signal3", 16},
            {"Text_Help", 13},      {"Label_Separator1", 13},
            {"Text_message", 13},   {"Text1", 16},
            {"Label1", 30},         {"Button_Risk2", 15},
            {"Button_AlertOn", 15}, {"NumberBox_AccountBalance", 18}};
        for (const auto& [name, size] : fonts) {
            const QFont f = element<QWidget>(form, name)->font();
            QVERIFY2(f.bold(), qPrintable(name));
            QCOMPARE(f.pixelSize(), size);
        }
        for (const char* hand : {"Image_Pairs_1_OFF", "Image_Pairs_6_OFF", "Image_Switch_Stocks",
                                 "Image_Switch_Currencies"})
            QCOMPARE(element<QWidget>(form, hand)->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(element<QWidget>(form, "Image_Pairs_6_ON")->cursor().shape(), Qt::ArrowCursor);

        // Every picture found its drawing among the program's resources.
        const auto pictures = form.findChildren<Picture*>();
        QCOMPARE(pictures.size(), 1 + 2 * 6 * 5 + 6 + 2 * 6 + 2 + 2);
        for (const Picture* picture : pictures)
            QVERIFY2(picture->hasImage(), qPrintable(picture->objectName()));

        const auto* memo = element<QPlainTextEdit>(form, "Memo_trade_log");
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        for (const auto* label : form.findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        QVERIFY(element<QPushButton>(form, "Button_AlertOn")->isChecked());
        QVERIFY(!element<QPushButton>(form, "Button_AlertOff")->isChecked());
        QVERIFY(element<QPushButton>(form, "Button_Risk1")->isChecked());
    }

    // Every text the window can show fits its element on one line: the row words of both
    // pages, the labels and texts in each state the window goes through (indicator steps, both
    // switching notices, "No signal feed"), the button captions, and the number boxes at the
    // largest balance and trade size.
    void textsFit() {
        QStringList checked;
        const auto fits = [&](const QWidget* w, const QString& text, const QFont& font, int room) {
            const int advance = QFontMetrics(font).horizontalAdvance(text);
            QVERIFY2(advance <= room, qPrintable(QStringLiteral("%1: \"%2\" needs %3 px of %4")
                                                     .arg(w->objectName(), text)
                                                     .arg(advance)
                                                     .arg(room)));
            checked << text;
        };
        // What every element shows now.
        const auto allFit = [&] {
            for (const auto* label : m_form->findChildren<QLabel*>())
                fits(label, label->text(), label->font(), label->contentsRect().width());
            for (const auto* button : m_form->findChildren<QPushButton*>())
                fits(button, button->text(), button->font(), button->width() - 2 * kCaptionMarginX);
            for (const auto* box : m_form->findChildren<NumberBox*>())
                fits(box, box->text(), box->font(), box->textRoom());
        };

        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // The row words, each in every row's label.
        for (int row = 1; row <= layout::kRows; ++row) {
            const auto r = QString::number(row);
            const auto* pair = element<QLabel>(*m_form, "Label_Pair" + r);
            for (int page : {zentravo::feed::kCurrencyPage, zentravo::feed::kStockPage}) {
                const std::string_view name = zentravo::feed::instrumentAt(page, row).displayName;
                fits(pair, QString::fromLatin1(name.data(), qsizetype(name.size())), pair->font(),
                     pair->contentsRect().width());
            }
            const auto* trend = element<QLabel>(*m_form, "Label_Trend" + r);
            for (const char* word : {kTrendUp, kTrendDown, kTrendNone})
                fits(trend, QString::fromLatin1(word), trend->font(),
                     trend->contentsRect().width());
            const auto* signal = element<QLabel>(*m_form, "Label_Signal" + r);
            for (const char* word : {kCall, kPut, kNoTrade})
                fits(signal, QString::fromLatin1(word), signal->font(),
                     signal->contentsRect().width());
        }
        if (QTest::currentTestFailed()) return;
        allFit();
        for (int step = 0; step <= kIndicatorMaxDots + 1; ++step) {
            m_form->Timer2Timer();
            allFit();
        }

        // Both notices, while their switch's update is out.
        m_server->setDefaultReply(slow(message(kUntagged)));
        for (const auto& [click, notice] :
             {std::pair{&TMainForm::Image_Switch_CurrenciesClick, kSwitchingToStocks},
              std::pair{&TMainForm::Image_Switch_StocksClick, kSwitchingToCurrencies}}) {
            const int before = m_form->updatesFinished();
            (m_form.get()->*click)();
            QVERIFY(m_form->isSwitching());
            QCOMPARE(element<QLabel>(*m_form, "Label1")->text(), QLatin1String(notice));
            allFit();
            QVERIFY(waitForUpdates(*m_form, before + 1));
        }

        // The largest balance, and the largest trade size it gives.
        auto* balance = element<NumberBox>(*m_form, "NumberBox_AccountBalance");
        balance->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(balance, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(balance, QStringLiteral("1000000000000000000"));
        QTest::keyClick(balance, Qt::Key_Return);
        QTest::mouseClick(element<QPushButton>(*m_form, "Button_Risk5"), Qt::LeftButton);
        QCOMPARE(element<NumberBox>(*m_form, "NumberBox_TradeSize")->text(),
                 QStringLiteral("199999996861349888"));
        allFit();

        // The dead feed's statement.
        m_server->setDefaultReply(message(kUntagged));
        while (!m_form->isFeedDead())
            update(kUntagged);
        allFit();

        for (const char* text : {kSwitchingToStocks, kSwitchingToCurrencies, kNoSignalFeed,
                                 "GOLDMAN SACHS", "999999984306749440", "Searching ..."})
            QVERIFY2(checked.contains(QLatin1String(text)), text);
    }

    // The two button styles as drawn, a pixel or two of each state: the fill (lawn green or
    // orange red under the sheen's grey lower half), the hover colour it fades to, the dark
    // inner glow of a pressed button, and the outer glow of a focused one.
    void buttonStyles_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("colour"); // the fill, or the glow's colour

        const QColor lawnGreen(0x7C, 0xFC, 0x00);
        const QColor greenYellow(0xAD, 0xFF, 0x2F);
        const QColor orangeRed(0xFF, 0x45, 0x00);
        const QColor red(0xFF, 0x00, 0x00);
        const QColor chartreuse(0x7F, 0xFF, 0x00);
        QTest::newRow("risk1-3-green") << "Button_Risk3"
                                       << "rest" << lawnGreen;
        QTest::newRow("risk4-5-orange-red") << "Button_Risk4"
                                            << "rest" << orangeRed;
        QTest::newRow("on-green") << "Button_AlertOn"
                                  << "rest" << lawnGreen;
        QTest::newRow("off-orange-red") << "Button_AlertOff"
                                        << "rest" << orangeRed;
        QTest::newRow("green-hover") << "Button_Risk2"
                                     << "hover" << greenYellow;
        QTest::newRow("orange-red-hover") << "Button_Risk5"
                                          << "hover" << red;
        QTest::newRow("green-pressed") << "Button_Risk2"
                                       << "pressed" << lawnGreen;
        QTest::newRow("orange-red-pressed") << "Button_AlertOff"
                                            << "pressed" << orangeRed;
        QTest::newRow("green-focus") << "Button_Risk1"
                                     << "focus" << chartreuse;
        QTest::newRow("orange-red-focus") << "Button_AlertOff"
                                          << "focus" << orangeRed;
    }

    void buttonStyles() {
        QFETCH(QString, button);
        QFETCH(QString, state);
        QFETCH(QColor, colour);

        startBoard();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        auto* target = element<QPushButton>(*m_form, button);
        const QRect box = target->geometry().translated(target->parentWidget()->pos());
        // In the lower half of the button, left of its caption and clear of the pressed look's
        // inner glow along the edges: the fill under the sheen.
        const QPoint fillPixel = box.topLeft() + QPoint(7, box.height() / 2 + 2);
        // Just outside the button, on the white panel.
        const QPoint outside = box.topLeft() + QPoint(-2, box.height() / 2);
        const auto pixel = [&](QPoint at) { return m_form->grab().toImage().pixelColor(at); };
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
                   std::abs(a.blue() - b.blue()) <= 3;
        };
        const QColor released = pixel(fillPixel);
        const QColor beside = pixel(outside);
        QCOMPARE(beside, QColor(Qt::white));

        if (state == QLatin1String("rest")) {
            QVERIFY2(near(released, underSheen(colour)), qPrintable(released.name()));
        } else if (state == QLatin1String("hover")) {
            // From just below the button: a move to where the mouse already is goes unnoticed.
            QWindow* window = m_form->windowHandle();
            const QPoint below = box.center() + QPoint(0, box.height());
            QTest::mouseMove(window, below);
            QTest::mouseMove(window, box.center());
            // The fill fades to the hover colour in 0.2 s, and back when the mouse leaves.
            QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(fillPixel), underSheen(colour)),
                                      qPrintable(pixel(fillPixel).name()), kWaitMs);
            QTest::mouseMove(window, below);
            QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(fillPixel), released),
                                      qPrintable(pixel(fillPixel).name()), kWaitMs);
        } else if (state == QLatin1String("pressed")) {
            // The inner glow darkens the inside edge, the fill stays.
            const QPoint edge = box.topLeft() + QPoint(2, box.height() / 2);
            const int before = qGray(pixel(edge).rgb());
            QTest::mouseClick(target, Qt::LeftButton);
            QVERIFY(target->isChecked());
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            const int after = qGray(pixel(edge).rgb());
            QVERIFY2(after < before - 25,
                     qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
            QVERIFY2(near(pixel(fillPixel), underSheen(colour)),
                     qPrintable(pixel(fillPixel).name()));
        } else {
            target->setFocus(Qt::TabFocusReason);
            // The glow tints the white beside the button towards its colour: the channels the
            // colour lacks drop, the full ones stay.
            const QColor glow = pixel(outside);
            for (const auto [channel, full] : {std::pair{glow.red(), colour.red() == 255},
                                               std::pair{glow.green(), colour.green() == 255},
                                               std::pair{glow.blue(), colour.blue() == 255}})
                QVERIFY2(full ? channel >= 250 : channel <= 245, qPrintable(glow.name()));
            target->clearFocus();
            QCOMPARE(pixel(outside), QColor(Qt::white));
        }
    }

    // A dark desktop theme, set before the board starts or while it runs, changes nothing of
    // the window's look: its pictures are pixel for pixel those under a light theme, and so
    // are the button captions, the number boxes and the trade log.
    void darkDesktopTheme() {
        const QPalette light = QApplication::palette();
        const QPalette dark = darkPalette();
        const Reply reply =
            message(kHeader + "EURUSD;1;0;1;0;1;1;trade_log;first|second;0;0;0;0;0");
        // The activity text steps every second: it is left out, as is any caret.
        const QRect ticking = layout::kText1;
        const auto look = [&](TMainForm& form) {
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            QImage image = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QPainter(&image).fillRect(ticking, Qt::black);
            return image;
        };

        startBoard(reply);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QImage lightLook = look(*m_form);

        QApplication::setPalette(dark);
        QCoreApplication::processEvents();
        const QImage switched = look(*m_form);
        m_form.reset();
        startBoard(reply);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const QImage startedDark = look(*m_form);
        QApplication::setPalette(light);

        for (const auto& [what, image] : {std::pair{"switched while running", switched},
                                          std::pair{"started dark", startedDark}}) {
            for (const char* name : {"Button_Risk2", "Button_AlertOff", "NumberBox_AccountBalance",
                                     "NumberBox_TradeSize", "Memo_trade_log"}) {
                const QRect box = element<QWidget>(*m_form, name)->geometry();
                QVERIFY2(largestDifference(image.copy(box), lightLook.copy(box)) == 0,
                         qPrintable(QStringLiteral("%1: %2 looks different").arg(what, name)));
            }
            QVERIFY2(largestDifference(image, lightLook) == 0, what);
        }
        // And the light look is the board's: dark captions and text on white fields.
        const QRect field = layout::kAccountBalance.adjusted(3, 3, -3, -3);
        QCOMPARE(lightLook.pixelColor(field.topLeft()), QColor(Qt::white));
        QVERIFY(darkest(lightLook.copy(layout::riskBox(2))) < 60);
        QVERIFY(darkest(lightLook.copy(layout::kTradeSize.adjusted(3, 3, -3, -3))) < 60);
    }

    // A tick, a cross and an empty cell as the window draws them at their places, rendered for
    // the screen's pixel ratio: at a ratio of 2 (the case run again with QT_SCALE_FACTOR=2) each
    // is the drawing rendered at twice the size, not the small rendering blown up.
    void rendering() {
        startBoard(message(kHeader + "EURUSD;1;0;1;0;1;1"));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const qreal ratio = m_form->devicePixelRatioF();
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        const auto device = [ratio](const QRect& r) {
            return QRect((QPointF(r.topLeft()) * ratio).toPoint(),
                         (QSizeF(r.size()) * ratio).toSize());
        };
        const QImage window = m_form->grab().toImage();
        QCOMPARE(window.size(),
                 device(QRect(0, 0, layout::kWindowWidth, layout::kWindowHeight)).size());

        const QRect tickCell = device(layout::criterionBox(1, 1));
        const QRect crossCell = device(layout::criterionBox(1, 2));
        const QRect emptyCell = device(layout::criterionBox(2, 1));
        const QImage tick = rendered(QStringLiteral(":/zentravo/tick.svg"), tickCell.size());
        const QImage cross = rendered(QStringLiteral(":/zentravo/cross.svg"), crossCell.size());
        const QImage background =
            rendered(QStringLiteral(":/zentravo/background.svg"), window.size());
        QVERIFY(!tick.isNull() && !cross.isNull() && !background.isNull());

        QVERIFY(largestDifference(window.copy(tickCell), tick) <= 2);
        QVERIFY(largestDifference(window.copy(crossCell), cross) <= 2);
        QVERIFY(largestDifference(window.copy(emptyCell), background.copy(emptyCell)) <= 2);

        // And in plain colours: green on the tick's stroke, red at the cross's middle, and the
        // empty cell's middle the same as its corner.
        const QColor onTick = window.pixelColor(tickCell.topLeft() + QPoint(15, 24) * ratio);
        const QColor onCross = window.pixelColor(crossCell.topLeft() + QPoint(17, 18) * ratio);
        QVERIFY2(onTick.green() > onTick.red() + 60 && onTick.green() > onTick.blue() + 60,
                 qPrintable(onTick.name()));
        QVERIFY2(onCross.red() > onCross.green() + 100 && onCross.red() > onCross.blue() + 100,
                 qPrintable(onCross.name()));
        QCOMPARE(window.pixelColor(emptyCell.center()),
                 window.pixelColor(emptyCell.topLeft() + QPoint(3, 3)));
        QCOMPARE(window.pixelColor(emptyCell.center()),
                 window.pixelColor(crossCell.topLeft() + QPoint(3, 3)));
    }

    // Pictures of one drawing at one size share one rendered pixmap; the background, too large
    // to keep rendered, keeps none.
    void picturesShareRenderings() {
        startBoard(message(kHeader + "EURUSD;1;1;1;1;1;1"));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const auto* first = element<Picture>(*m_form, "Image1_Criteria1_true");
        QVERIFY(QTest::qWaitFor([&] { return !first->keptPixmap().isNull(); }, kWaitMs));
        for (int k = 2; k <= layout::kCriteria; ++k) {
            const auto* other =
                element<Picture>(*m_form, QStringLiteral("Image1_Criteria%1_true").arg(k));
            QCOMPARE(other->size(), first->size());
            QCOMPARE(other->keptPixmap().cacheKey(), first->keptPixmap().cacheKey());
        }
        const auto* background = element<Picture>(*m_form, "Image_Main");
        QVERIFY(!background->keepsPixmap());
        QVERIFY(background->keptPixmap().isNull());
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
