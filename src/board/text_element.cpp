/*
 * Builds a bold, plain-text label that centres and wraps its text, and passes on as its own signal
 * the clicks its ClickFilter reports.
 */
#include "text_element.h"

#include "click_filter.h"
#include "window_layout.h"

namespace zentravo::board {

TextElement::TextElement(const QString& text, int pixelSize, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setFont(layout::boldFont(pixelSize));
    connect(new ClickFilter(this), &ClickFilter::clicked, this, &TextElement::clicked);
}

} // namespace zentravo::board
