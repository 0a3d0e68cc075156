// The picture element drawn from its SVG drawing with Qt Svg.
#include "picture.h"

#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace zentravo::board {

namespace {

constexpr int kBytesPerPixel = 4;

QSize devicePixels(const QWidget& w) {
    return (QSizeF(w.size()) * w.devicePixelRatioF()).toSize();
}

// The parsed drawing of `resource`: one for the whole program while any picture holds it,
// freed with the last holder.
std::shared_ptr<QSvgRenderer> sharedDrawing(const QString& resource) {
    static QHash<QString, std::weak_ptr<QSvgRenderer>> drawings;
    std::weak_ptr<QSvgRenderer>& slot = drawings[resource];
    if (auto drawing = slot.lock()) return drawing;
    auto drawing = std::make_shared<QSvgRenderer>(resource);
    slot = drawing;
    return drawing;
}

} // namespace

// The parsed drawing lives only while it renders, unless a picture that keeps no pixmap holds
// it.
QPixmap Picture::renderDrawing(const QString& resource, QSize size, qreal ratio) {
    const std::shared_ptr<QSvgRenderer> drawing = sharedDrawing(resource);
    if (!drawing->isValid() || size.isEmpty()) return {};
    // Drawn in device pixels, and given its ratio afterwards: a painter does not scale into a
    // pixmap whose ratio is below 1 (a board shown scaled down).
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

bool Picture::keepsPixmap() const {
    const QSize pixels = devicePixels(*this);
    return qint64(pixels.width()) * pixels.height() * kBytesPerPixel <= kMaxKeptPixmapBytes;
}

bool Picture::hasImage() const {
    if (keepsPixmap()) return !rendered(devicePixelRatioF()).isNull();
    return (m_drawing ? m_drawing : sharedDrawing(m_resource))->isValid();
}

void Picture::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (keepsPixmap()) {
        m_drawing.reset();
        const QPixmap& pixmap = rendered(drawnPixelRatio(painter));
        if (!pixmap.isNull()) painter.drawPixmap(0, 0, pixmap);
        return;
    }
    m_pixmap = QPixmap();
    if (!m_drawing) m_drawing = sharedDrawing(m_resource);
    // Clipped to the part to repaint, the drawing costs about 2 ms: the background is repainted
    // under the activity text every second and under the elements an update changes. Drawn at
    // the device's resolution, it is as crisp as a pixmap rendered for it.
    if (!m_drawing->isValid()) return;
    painter.setClipRegion(event->region());
    painter.setRenderHint(QPainter::Antialiasing);
    m_drawing->render(&painter, QRectF(rect()));
}

} // namespace zentravo::board
