/*
 * Turns a left press and a release inside the same widget into one clicked signal, consuming both
 * events so that the widget's own handlers do not get them.
 */
#include "click_filter.h"

#include <QMouseEvent>
#include <QWidget>

#include <utility>

namespace zentravo::board {

ClickFilter::ClickFilter(QWidget* element) : QObject(element), m_element(element) {
    element->installEventFilter(this);
}

bool ClickFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched != m_element ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
         type != QEvent::MouseButtonRelease))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    mouse->accept();
    if (type != QEvent::MouseButtonRelease) {
        m_pressed = true;
        return true;
    }
    const bool wasPressed = std::exchange(m_pressed, false);
    // The mouse stays grabbed by the pressed widget, so a release outside it arrives here too and
    // must be tested.
    if (wasPressed && m_element->rect().contains(mouse->position().toPoint())) emit clicked();
    return true;
}

} // namespace zentravo::board
