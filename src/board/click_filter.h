#pragma once
// Clicks on a board element, the same for pictures and texts: the left button pressed on the
// element and released over it. Installed on the element, it takes the left button's presses
// and releases (a double click's second press counts as a press) and leaves other buttons to
// the element.

#include <QObject>

class QWidget;

namespace zentravo::board {

class ClickFilter : public QObject {
    Q_OBJECT
public:
    // Watches `element`, which owns it.
    explicit ClickFilter(QWidget* element);

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_element;
    bool m_pressed = false;
};

} // namespace zentravo::board
