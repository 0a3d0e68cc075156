#pragma once
// The board on a screen too small for its window: a window of its own that shows the whole
// board scaled down as one picture (its text drawn at the scaled size, its pictures from the
// rendering for the scaled pixel ratio) and hands clicks, keys and the caption between the
// board and the desktop. The board keeps its design size and every element its design place.

#include <QGraphicsScene>
#include <QGraphicsView>

class QGraphicsProxyWidget;

namespace zentravo::board {

class ScaledWindow : public QGraphicsView {
    Q_OBJECT
public:
    // Takes in `board`, a window of its own that is not shown, until this window ends; the
    // board's caption, icon and window flags become this window's.
    explicit ScaledWindow(QWidget* board);
    // Hands the board back to its owner, hidden.
    ~ScaledWindow() override;

    // Draws the board at `scale` in a client area of `client` pixels.
    void setScale(double scale, QSize client);
    double scale() const { return m_scale; }

protected:
    // Closing the window closes the board, which may refuse.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_board;
    QGraphicsScene m_scene;
    QGraphicsProxyWidget* m_proxy = nullptr;
    double m_scale = 1.0;
};

} // namespace zentravo::board
