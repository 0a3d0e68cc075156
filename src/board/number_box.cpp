#include "number_box.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include <cmath>

#include <cstdlib>

namespace zentravo::board {

namespace {

// QLineEdit's own space between the contents rectangle and its text, on either side (Qt's
// QLineEditPrivate::horizontalMargin), and the caret it keeps room for after the text.
constexpr int kLineEditMargin = 2;
constexpr int kCaretWidth = 1;
// While the user types, the font gets no smaller than this; a longer text then scrolls.
constexpr int kSmallestEditingPixelSize = 12;

// Rejects any edit, typed or pasted, that would bring in a character outside the box's set.
class NumberCharacterFilter : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override {
        return isNumberBoxInput(input.toStdString()) ? Acceptable : Invalid;
    }
};

// One mouse movement is one step: horizontal when the move is at least as much horizontal as
// vertical (right adds), else vertical (up adds).
double dragStep(QPoint move) {
    if (move.isNull()) return 0.0;
    if (std::abs(move.x()) >= std::abs(move.y()))
        return move.x() > 0 ? kNumberBoxHorizontalStep : -kNumberBoxHorizontalStep;
    return move.y() < 0 ? kNumberBoxVerticalStep : -kNumberBoxVerticalStep;
}

} // namespace

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent), m_numberFont(font()) {
    setAlignment(Qt::AlignCenter);
    setValidator(new NumberCharacterFilter(this));
    connect(this, &QLineEdit::textEdited, this, [this] { m_edited = true; });
    connect(this, &QLineEdit::textChanged, this, &NumberBox::fitText);
    setValue(kNumberBoxMinimum);
}

void NumberBox::setNumberFont(const QFont& font) {
    m_numberFont = font;
    fitText();
}

int NumberBox::textRoom() const {
    // As QLineEdit lays its text out: the style's contents rectangle less the text margins, its
    // own margin on either side, and the caret's pixel.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    return contents.width() - 2 * kLineEditMargin - kCaretWidth;
}

void NumberBox::fitText() {
    // While the user types, the font shrinks only so far and the text then scrolls, as in any
    // field; out of focus the whole text always shows.
    const int smallest = hasFocus() ? kSmallestEditingPixelSize : 1;
    const int room = textRoom();
    QFont fitted = m_numberFont;
    int size = QFontInfo(m_numberFont).pixelSize();
    while (size > smallest && std::ceil(QFontMetricsF(fitted).horizontalAdvance(text())) > room)
        fitted.setPixelSize(--size);
    if (fitted != font()) setFont(fitted);
    // A text shown from its first digit, not scrolled to the caret at its end.
    if (!hasFocus()) setCursorPosition(0);
}

void NumberBox::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    fitText();
}

void NumberBox::setValue(float value) {
    const float clamped = clampNumberBoxValue(value);
    showState({clamped, numberBoxText(clamped)});
}

void NumberBox::handText(const QString& text) {
    showState(acceptHandedText(m_value, text.toStdString()));
}

void NumberBox::showState(const NumberBoxState& state) {
    m_value = state.value;
    setText(QString::fromStdString(state.text));
}

void NumberBox::step(double amount) {
    const float from = commitEditedText(m_value, text().toStdString()).value;
    setValue(clampNumberBoxValue(static_cast<double>(from) + amount));
    m_edited = true;
}

void NumberBox::commit() {
    showState(commitEditedText(m_value, text().toStdString()));
    m_edited = false;
    emit changed();
}

void NumberBox::keyPressEvent(QKeyEvent* event) {
    if (!isReadOnly()) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            step(event->key() == Qt::Key_Up ? kNumberBoxHorizontalStep : -kNumberBoxHorizontalStep);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_edited) commit();
            break;
        default:
            break;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void NumberBox::focusInEvent(QFocusEvent* event) {
    // While the box has the focus it watches the presses of the whole program for one
    // elsewhere in its window (see eventFilter).
    qApp->installEventFilter(this);
    QLineEdit::focusInEvent(event);
    fitText();
}

void NumberBox::focusOutEvent(QFocusEvent* event) {
    qApp->removeEventFilter(this);
    // A context menu taking the focus is not leaving the box.
    if (m_edited && event->reason() != Qt::PopupFocusReason) commit();
    QLineEdit::focusOutEvent(event);
    fitText();
}

// Pictures and captions take no focus, so a click on them would leave the caret, and an edit
// nobody committed, in the box. To the user a press anywhere else in the window is leaving the
// box: it gives up the focus, which commits the edit before the press does anything else.
bool NumberBox::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && hasFocus()) {
        const auto* pressed = qobject_cast<const QWidget*>(watched);
        if (pressed && pressed != this && pressed->window() == window() && !isAncestorOf(pressed))
            clearFocus();
    }
    return QLineEdit::eventFilter(watched, event);
}

void NumberBox::mousePressEvent(QMouseEvent* event) {
    if (!isReadOnly() && event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_dragged = false;
        m_lastPosition = event->position().toPoint();
    }
    QLineEdit::mousePressEvent(event);
}

void NumberBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    // Dragging changes the value instead of selecting text. A hand holding the button still
    // moves a pixel or two: the drag starts only once the mouse has gone the platform's drag
    // distance from the press, and that movement is its first step.
    event->accept();
    const QPoint position = event->position().toPoint();
    const QPoint move = position - m_lastPosition;
    if (!m_dragged && move.manhattanLength() < QApplication::startDragDistance()) return;
    m_lastPosition = position;
    const double amount = dragStep(move);
    if (amount != 0.0) {
        step(amount);
        m_dragged = true;
    }
}

void NumberBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool endsDrag = m_pressed && m_dragged && event->button() == Qt::LeftButton;
    if (event->button() == Qt::LeftButton) m_pressed = m_dragged = false;
    QLineEdit::mouseReleaseEvent(event);
    if (endsDrag) commit();
}

} // namespace zentravo::board
