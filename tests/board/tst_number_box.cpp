/*
 * Drives the number box through simulated keys, mouse moves and focus changes, and checks the held
 * value, the shown text and how many change events come out. Typing and arrow steps stay pending
 * until Enter or loss of focus, while a drag reports once, when the button is released. Each test
 * builds its own Board, which starts at kInitialAccountBalance with the focus in the box and
 * counts events from before that first value is set. The data tables supply the input and the
 * expected result, and the test bodies replay them through Board's helpers.
 */
#include "number_box.h"
#include "rules/trade_size.h"

#include <QApplication>
#include <QClipboard>
#include <QLocale>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using zentravo::board::kInitialAccountBalance;
using zentravo::board::kNumberBoxMaximum;
using zentravo::board::NumberBox;

namespace {

// Declared ahead of its definition because Action names it in its signature.
struct Board;
using Action = std::function<void(Board&)>;

// A window with the number box and a second field that can take the focus away.
struct Board {
    // Declared first because the two fields below take it as parent. It deletes them when it goes,
    // after the spy has already been destroyed.
    QWidget window;
    NumberBox* box = new NumberBox(&window);
    QLineEdit* other = new QLineEdit(&window);
    // Must stay below box, which it is built from. It listens before the constructor body runs, so
    // an event from the first setValue would show up in the counts, and the rows that expect 0
    // depend on there being none.
    QSignalSpy changed{box, &NumberBox::changed};

    Board() {
        window.resize(360, 120);
        box->setGeometry(175, 20, 161, 22);
        other->setGeometry(175, 60, 161, 22);
        box->setValue(kInitialAccountBalance);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window. Failure only warns here; commitEvents checks the
        // focus itself before it acts.
        if (!QTest::qWaitForWindowActive(&window)) qWarning("window did not become active");
        box->setFocus(Qt::OtherFocusReason);
    }

    // Goes through key events, not a setter, so the box's own character filter and edit tracking
    // take part. Empty text types nothing after the delete and so leaves the box empty, which the
    // "empty" row relies on.
    void replaceText(const QString& text) {
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }

    // One mouse movement per step; each goes `move` further from the last place.
    void drag(const QList<QPoint>& moves) {
        // Running position: moves are relative, so {d, 0} then {0, -2} ends at (d, -2) from the
        // centre. An empty list gives a press and release on one spot, a plain click.
        QPoint at = box->rect().center();
        QTest::mousePress(box, Qt::LeftButton, {}, at);
        for (const QPoint& move : moves) {
            at += move;
            QTest::mouseMove(box, at);
        }
        QTest::mouseRelease(box, Qt::LeftButton, {}, at);
    }
};

} // namespace

// Lets the test table store an Action in a column. It has to stand at global scope, so it comes
// after the unnamed namespace closes.
Q_DECLARE_METATYPE(Action)

class TestNumberBox : public QObject {
    Q_OBJECT

private slots:
    void commitEvents_data();
    void commitEvents();
    void noChangeEventPerKeystroke();
    void arrowKeysStepByTheHorizontalStep();
    void dragSteps_data();
    void dragSteps();
    void typedCharacterFilter_data();
    void typedCharacterFilter();
    void committedTextIsClampedOrFallsBack_data();
    void committedTextIsClampedOrFallsBack();
    void readOnlyBoxIgnoresTypingKeysAndDragging();
    void textUsesPointWhateverTheLocale();
};

