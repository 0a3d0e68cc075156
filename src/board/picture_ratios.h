#pragma once
// The screen pixel ratios the board's pictures are rendered for ahead of time, where they are
// drawn from PNG files instead of their SVG drawings: the scales desktops offer (100 %, 125 %,
// 150 %, 200 %). A screen between two of them gets the next larger rendering, scaled down.

#include <array>
#include <string>

namespace zentravo::board {

inline constexpr std::array<double, 4> kPictureRatios{1.0, 1.25, 1.5, 2.0};

// "tick@1.25x.png" for the drawing "tick" at a ratio of 1.25: the name the build gives each
// rendering, and the picture looks for.
inline std::string renderingName(const std::string& drawing, double ratio) {
    std::string number = std::to_string(ratio);
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
    return drawing + "@" + number + "x.png";
}

} // namespace zentravo::board
