#pragma once
// Where the board window goes on a screen and at what scale: at its design size, centred in the
// screen's work area, where the work area holds it with its frame; else scaled down as one
// picture to the largest size that fits, centred likewise.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace zentravo::board {

// Below this the board is no longer legible; a work area smaller than that cuts it instead.
inline constexpr double kMinWindowScale = 0.25;

struct WindowFit {
    // 1 where the design fits, else the factor the whole board is drawn at.
    double scale = 1.0;
    // The client area (the board without the frame) in the screen's coordinates.
    QRect client;
};

// `available` is the screen's work area (without the taskbar), `frame` the margins the window
// frame adds around the client area (zero where the window system does not tell them).
WindowFit fitWindow(QSize design, const QRect& available, const QMargins& frame);

} // namespace zentravo::board
