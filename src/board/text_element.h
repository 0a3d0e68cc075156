#pragma once
// A text element of the board window: bold, plain text only, centred and wrapped unless told
// otherwise, and clickable (the help and contact links are text elements).

#include <QLabel>

namespace zentravo::board {

class TextElement : public QLabel {
    Q_OBJECT
public:
    TextElement(const QString& text, int pixelSize, QWidget* parent = nullptr);

signals:
    // Left button pressed and released over the text.
    void clicked();
};

} // namespace zentravo::board