void TestNumberBox::commitEvents_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("events");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    // The second field takes the focus inside the same window, so the box loses it while the
    // window stays active.
    const auto leave = [](Board& b) { b.other->setFocus(Qt::TabFocusReason); };
    // A move this long from the press starts a drag.
    const int d = QApplication::startDragDistance();
    const auto enter = [](Board& b) { QTest::keyClick(b.box, Qt::Key_Return); };

    QTest::newRow("enter-after-typing") << Action([=](Board& b) {
        b.replaceText("500");
        enter(b);
    }) << 1 << 500.0f << "500";
    QTest::newRow("keypad-enter") << Action([](Board& b) {
        b.replaceText("12.5");
        QTest::keyClick(b.box, Qt::Key_Enter, Qt::KeypadModifier);
    }) << 1 << 12.5f << "12.50";
    QTest::newRow("leaving-after-typing") << Action([=](Board& b) {
        b.replaceText("500");
        leave(b);
    }) << 1 << 500.0f << "500";
    // The text runs ahead of the value: the box shows 500 while it still holds the starting
    // balance, since nothing has committed it.
    QTest::newRow("typing-only") << Action([](Board& b) { b.replaceText("500"); }) << 0
                                 << kInitialAccountBalance << "500";
    QTest::newRow("enter-without-edit") << Action(enter) << 0 << kInitialAccountBalance << "10000";
    QTest::newRow("leaving-without-edit")
        << Action(leave) << 0 << kInitialAccountBalance << "10000";
    // Enter uses up the pending edit, so leaving afterwards has nothing more to report.
    QTest::newRow("enter-then-leave") << Action([=](Board& b) {
        b.replaceText("500");
        enter(b);
        leave(b);
    }) << 1 << 500.0f << "500";
    QTest::newRow("arrow-then-enter") << Action([=](Board& b) {
        QTest::keyClick(b.box, Qt::Key_Up);
        enter(b);
    }) << 1 << 10100.0f << "10100";
    QTest::newRow("arrow-then-leave") << Action([=](Board& b) {
        QTest::keyClick(b.box, Qt::Key_Down);
        leave(b);
    }) << 1 << 9900.0f << "9900";
    QTest::newRow("end-of-drag") << Action([=](Board& b) {
        b.drag({{d, 0}});
    }) << 1 << 10100.0f << "10100";
    // Releasing the button has already reported the step, so the later loss of focus must not add
    // a second event.
    QTest::newRow("drag-then-leave") << Action([=](Board& b) {
        b.drag({{d, 0}});
        leave(b);
    }) << 1 << 10100.0f << "10100";
    QTest::newRow("click-without-drag")
        << Action([](Board& b) { b.drag({}); }) << 0 << kInitialAccountBalance << "10000";
    // A hand's jitter while the button is held is no drag: the click changes nothing.
    QTest::newRow("click-with-jitter") << Action([](Board& b) {
        b.drag({{1, 0}, {1, 1}, {-2, 0}});
    }) << 0 << kInitialAccountBalance << "10000";
    // The drag takes the uncommitted 500 as its base: one upward step adds 1000 and gives 1500.
    // The typing and the drag together make one event, not two.
    QTest::newRow("typing-then-drag") << Action([=](Board& b) {
        b.replaceText("500");
        b.drag({{0, -d}});
    }) << 1 << 1500.0f << "1500";
}

void TestNumberBox::commitEvents() {
    QFETCH(Action, action);
    QFETCH(int, events);
    QFETCH(float, value);
    QFETCH(QString, text);

    Board b;
    // Without the focus at the start, the rows that leave the box would have nothing to lose and
    // their counts would mean nothing.
    QVERIFY(b.box->hasFocus());
    action(b);
    QCOMPARE(b.changed.count(), events);
    QCOMPARE(b.box->value(), value);
    QCOMPARE(b.box->text(), text);
}

void TestNumberBox::noChangeEventPerKeystroke() {
    Board b;
    // Puts the cursor after the starting 10000, so the keys append: 10000123.4, then 10000123.
    // once the last digit is deleted. The dangling point still reads as a number on Enter.
    QTest::keyClick(b.box, Qt::Key_End);
    for (const char key : QByteArray("123.4")) {
        QTest::keyClicks(b.box, QString(QLatin1Char(key)));
        QCOMPARE(b.changed.count(), 0);
    }
    QTest::keyClick(b.box, Qt::Key_Backspace);
    QCOMPARE(b.changed.count(), 0);
    QCOMPARE(b.box->text(), "10000123.");
    QTest::keyClick(b.box, Qt::Key_Return);
    QCOMPARE(b.changed.count(), 1);
    QCOMPARE(b.box->value(), 10000123.0f);
}

void TestNumberBox::arrowKeysStepByTheHorizontalStep() {
    Board b;
    QTest::keyClick(b.box, Qt::Key_Up);
    QCOMPARE(b.box->value(), 10100.0f);
    QCOMPARE(b.box->text(), "10100");
    QTest::keyClick(b.box, Qt::Key_Down);
    QTest::keyClick(b.box, Qt::Key_Down);
    QCOMPARE(b.box->value(), 9900.0f);

    // Typed text is the base of the step.
    b.replaceText("42.5");
    QTest::keyClick(b.box, Qt::Key_Up);
    QCOMPARE(b.box->text(), "142.50");

    b.replaceText("50");
    // 50 less the step of 100 would be -50; the box stops at its minimum of 0.
    QTest::keyClick(b.box, Qt::Key_Down);
    QCOMPARE(b.box->value(), 0.0f);
    QCOMPARE(b.box->text(), "0");

    b.box->setValue(kNumberBoxMaximum);
    QTest::keyClick(b.box, Qt::Key_Up);
    QCOMPARE(b.box->value(), kNumberBoxMaximum);
    // Neither the steps nor the calls to setValue above report anything, because no Enter or loss
    // of focus has followed.
    QCOMPARE(b.changed.count(), 0);
}

