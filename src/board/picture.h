#pragma once
// A picture element of the board window: draws one of the program's drawings scaled to its own
// size (rendered for the pixel ratio it is drawn at: the screen's, times the scale of a window
// that shows the whole board scaled down; so it stays crisp) and reports clicks.
// The board has many pictures of few drawings, most of them hidden at any time: no drawing is
// loaded before a picture of it is first painted, and pictures of one drawing at one size share
// one pixmap, kept in the program's pixmap cache (picture.cpp). picture_svg.cpp renders the SVG
// drawings as they are needed; a picture too large to keep rendered (the background) draws the
// part to repaint from its drawing, parsed once for every picture of that file.
// picture_png.cpp, for a build without an SVG library, draws the PNG renderings the build made
// of each drawing (picture_ratios.h).

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <QPainter>
#include <QTransform>

#include <cmath>
#include <memory>

class QSvgRenderer;

namespace zentravo::board {

// The device pixels one pixel of the board covers where `painter` draws: the screen's pixel
// ratio, times the scale of a window that shows the board scaled.
inline qreal drawnPixelRatio(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return std::hypot(t.m11(), t.m12());
}

// A rendered pixmap larger than this is not kept: the background's would be 2 MB, and its
// parsed drawing is a sixth of that.
inline constexpr qint64 kMaxKeptPixmapBytes = 512 * 1024;

class Picture : public QWidget {
    Q_OBJECT
public:
    // `resource` is a path like ":/zentravo/tick.svg"; a missing one draws nothing.
    explicit Picture(const QString& resource, QWidget* parent = nullptr);
    ~Picture() override;

    // Whether the drawing renders (parses it if it has not been yet).
    bool hasImage() const;
    // Whether the picture keeps a rendered pixmap, else draws from its parsed drawing.
    bool keepsPixmap() const;
    // The pixmap the picture keeps, null before its first paint and for a picture that keeps
    // none.
    QPixmap keptPixmap() const { return m_pixmap; }

signals:
    // Left button pressed and released over the picture.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The drawing at the picture's size for the pixel ratio `ratio`, from the shared cache.
    const QPixmap& rendered(qreal ratio) const;
    // The drawing `resource` rendered at `size` (logical pixels) for the pixel ratio `ratio`,
    // or a null pixmap if it does not render: the drawing path's part of rendered().
    static QPixmap renderDrawing(const QString& resource, QSize size, qreal ratio);

    QString m_resource;
    mutable QPixmap m_pixmap; // shares its data with every picture of the same drawing and size
    // The parsed drawing, shared with the other pictures of its file, held only by a picture
    // that keeps no pixmap.
    mutable std::shared_ptr<QSvgRenderer> m_drawing;
};

} // namespace zentravo::board
