/*
 * Paints a checkable push button by hand and drives its pressed look from the mouse instead of
 * from Qt's click toggle. A left press flips the checked state at once; the release either leaves
 * that state to the click's handlers or puts back the one saved at the press. Hovering fades the
 * fill colour, each step asking for a repaint, and focus switches a glow effect on and off. The
 * paint handler layers fill, sheen, pressed shadow, frame and caption without calling the base
 * class's painting.
 */
#include "button_style.h"

#include "window_layout.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <utility>

namespace zentravo::board {

namespace {

constexpr QColor kLawnGreen{0x7C, 0xFC, 0x00};
constexpr QColor kGreenYellow{0xAD, 0xFF, 0x2F};
constexpr QColor kOrangeRed{0xFF, 0x45, 0x00};
constexpr QColor kRed{0xFF, 0x00, 0x00};
constexpr QColor kChartreuse{0x7F, 0xFF, 0x00};

constexpr qreal kCornerRadius = 3;
constexpr qreal kFrameRadius = 2;
constexpr QColor kSheenOutline{0x4F, 0x4F, 0x4F, 0xC8};
constexpr QColor kSheenMiddle{0xEA, 0xEA, 0xEA, 0x24};
constexpr QColor kSheenLower{0x86, 0x86, 0x86, 0x4E};
constexpr qreal kSheenUpperEnd = 0.499;
constexpr qreal kSheenLowerStart = 0.5;
constexpr QColor kFrameOutline{0xFC, 0xFC, 0xFC, 0x96};
constexpr int kHoverFadeMs = 200;

// Inner glow while pressed: black, full opacity, a soft band along the inside edge.
constexpr int kInnerGlowWidth = 6;
constexpr int kInnerGlowAlpha = 150;

// Outer glow while focused.
constexpr qreal kFocusGlowBlur = 6;
constexpr int kFocusGlowAlpha = 230; // opacity 0.9

constexpr int kCaptionMarginX = 5;
constexpr int kCaptionMarginY = 3;

} // namespace

ButtonColours coloursOf(ButtonStyle style) {
    if (style == ButtonStyle::Button1Style1) return {kLawnGreen, kGreenYellow, kChartreuse};
    return {kOrangeRed, kRed, kOrangeRed};
}

// m_fill starts from m_colours, so m_colours must stay declared before it in the class.
StyledButton::StyledButton(const QString& caption, ButtonStyle style, QWidget* parent)
    : QPushButton(caption, parent), m_style(style), m_colours(coloursOf(style)),
      m_fill(m_colours.base), m_fade(new QVariantAnimation(this)),
      m_glow(new QGraphicsDropShadowEffect(this)) {
    // The checked state holds the pressed look; the empty nextCheckState keeps a click from
    // flipping it a second time.
    setCheckable(true);
    setFont(layout::boldFont(layout::kButtonFontSize));
    // Lets mouseReleaseEvent tell, once the base class returns, whether the release became a
    // click.
    connect(this, &QAbstractButton::clicked, this, [this] { m_clicked = true; });

    m_fade->setDuration(kHoverFadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_fill = v.value<QColor>();
        update();
    });

    QColor glow = m_colours.focusGlow;
    glow.setAlpha(kFocusGlowAlpha);
    m_glow->setColor(glow);
    m_glow->setOffset(0, 0);
    m_glow->setBlurRadius(kFocusGlowBlur);
    m_glow->setEnabled(false);
    setGraphicsEffect(m_glow);
}

void StyledButton::fadeTo(const QColor& target) {
    m_fade->stop();
    // Fading from the current fill, not from a fixed end colour, lets a pointer that leaves
    // halfway turn the fade back without a jump.
    m_fade->setStartValue(m_fill);
    m_fade->setEndValue(target);
    m_fade->start();
}

void StyledButton::enterEvent(QEnterEvent* event) {
    fadeTo(m_colours.hover);
    QPushButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
    fadeTo(m_colours.base);
    QPushButton::leaveEvent(event);
}

void StyledButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && hitButton(event->position().toPoint())) {
        // Only the first press saves the state. If an unchecked button gets two presses before a
        // release, the second flips it back but the saved value stays false.
        if (!m_checkedBeforePress) m_checkedBeforePress = isChecked();
        setChecked(!isChecked());
    }
    QPushButton::mousePressEvent(event);
}

void StyledButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    // The click, if the release makes one, runs its handler inside the base class's release,
    // and the handler sets the group's pressed states.
    m_clicked = false;
    QPushButton::mouseReleaseEvent(event);
    // The exchange also empties the saved state for the next press. Dragging off the button before
    // releasing makes no click, so an unchecked button that looked pressed becomes unchecked
    // again.
    const std::optional<bool> before = std::exchange(m_checkedBeforePress, std::nullopt);
    if (before && !m_clicked) setChecked(*before);
}

// The pressed look toggles when the mouse goes down, not on the click.
void StyledButton::nextCheckState() {}

void StyledButton::focusInEvent(QFocusEvent* event) {
    m_glow->setEnabled(true);
    QPushButton::focusInEvent(event);
}

void StyledButton::focusOutEvent(QFocusEvent* event) {
    m_glow->setEnabled(false);
    QPushButton::focusOutEvent(event);
}

void StyledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a one-pixel pen on pixel centres, so outlines don't smear over two
    // rows.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);

    QLinearGradient sheen(0, 0, 0, height());
    // The top stop is the opaque base colour, so the hover fill shows through only further down,
    // where the stops are translucent. The stops at 0.499 and 0.5 make a sharp edge at mid-height.
    sheen.setColorAt(0, m_colours.base);
    sheen.setColorAt(kSheenUpperEnd, kSheenMiddle);
    sheen.setColorAt(kSheenLowerStart, kSheenLower);
    sheen.setColorAt(1, kSheenLower);
    p.setPen(QPen(kSheenOutline, 1));
    p.setBrush(sheen);
    p.drawRoundedRect(outer, kCornerRadius, kCornerRadius);

    // A press from the keyboard sets only the down state, so both are tested.
    if (isChecked() || isDown()) {
        QPainterPath inside;
        inside.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        p.save();
        p.setClipPath(inside);
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < kInnerGlowWidth; ++i) {
            // Each outline lies one pixel further in, with alpha falling by the square: 150 at i =
            // 0, 37 at i = 3, 4 at i = 5.
            const qreal fade = 1.0 - qreal(i) / kInnerGlowWidth;
            p.setPen(QPen(QColor(0, 0, 0, int(kInnerGlowAlpha * fade * fade)), 1));
            p.drawRoundedRect(outer.adjusted(i, i, -i, -i), kCornerRadius, kCornerRadius);
        }
        p.restore();
    }

    p.setPen(QPen(kFrameOutline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(1, 1, -1, -1), kFrameRadius, kFrameRadius);

    p.setPen(palette().color(QPalette::ButtonText));
    p.setFont(font());
    // A caption too long for the margins runs past them instead of being cut.
    p.drawText(QRectF(rect()).adjusted(kCaptionMarginX, kCaptionMarginY, -kCaptionMarginX,
                                       -kCaptionMarginY),
               Qt::AlignCenter | Qt::TextDontClip, text());
}

} // namespace zentravo::board