void TestNumberBox::dragSteps_data() {
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("events");

    using P = QList<QPoint>;
    // The drag starts when the mouse has gone this far from the press; that move is a step.
    const int d = QApplication::startDragDistance();
    QTest::newRow("right") << P{{d, 0}} << 10100.0f << 1;
    QTest::newRow("left") << P{{-d, 0}} << 9900.0f << 1;
    QTest::newRow("up") << P{{0, -d}} << 11000.0f << 1;
    QTest::newRow("down") << P{{0, d}} << 9000.0f << 1;
    // Equal distances both ways count as horizontal, so this takes 100 off and does not add 1000.
    QTest::newRow("diagonal-counts-horizontal") << P{{-d, -d}} << 9900.0f << 1;
    QTest::newRow("mostly-vertical") << P{{d - 1, -d}} << 11000.0f << 1;
    QTest::newRow("mostly-horizontal") << P{{d, d - 1}} << 10100.0f << 1;
    QTest::newRow("one-step-per-movement-whatever-its-length")
        << P{{d, 0}, {30, 0}, {1, 0}} << 10300.0f << 1;
    // Step by step from 10000: right to 10100, up to 11100, up to 12100, then left to 12000, since
    // 3 across outweighs 1 down.
    QTest::newRow("mixed") << P{{d, 0}, {0, -2}, {0, -2}, {-3, 1}} << 12000.0f << 1;
    // Twelve downward steps of 1000 from 10000: the tenth reaches 0 and the last two leave it
    // there.
    QTest::newRow("down-to-minimum") << P{{0, d}} + P(11, QPoint(0, 1)) << 0.0f << 1;
    // Short of the drag distance nothing moves, however many small moves.
    QTest::newRow("one-pixel") << P{{1, 0}} << 10000.0f << 0;
    QTest::newRow("two-pixels-up") << P{{0, -2}} << 10000.0f << 0;
    QTest::newRow("jitter") << P{{1, 0}, {0, 1}, {-1, 0}, {1, -1}} << 10000.0f << 0;
    QTest::newRow("just-short") << P{{d - 1, 0}} << 10000.0f << 0;
    // Small moves that add up to the distance start the drag, in the direction they went.
    QTest::newRow("creeping-start") << P{{1, 0}, {d - 2, 0}, {1, 0}} << 10100.0f << 1;
}

void TestNumberBox::dragSteps() {
    QFETCH(QList<QPoint>, moves);
    QFETCH(float, value);
    QFETCH(int, events);

    Board b;
    b.drag(moves);
    QCOMPARE(b.box->value(), value);
    QCOMPARE(b.changed.count(), events);
    // A plain line edit selects text when the mouse is dragged over it; here the drag must only
    // change the value.
    QVERIFY(b.box->selectedText().isEmpty());
}

void TestNumberBox::typedCharacterFilter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("digits") << "0123456789"
                            << "0123456789";
    // The filter judges single characters, not whether they form a number. Text like this is dealt
    // with on commit.
    QTest::newRow("separators-and-signs") << ".,-+"
                                          << ".,-+";
    // E is dropped with the other letters, so exponent notation cannot be typed key by key.
    QTest::newRow("letters") << "abcE"
                             << "";
    QTest::newRow("spaces") << "  "
                            << "";
    QTest::newRow("mixed") << "1a2 b3,4x"
                           << "123,4";
    QTest::newRow("other-symbols") << "$%e/_"
                                   << "";
}

void TestNumberBox::typedCharacterFilter() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    Board b;
    b.replaceText(typed);
    QCOMPARE(b.box->text(), shown);
}

