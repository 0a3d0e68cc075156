#pragma once
// A number entry box holding its value in single precision: typed (digits . , - + only), stepped
// with the Up/Down keys or by dragging, and committed on Enter, on leaving the box after an edit
// (a press anywhere else in its window leaves it) or at the end of a drag. The read-only form
// shows a value the program hands it. Out of focus the whole text shows, from its first
// character: a text too long for the box is drawn in a smaller font, never cut at either end.

#include <QFont>
#include <QLineEdit>
#include <QPoint>

#include "rules/number_text.h"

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
    // The font the box shows its text in when the text fits; a longer one gets a smaller size
    // of it. Sized in pixels.
    void setNumberFont(const QFont& font);
    // The width, in pixels, that the box's text has inside its frame and margins.
    int textRoom() const;

signals:
    // The user finished an edit: Enter or leaving the box after editing, or the end of a drag.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showState(const NumberBoxState& state);
    // Steps from what the box shows: typed text that reads as a number first becomes the value.
    void step(double amount);
    void commit();
    // Picks the font size the text fits in and, out of focus, shows the text from its start.
    void fitText();

    QFont m_numberFont;
    float m_value = 0.0f;
    bool m_edited = false;  // changed by the user since the last commit
    bool m_pressed = false; // left button went down on the box
    bool m_dragged = false; // and the mouse has gone the drag distance since
    QPoint m_lastPosition;  // of the press until the drag starts, then of the last step
};

} // namespace zentravo::board
