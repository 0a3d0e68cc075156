// The picture element for a board built without an SVG library: each drawing comes as PNG
// files rendered at build time for the pixel ratios of picture_ratios.h, and a picture draws
// the rendering made for the ratio it is drawn at (or the next larger one, scaled down).
#include "picture.h"

#include "picture_ratios.h"

#include <QFileInfo>
#include <QPainter>

namespace zentravo::board {

namespace {

// The rendering of `resource` (":/zentravo/tick.svg") made for `ratio`, or the next larger
// one; the largest where the screen's ratio is beyond them all.
QString renderingFor(const QString& resource, qreal ratio) {
    const QFileInfo drawing(resource);
    const std::string name = drawing.completeBaseName().toStdString();
    double chosen = kPictureRatios.back();
    for (const double r : kPictureRatios) {
        if (r >= ratio - 1e-3) {
            chosen = r;
            break;
        }
    }
    return drawing.path() + QLatin1Char('/') + QString::fromStdString(renderingName(name, chosen));
}

} // namespace

QPixmap Picture::renderDrawing(const QString& resource, QSize size, qreal ratio) {
    QPixmap pixmap;
    if (size.isEmpty() || !pixmap.load(renderingFor(resource, ratio))) return {};
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    if (pixmap.size() != pixels)
        pixmap = pixmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

bool Picture::keepsPixmap() const {
    // A rendering has nothing smaller to fall back on: every picture keeps its pixmap.
    return true;
}

bool Picture::hasImage() const {
    return !rendered(devicePixelRatioF()).isNull();
}

void Picture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& pixmap = rendered(drawnPixelRatio(painter));
    if (!pixmap.isNull()) painter.drawPixmap(0, 0, pixmap);
}

} // namespace zentravo::board