void TestNumberBox::committedTextIsClampedOrFallsBack_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted"); // else typed key by key
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("shown");

    // 300 nines still fit in a double but not in a float; 320 nines overflow a double as well. The
    // two lengths cover both sides of that limit.
    const QString nines300(300, QLatin1Char('9'));
    const QString nines320(320, QLatin1Char('9'));
    QTest::newRow("number") << "123456" << false << 123456.0f << "123456";
    QTest::newRow("same-number-own-form") << "10000.00" << false << 10000.0f << "10000";
    // The value keeps the full 12.345f; only the shown text is rounded to two decimals.
    QTest::newRow("fraction-rounds") << "12.345" << false << 12.345f << "12.35";
    QTest::newRow("plus-sign") << "+250.5" << false << 250.5f << "250.50";
    QTest::newRow("negative") << "-500" << false << 0.0f << "0";
    QTest::newRow("above-maximum")
        << "99999999999999999999" << false << kNumberBoxMaximum << "999999984306749440";
    // However long a run of digits, it reads as a number and clamps: more nines never give less.
    QTest::newRow("300-nines-pasted")
        << nines300 << true << kNumberBoxMaximum << "999999984306749440";
    QTest::newRow("320-nines-pasted")
        << nines320 << true << kNumberBoxMaximum << "999999984306749440";
    QTest::newRow("320-nines-typed")
        << nines320 << false << kNumberBoxMaximum << "999999984306749440";
    QTest::newRow("320-nines-with-point")
        << nines320 + ".5" << true << kNumberBoxMaximum << "999999984306749440";
    QTest::newRow("negative-320-nines") << "-" + nines320 << true << 0.0f << "0";
    // Far below the smallest number a double can hold, so it reads as 0 and not as text that
    // failed to parse.
    QTest::newRow("tiny-fraction")
        << "0." + QString(400, QLatin1Char('0')) + "1" << true << 0.0f << "0";
    // Text that does not read as a number gives way to the held value.
    QTest::newRow("comma-separator") << "12,5" << false << kInitialAccountBalance << "10000";
    QTest::newRow("two-points") << "1.2.3" << false << kInitialAccountBalance << "10000";
    QTest::newRow("signs-only") << "-+" << false << kInitialAccountBalance << "10000";
    QTest::newRow("empty") << "" << false << kInitialAccountBalance << "10000";
}

void TestNumberBox::committedTextIsClampedOrFallsBack() {
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(float, value);
    QFETCH(QString, shown);

    Board b;
    if (pasted) {
        QGuiApplication::clipboard()->setText(typed);
        QTest::keyClick(b.box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(b.box, Qt::Key_V, Qt::ControlModifier);
        // The paste must arrive whole: a length limit that cut the text would turn the long rows
        // into different cases.
        QCOMPARE(b.box->text(), typed);
    } else {
        b.replaceText(typed);
    }
    QTest::keyClick(b.box, Qt::Key_Return);
    // Holds for every row, including those that end on the old value: committing edited text
    // reports once even if the number stays the same.
    QCOMPARE(b.changed.count(), 1);
    QCOMPARE(b.box->value(), value);
    QCOMPARE(b.box->text(), shown);
}

// The read-only box shows what the program hands it (the rule is tst_trade_size's table; the
// window's own cases are tst_money's) and nothing the user does.
void TestNumberBox::readOnlyBoxIgnoresTypingKeysAndDragging() {
    Board b;
    b.box->setReadOnly(true);
    b.box->setValue(100.0f);
    // Equals the held 100, so the text stays as handed with its decimals; the box's own form would
    // be "100".
    b.box->handText("100.00");
    b.replaceText("5");
    QTest::keyClick(b.box, Qt::Key_Up);
    QTest::keyClick(b.box, Qt::Key_Return);
    const int d = QApplication::startDragDistance();
    b.drag({{d, 0}, {0, -d}});
    b.other->setFocus(Qt::TabFocusReason);
    QCOMPARE(b.box->text(), "100.00");
    QCOMPARE(b.box->value(), 100.0f);
    QCOMPARE(b.changed.count(), 0);
    // A different value handed shows in the box's own form, still with no change event.
    b.box->handText("1.235E04");
    QCOMPARE(b.box->text(), "12350");
    QCOMPARE(b.changed.count(), 0);
}

void TestNumberBox::textUsesPointWhateverTheLocale() {
    const QLocale previous;
    // German writes the decimal separator as a comma. The default is set before Board is built, so
    // the box is created under it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Board b;
    b.box->setValue(1234.5f);
    QCOMPARE(b.box->text(), "1234.50");
    b.replaceText("12.5");
    QTest::keyClick(b.box, Qt::Key_Return);
    QCOMPARE(b.box->value(), 12.5f);
    QCOMPARE(b.box->text(), "12.50");
    b.replaceText("7,5");
    QTest::keyClick(b.box, Qt::Key_Return);
    // 7,5 would be a valid number in German, but the box does not read it and keeps the 12.5
    // committed before.
    QCOMPARE(b.box->value(), 12.5f);
    b.box->setReadOnly(true);
    b.box->handText("0.13");
    QCOMPARE(b.box->value(), 0.13f);
    QLocale::setDefault(previous);
}

// Supplies main with the QApplication that the widgets, the clipboard and startDragDistance need,
// then runs the private slots.
QTEST_MAIN(TestNumberBox)
#include "tst_number_box.moc"
