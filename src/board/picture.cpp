#include "picture.h"

#include "click_filter.h"

#include <QPainter>
#include <QSvgRenderer>

namespace zentravo::board {

Picture::Picture(const QString& resource, QWidget* parent)
    : QWidget(parent), m_renderer(new QSvgRenderer(resource, this)) {
    connect(new ClickFilter(this), &ClickFilter::clicked, this, &Picture::clicked);
}

bool Picture::hasImage() const {
    return m_renderer->isValid();
}

void Picture::paintEvent(QPaintEvent*) {
    if (!m_renderer->isValid()) return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The background is a large drawing: render each picture once per size, not per repaint.
    if (m_cache.size() != pixels || m_cache.devicePixelRatio() != ratio) {
        m_cache = QPixmap(pixels);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        cachePainter.setRenderHint(QPainter::Antialiasing);
        m_renderer->render(&cachePainter, QRectF(QPointF(0, 0), QSizeF(size())));
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_cache);
}

} // namespace zentravo::board
