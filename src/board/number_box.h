#pragma once
// A number entry box holding its value in single precision: typed (digits . , - + only), stepped
// with the Up/Down keys or by dragging, and committed on Enter, on leaving the box after an edit
// or at the end of a drag. The read-only form shows a value the program hands it.

#include <QLineEdit>
#include <QPoint>

#include "number_text.h"

namespace zentravo::board {

class NumberBox : public QLineEdit {
    Q_OBJECT

public:
    explicit NumberBox(QWidget* parent = nullptr);

    float value() const { return m_value; }
    // Clamps to the range and shows the box's own form; raises no change event.
    void setValue(float value);
    // The program's way of giving the box a text (see acceptHandedText); raises no change event.
    void handText(const QString& text);

signals:
    // The user finished an edit: Enter or leaving the box after editing, or the end of a drag.
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showState(const NumberBoxState& state);
    // Steps from what the box shows: typed text that reads as a number first becomes the value.
    void step(double amount);
    void commit();

    float m_value = 0.0f;
    bool m_edited = false;  // changed by the user since the last commit
    bool m_pressed = false; // left button went down on the box
    bool m_dragged = false; // and the mouse has moved since
    QPoint m_lastPosition;
};

} // namespace zentravo::board
