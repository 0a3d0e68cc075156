#pragma once
// Shows the board window whole on its screen (window_fit.h): the board itself where its design
// size fits the work area with the window's frame, else a ScaledWindow that shows it scaled
// down. The frame is known before the window is shown on Windows, and only once it is shown
// on X11: the fit is made again then, and again when the screen's work area, pixel ratio or
// the window's screen changes.

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QScreen;
class QWidget;
class QWindow;

namespace zentravo::board {

class ScaledWindow;

class FittedWindow : public QObject {
    Q_OBJECT
public:
    // `board` is a window not yet shown; it outlives this object.
    explicit FittedWindow(QWidget& board);
    ~FittedWindow() override;

    void show();
    // The window on the screen: the board, or the window that shows it scaled.
    QWidget* window() const;
    // The scale the board is drawn at: 1 at its design size.
    double scale() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Fits the window to its screen's work area; `place` also centres it there, else it keeps
    // its place as far as the work area allows.
    void fit(bool place);
    void watch(QWidget* window);

    QWidget& m_board;
    std::unique_ptr<ScaledWindow> m_scaled;
    QPointer<QScreen> m_screen;
    // The native windows whose showing and screen this object follows.
    QList<QWindow*> m_watched;
    // Whether the window has been fitted since the window system showed it with its frame.
    bool m_placedWithFrame = false;
};

} // namespace zentravo::board
