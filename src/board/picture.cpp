// What every picture element does whichever way its drawings are drawn: it reports clicks, and
// takes its drawing at its size and ratio from the program's pixmap cache, where what the
// drawing path renders (picture_svg.cpp or picture_png.cpp) is kept.
#include "picture.h"

#include "click_filter.h"

#include <QPixmapCache>

namespace zentravo::board {

Picture::Picture(const QString& resource, QWidget* parent) : QWidget(parent), m_resource(resource) {
    connect(new ClickFilter(this), &ClickFilter::clicked, this, &Picture::clicked);
}

Picture::~Picture() = default;

const QPixmap& Picture::rendered(qreal ratio) const {
    if (!m_pixmap.isNull() && m_pixmap.size() == (QSizeF(size()) * ratio).toSize() &&
        m_pixmap.devicePixelRatio() == ratio)
        return m_pixmap;
    const QString key = QStringLiteral("zentravo-picture:%1@%2x%3*%4")
                            .arg(m_resource)
                            .arg(width())
                            .arg(height())
                            .arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        // A drawing that does not render is asked again next time, not kept as nothing.
        pixmap = renderDrawing(m_resource, size(), ratio);
        if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    }
    m_pixmap = pixmap;
    return m_pixmap;
}

} // namespace zentravo::board
