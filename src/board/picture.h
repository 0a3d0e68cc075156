#pragma once
// A picture element of the board window: draws one SVG from the program's resources scaled to
// its own size (rendered for the screen's pixel ratio, so it stays crisp) and reports clicks.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace zentravo::board {

class Picture : public QWidget {
    Q_OBJECT
public:
    // `resource` is a path like ":/zentravo/tick.svg"; a missing one draws nothing.
    explicit Picture(const QString& resource, QWidget* parent = nullptr);

    bool hasImage() const;

signals:
    // Left button pressed and released over the picture.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* m_renderer = nullptr;
    QPixmap m_cache;
};

} // namespace zentravo::board
