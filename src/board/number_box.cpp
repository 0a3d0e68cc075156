#include "number_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

#include <cstdlib>

namespace zentravo::board {

namespace {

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

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignCenter);
    setValidator(new NumberCharacterFilter(this));
    connect(this, &QLineEdit::textEdited, this, [this] { m_edited = true; });
    setValue(kNumberBoxMinimum);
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

void NumberBox::focusOutEvent(QFocusEvent* event) {
    // A context menu taking the focus is not leaving the box.
    if (m_edited && event->reason() != Qt::PopupFocusReason) commit();
    QLineEdit::focusOutEvent(event);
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
    // Dragging changes the value instead of selecting text.
    const QPoint position = event->position().toPoint();
    const double amount = dragStep(position - m_lastPosition);
    m_lastPosition = position;
    if (amount != 0.0) {
        step(amount);
        m_dragged = true;
    }
    event->accept();
}

void NumberBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool endsDrag = m_pressed && m_dragged && event->button() == Qt::LeftButton;
    if (event->button() == Qt::LeftButton) m_pressed = m_dragged = false;
    QLineEdit::mouseReleaseEvent(event);
    if (endsDrag) commit();
}

} // namespace zentravo::board
