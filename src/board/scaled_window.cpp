#include "scaled_window.h"

#include <QCloseEvent>
#include <QGraphicsProxyWidget>

namespace zentravo::board {

ScaledWindow::ScaledWindow(QWidget* board) : m_board(board) {
    setWindowFlags(board->windowFlags());
    setWindowTitle(board->windowTitle());
    setWindowIcon(board->windowIcon());
    connect(board, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    connect(board, &QWidget::windowIconChanged, this, &QWidget::setWindowIcon);

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Pictures scaled smoothly, text and drawings anti-aliased, as the board draws them itself.
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                   QPainter::TextAntialiasing);
    setBackgroundBrush(board->palette().window());
    // The board repaints small parts of itself often (the activity text every second): only
    // those parts are drawn again.
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);

    m_proxy = m_scene.addWidget(board);
    // The board's frame is this window's: the scene draws none of its own around the board.
    m_proxy->setWindowFlags(Qt::Widget);
    m_proxy->setPos(0, 0);
    m_scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(board->size())));
    setScene(&m_scene);
    m_scene.setFocusItem(m_proxy);
}

ScaledWindow::~ScaledWindow() {
    // Ends the embedding without deleting the board, which its owner holds.
    m_proxy->setWidget(nullptr);
    m_board->hide();
}

void ScaledWindow::setScale(double scale, QSize client) {
    m_scale = scale;
    setTransform(QTransform::fromScale(scale, scale));
    setFixedSize(client);
}

void ScaledWindow::closeEvent(QCloseEvent* event) {
    if (m_board->close())
        event->accept();
    else
        event->ignore();
}

} // namespace zentravo::board
