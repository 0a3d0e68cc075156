#pragma once
// The window's two button styles, Button1Style1 (lawn green) and Button2Style1 (orange red),
// on buttons of the kind that stays pressed: the mouse going down toggles the pressed look,
// and the click handler then sets the pressed state of the button's group itself. A press that
// ends without a click (released off the button) gives the button back the look it had.

#include <QColor>
#include <QPushButton>

#include <optional>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace zentravo::board {

enum class ButtonStyle { Button1Style1, Button2Style1 };

struct ButtonColours {
    QColor base;  // background at rest, also the top of the sheen
    QColor hover; // background while the mouse is over the button
    QColor focusGlow;
};

ButtonColours coloursOf(ButtonStyle style);

class StyledButton : public QPushButton {
    Q_OBJECT
public:
    StyledButton(const QString& caption, ButtonStyle style, QWidget* parent = nullptr);

    ButtonStyle buttonStyle() const { return m_style; }
    // The background colour as drawn now (it fades between base and hover).
    QColor fillColour() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void nextCheckState() override;

private:
    void fadeTo(const QColor& target);

    ButtonStyle m_style;
    ButtonColours m_colours;
    QColor m_fill;
    QVariantAnimation* m_fade;
    QGraphicsDropShadowEffect* m_glow;
    // The pressed state before the mouse went down, while a press that toggled it lasts.
    std::optional<bool> m_checkedBeforePress;
    bool m_clicked = false; // the press being released became a click
};

} // namespace zentravo::board
