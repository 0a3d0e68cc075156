#include "window_fit.h"

#include <algorithm>
#include <cmath>

namespace zentravo::board {

WindowFit fitWindow(QSize design, const QRect& available, const QMargins& frame) {
    WindowFit fit;
    if (design.isEmpty()) return fit;
    const QSize room = available.size().shrunkBy(frame);
    const double wide = double(room.width()) / design.width();
    const double high = double(room.height()) / design.height();
    QSize client = design;
    if (wide < 1.0 || high < 1.0) {
        fit.scale = std::max(kMinWindowScale, std::min(wide, high));
        // The whole pixels the scaled board covers: no more than the room it was scaled for.
        constexpr double kRounding = 1e-9;
        client = QSize(int(std::ceil(design.width() * fit.scale - kRounding)),
                       int(std::ceil(design.height() * fit.scale - kRounding)));
    }
    const QSize outer = client.grownBy(frame);
    // Centred, but never with its caption above or left of the work area.
    const QPoint corner(available.left() + std::max(0, (available.width() - outer.width()) / 2),
                        available.top() + std::max(0, (available.height() - outer.height()) / 2));
    fit.client = QRect(corner + QPoint(frame.left(), frame.top()), client);
    return fit;
}

} // namespace zentravo::board
