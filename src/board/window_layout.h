#pragma once
// Where every element of the board window sits, in pixels of the 604 x 850 client area, and
// the fonts and colours the elements use. The background picture's captions and grid are drawn
// to match these places.

#include "feed/instruments.h"
#include "feed/record.h"

#include <array>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QRect>
#include <QWidget>

namespace zentravo::board::layout {

inline constexpr int kWindowWidth = 604;
inline constexpr int kWindowHeight = 850;

// The board table has a row for each instrument of a page and a cell for each criterion of a
// record; the row slider offers 1 to all of the rows.
inline constexpr int kRows = feed::kRowsPerPage;
inline constexpr int kCriteria = feed::kCriteria;
inline constexpr int kPairsSteps = kRows;
inline constexpr int kRiskLevels = 5;

// Board rows: the labels and criteria cells of row r sit at kRowY[r - 1]; the covers of rows
// 2, 4, 5 and 6 lie one pixel lower, as the background's grid does.
inline constexpr std::array<int, kRows> kRowY{401, 440, 480, 519, 559, 599};
inline constexpr std::array<int, kRows> kCoverY{401, 441, 480, 520, 560, 600};
inline constexpr int kRowHeight = 37;

inline constexpr int kPairX = 27;
inline constexpr int kPairWidth = 150;
inline constexpr int kTrendX = 178;
inline constexpr int kTrendWidth = 102;
inline constexpr std::array<int, kCriteria> kCriterionX{282, 319, 357, 394, 431};
inline constexpr int kCriterionWidth = 35;
inline constexpr int kSignalX = 467;
inline constexpr int kSignalWidth = 111;
inline constexpr int kCoverX = 282;
inline constexpr int kCoverWidth = 184;

inline constexpr QRect kLogo{11, 11, 319, 74};
inline constexpr QRect kTextHelp{473, 36, 41, 25};
inline constexpr QRect kSeparator{516, 38, 9, 21};
inline constexpr QRect kTextContact{526, 36, 59, 25};
inline constexpr QRect kAccountBalance{175, 97, 161, 22};
inline constexpr QRect kBanner{348, 96, 242, 229};
inline constexpr std::array<int, kRiskLevels> kRiskX{178, 207, 236, 265, 294};
inline constexpr int kRiskY = 135;
inline constexpr int kRiskWidth = 26;
inline constexpr int kRiskHeight = 20;
inline constexpr QRect kTradeSize{175, 171, 161, 22};
inline constexpr QRect kAlertOn{175, 207, 53, 30};
inline constexpr QRect kAlertOff{231, 207, 53, 30};
inline constexpr std::array<int, kPairsSteps> kPairsX{170, 200, 230, 260, 290, 320};
inline constexpr std::array<int, kPairsSteps> kPairsWidth{30, 30, 30, 30, 30, 20};
inline constexpr int kPairsY = 245;
inline constexpr int kPairsHeight = 22;
inline constexpr QRect kSwitch{184, 292, 148, 16};
inline constexpr QRect kTextMessage{32, 640, 537, 17};
inline constexpr QRect kTradeLog{26, 687, 553, 134};
inline constexpr QRect kText1{475, 660, 104, 22};
inline constexpr QRect kPanel1{110, 420, 400, 49};

constexpr QRect rowBox(int row, int x, int width) {
    return {x, kRowY[static_cast<std::size_t>(row - 1)], width, kRowHeight};
}
constexpr QRect criterionBox(int row, int criterion) {
    return rowBox(row, kCriterionX[static_cast<std::size_t>(criterion - 1)], kCriterionWidth);
}
constexpr QRect coverBox(int row) {
    return {kCoverX, kCoverY[static_cast<std::size_t>(row - 1)], kCoverWidth, kRowHeight};
}
constexpr QRect pairsBox(int n) {
    const auto i = static_cast<std::size_t>(n - 1);
    return {kPairsX[i], kPairsY, kPairsWidth[i], kPairsHeight};
}
constexpr QRect riskBox(int level) {
    return {kRiskX[static_cast<std::size_t>(level - 1)], kRiskY, kRiskWidth, kRiskHeight};
}

// The face of every bold text of the window; the widest texts ("GOLDMAN SACHS", the notice under
// the board) fit their fixed places only in a condensed face. The trade log has its own.
inline constexpr char kFontFamily[] = "DejaVu Sans Condensed";

// The trade log's face and size: the Linux desktop's default text (DejaVu Sans at 9 points
// on a 96 dpi screen), which the log showed as the "default font" there; set, so Windows,
// whose default is smaller, shows the same lines at the same height.
inline constexpr char kLogFontFamily[] = "DejaVu Sans";
inline constexpr int kLogFontSize = 12;

// Font sizes in pixels.
inline constexpr int kBoardFontSize = 16;
inline constexpr int kLinkFontSize = 13;
inline constexpr int kNumberBoxFontSize = 18;
inline constexpr int kButtonFontSize = 15;
inline constexpr int kNoticeFontSize = 30;

// The trade log's font.
inline QFont logFont() {
    QFont f{QString::fromLatin1(kLogFontFamily)};
    f.setPixelSize(kLogFontSize);
    return f;
}

// A bold text of the window in the window's face.
inline QFont boldFont(int pixelSize) {
    QFont f{QString::fromLatin1(kFontFamily)};
    f.setBold(true);
    f.setPixelSize(pixelSize);
    return f;
}

// The window's bold font at the largest pixel size, up to `pixelSize`, in which `text` fits
// `width` pixels on one line.
inline QFont fittingBoldFont(const QString& text, int pixelSize, int width) {
    QFont f = boldFont(pixelSize);
    while (pixelSize > 1 && QFontMetrics(f).horizontalAdvance(text) > width)
        f.setPixelSize(--pixelSize);
    return f;
}

// Sets the colour an element draws its text in.
inline void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// The light grey Qt derives the board's palette from: the look of its fields, scroll bars and
// notice panel.
inline constexpr QColor kBoardButtonColour{0xEF, 0xEF, 0xEF};

// The colours every element of the window draws with, whatever the desktop's theme: black text
// on white fields and light grey panels. Every role is set, so a dark desktop palette, at
// start or changed while the board runs, reaches none of them.
inline QPalette boardPalette() {
    QPalette palette(kBoardButtonColour);
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            palette.setBrush(g, r, palette.brush(g, r));
        }
    return palette;
}

// Standard web colours the window names.
inline constexpr QColor kSnow{0xFF, 0xFA, 0xFA};
inline constexpr QColor kWhiteSmoke{0xF5, 0xF5, 0xF5};
inline constexpr QColor kOrange{0xFF, 0xA5, 0x00};
inline constexpr QColor kTextColour{0x00, 0x00, 0x00};
inline constexpr QColor kOrangeRed{0xFF, 0x45, 0x00};
// The signal column while the feed is dead: grey, so old signals do not read as current ones.
inline constexpr QColor kStaleSignalColour{0x80, 0x80, 0x80};

} // namespace zentravo::board::layout
