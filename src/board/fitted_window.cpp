#include "fitted_window.h"

#include "scaled_window.h"
#include "window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zentravo::board {

FittedWindow::FittedWindow(QWidget& board) : m_board(board) {}

FittedWindow::~FittedWindow() = default;

QWidget* FittedWindow::window() const {
    return m_scaled ? static_cast<QWidget*>(m_scaled.get()) : &m_board;
}

double FittedWindow::scale() const {
    return m_scaled ? m_scaled->scale() : 1.0;
}

void FittedWindow::show() {
    fit(true);
    window()->show();
}

void FittedWindow::watch(QWidget* window) {
    // A native window now, without showing it: its frame, where the platform knows it before
    // the window is shown, and its screen.
    window->winId();
    QWindow* handle = window->windowHandle();
    if (m_watched.contains(handle)) return;
    m_watched.push_back(handle);
    handle->installEventFilter(this);
    connect(handle, &QWindow::screenChanged, this, [this] { fit(false); });
}

void FittedWindow::fit(bool place) {
    QWidget* shown = window();
    watch(shown);
    QScreen* screen = shown->windowHandle()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    if (screen != m_screen) {
        if (m_screen) m_screen->disconnect(this);
        m_screen = screen;
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(false); });
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { fit(false); });
    }
    QRect available = screen->availableGeometry();
    // At a fractional scale the screen's pixels are rounded to whole logical ones, either way:
    // a pixel less keeps the window from ending a screen pixel past the work area.
    const qreal ratio = screen->devicePixelRatio();
    if (ratio != std::floor(ratio)) available.adjust(0, 0, -1, -1);
    const QMargins frame = shown->windowHandle()->frameMargins();
    const WindowFit fitted = fitWindow(m_board.size(), available, frame);

    if (fitted.scale < 1.0 && !m_scaled) {
        // From here on the board is shown through a window that scales it; once scaled it
        // stays in that window, at scale 1 if the screen later holds it whole.
        const bool visible = m_board.isVisible();
        m_board.hide();
        m_scaled = std::make_unique<ScaledWindow>(&m_board);
        m_board.show();
        shown = m_scaled.get();
        watch(shown);
        if (visible) shown->show();
    }
    if (m_scaled) m_scaled->setScale(fitted.scale, fitted.client.size());

    // Placed by its client area: a window manager may place a window's frame or its client
    // area at the position asked for.
    if (place) {
        shown->setGeometry(fitted.client);
        return;
    }
    // Kept where the user put it, as far as the work area allows.
    const QSize size = fitted.client.size();
    const QPoint now = shown->geometry().topLeft();
    const QRect room = available.marginsRemoved(frame);
    shown->setGeometry(
        QRect(QPoint(std::clamp(now.x(), room.left(),
                                std::max(room.left(), room.right() + 1 - size.width())),
                     std::clamp(now.y(), room.top(),
                                std::max(room.top(), room.bottom() + 1 - size.height()))),
              size));
}

bool FittedWindow::eventFilter(QObject* watched, QEvent* event) {
    // The first time the window is exposed, the window system has framed it: fitted and
    // centred again with the frame it really has.
    if (event->type() == QEvent::Expose && !m_placedWithFrame &&
        watched == window()->windowHandle() && window()->windowHandle()->isExposed()) {
        m_placedWithFrame = true;
        // Later, not inside the window system's event: the fit may move the board into another
        // window.
        if (!window()->windowHandle()->frameMargins().isNull())
            QMetaObject::invokeMethod(
                this, [this] { fit(true); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zentravo::board
