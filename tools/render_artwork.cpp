// Build step: renders each of the board's SVG drawings to PNG files at the pixel ratios the
// board draws for, so that a board built without an SVG library shows the same pictures.
// Usage: zentravo-render-artwork OUTPUT_DIR DRAWING.svg...
// Writes OUTPUT_DIR/<name>@<ratio>x.png for every drawing and ratio; the drawing's own size
// (its width and height) is its size at a ratio of 1.
#include "picture_ratios.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstdio>

namespace {

// PNG's strongest compression: the files go into the program once, and load once per run.
constexpr int kPngQuality = 0;

bool render(const QString& svg, const QDir& out) {
    QSvgRenderer drawing(svg);
    if (!drawing.isValid()) {
        std::fprintf(stderr, "zentravo-render-artwork: %s is no drawing\n", qPrintable(svg));
        return false;
    }
    const QSize size = drawing.defaultSize();
    const std::string name = QFileInfo(svg).completeBaseName().toStdString();
    for (const double ratio : zentravo::board::kPictureRatios) {
        // Rounded as the board rounds a widget's size to device pixels.
        const QSize pixels(static_cast<int>(std::lround(size.width() * ratio)),
                           static_cast<int>(std::lround(size.height() * ratio)));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        painter.end();
        const QString file =
            out.filePath(QString::fromStdString(zentravo::board::renderingName(name, ratio)));
        if (!image.save(file, "PNG", kPngQuality)) {
            std::fprintf(stderr, "zentravo-render-artwork: cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Drawing into images needs no application object and no display.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR DRAWING.svg...\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "zentravo-render-artwork: cannot make %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        if (!render(QString::fromLocal8Bit(argv[i]), out)) return 1;
    return 0;
}
