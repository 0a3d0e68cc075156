#include "text_element.h"

#include "window_layout.h"

#include <QMouseEvent>

namespace zentravo::board {

TextElement::TextElement(const QString& text, int pixelSize, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setFont(layout::boldFont(pixelSize));
}

void TextElement::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    m_pressed = true;
    event->accept();
}

void TextElement::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(event);
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && rect().contains(event->position().toPoint())) emit clicked();
}

} // namespace zentravo::board
