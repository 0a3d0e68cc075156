#!/usr/bin/python3
"""Writes the board window's pictures (the SVG files in this folder).

Every caption is drawn as outlines of DejaVu Sans, so a picture looks the same on every machine
and under every SVG renderer, whatever fonts are installed. The board draws the files with Qt's
SVG renderer (SVG Tiny 1.2), so only rects, circles, paths, groups and linear gradients are used:
no filters, masks, clip paths or style sheets.

The background carries the static captions and the grid of the board; its geometry follows the
places of the window's elements, which are repeated below as constants. The row cells, the tick,
the cross and the row cover share one orange so that they sit in the cells without a seam.

Run from anywhere: /usr/bin/python3 resources/make_artwork.py (needs Debian's python3-fonttools
and fonts-dejavu-core). The output is deterministic.
"""

import math
import os

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# Colours. The window's own labels (pair, trend, signal) are drawn in black on ROW.
PAGE = "#16202B"  # dark page behind the board and the log
GRID = "#0E151C"  # lines between the cells of the board
BAND_TOP, BAND_BOTTOM = "#1E6FD6", "#0C3C82"  # blue band with the logo
ACCENT = "#F5A623"  # brand orange: band underline
MARK_TOP, MARK_BOTTOM = "#FBB444", "#E07A0C"  # logo mark and icon
PANEL = "#FFFFFF"
CAPTION = "#22303E"  # captions on the white panel
DIVIDER = "#E6EAEF"
FIELD, FIELD_EDGE = "#E2E7ED", "#C3CCD6"  # grey fields behind the number boxes
HEADER_TOP, HEADER_BOTTOM = "#34495F", "#22313F"  # header row of the board
HEADER_TEXT, HEADER_SUBTEXT = "#FFFFFF", "#F5C46B"
ROW = "#F5A623"  # the six board rows, the tick, the cross and the row cover
TICK, TICK_EDGE = "#1FA14A", "#0B4F22"
CROSS, CROSS_EDGE = "#E02B20", "#6E0F0A"
LOG_BAND_TOP, LOG_BAND_BOTTOM = "#34495F", "#22313F"  # title bar of the log box
LOG_EDGE = "#5B6D80"
FOOTER_TEXT = "#7D8B99"
TRACK, TRACK_EDGE = "#D6DDE4", "#A9B5C1"  # slider and switch tracks
STOP_TEXT = "#4A5A6B"
KNOB_TOP, KNOB_BOTTOM, KNOB_EDGE = "#3A8BE8", "#0D3F87", "#0A326C"

# Window geometry (pixels in the 604 x 850 client area).
WIDTH, HEIGHT = 604, 850
BAND_HEIGHT = 88
ACCENT_HEIGHT = 2
PANEL_TOP, PANEL_BOTTOM = BAND_HEIGHT + ACCENT_HEIGHT, 336
CAPTION_X = 20
LEFT_ROWS = [  # caption, vertical centre of its control
    ("ACCOUNT BALANCE", 97 + 22 / 2),
    ("RISK SETTING 1-5", 135 + 20 / 2),
    ("TRADE SIZE", 171 + 22 / 2),
    ("AUDIBLE ALERT", 207 + 30 / 2),
    ("TRADE PAIRS 1-6", 245 + 22 / 2),
    ("STOCK / CURRENCIES", 292 + 16 / 2),
]
DIVIDERS_Y = [127, 163, 200, 241, 279]  # between the rows of the left column
DIVIDER_RIGHT = 340
NUMBER_BOXES = [(175, 97, 161, 22), (175, 171, 161, 22)]
FIELD_MARGIN = 4

TABLE_LEFT, TABLE_RIGHT = 27, 578
PAIR_COL = (27, 177)
TREND_COL = (178, 280)
SIGNAL_CELLS_X = [282, 319, 357, 394, 431]
CELL_WIDTH, ROW_HEIGHT = 35, 37
TRADE_COL = (467, 578)
ROWS_Y = [401, 440, 480, 519, 559, 599]
HEADER_TOP_Y, HEADER_BOTTOM_Y = 359, 399
HEADER_SPLIT_Y = 379  # line between "SIGNALS" and the criterion numbers
TABLE_BORDER = 2

LOG_BOX = (26, 687, 553, 134)
LOG_BAND_TOP_Y = 657
LOG_FRAME = 2
LOG_CAPTION_X = 36

# Slider of the row count: segments 30 wide (the last 20), a stop every 30 px at x = 10 of each.
PAIRS_X = [170, 200, 230, 260, 290, 320]
PAIRS_WIDTHS = [30, 30, 30, 30, 30, 20]
PAIRS_HEIGHT = 22
STOP_X = 10
SWITCH_W, SWITCH_H = 148, 16
BANNER_W, BANNER_H = 242, 229
LOGO_W, LOGO_H = 319, 74
ICON_SIZE = 64


class Font:
    """Glyph outlines and advances of one TrueType face, laid out with its kerning pairs."""

    def __init__(self, file_name):
        self.font = TTFont(os.path.join(FONT_DIR, file_name))
        self.units = self.font["head"].unitsPerEm
        self.cmap = self.font.getBestCmap()
        self.glyphs = self.font.getGlyphSet()
        self.metrics = self.font["hmtx"].metrics
        self.kern = {}
        if "kern" in self.font:
            for table in self.font["kern"].kernTables:
                self.kern.update(table.kernTable)
        self.cap_height = self.font["glyf"][self.cmap[ord("H")]].yMax / self.units

    def layout(self, text, size, spacing=0.0):
        """Pen positions (in px) of each glyph, and the total advance."""
        scale = size / self.units
        x, placed, previous = 0.0, [], None
        for ch in text:
            name = self.cmap[ord(ch)]
            if previous is not None:
                x += self.kern.get((previous, name), 0) * scale
            placed.append((name, x))
            x += self.metrics[name][0] * scale + spacing
            previous = name
        return placed, x - (spacing if text else 0)

    def width(self, text, size, spacing=0.0):
        return self.layout(text, size, spacing)[1]


class PathPen(BasePen):
    """Collects an outline as SVG path data, scaled and flipped into picture coordinates."""

    def __init__(self, glyph_set, scale, dx, dy):
        super().__init__(glyph_set)
        self.scale, self.dx, self.dy = scale, dx, dy
        self.parts = []

    def _pt(self, p):
        x = self.dx + p[0] * self.scale
        y = self.dy - p[1] * self.scale
        return f"{fmt(x)} {fmt(y)}"

    def _moveTo(self, p):
        self.parts.append("M" + self._pt(p))

    def _lineTo(self, p):
        self.parts.append("L" + self._pt(p))

    def _qCurveToOne(self, p1, p2):
        self.parts.append("Q" + self._pt(p1) + " " + self._pt(p2))

    def _curveToOne(self, p1, p2, p3):
        self.parts.append("C" + self._pt(p1) + " " + self._pt(p2) + " " + self._pt(p3))

    def _closePath(self):
        self.parts.append("Z")


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


BOLD = Font("DejaVuSans-Bold.ttf")
BOOK = Font("DejaVuSans.ttf")


def text(s, x, y, size, fill, font=BOLD, anchor="start", spacing=0.0, middle=False):
    """A caption as one filled path. y is the baseline, or with middle=True the centre of the
    capitals, so captions centre on a control's middle."""
    placed, width = font.layout(s, size, spacing)
    if anchor == "middle":
        x -= width / 2
    elif anchor == "end":
        x -= width
    if middle:
        y += font.cap_height * size / 2
    scale = size / font.units
    pen = PathPen(font.glyphs, scale, 0, y)
    for name, gx in placed:
        pen.dx = x + gx
        font.glyphs[name].draw(pen)
    return f'<!-- "{s}" -->\n<path fill="{fill}" d="{"".join(pen.parts)}"/>'


def rect(x, y, w, h, fill, rx=0, stroke=None, stroke_width=1, extra=""):
    r = f' rx="{fmt(rx)}" ry="{fmt(rx)}"' if rx else ""
    s = f' stroke="{stroke}" stroke-width="{fmt(stroke_width)}"' if stroke else ""
    return (
        f'<rect x="{fmt(x)}" y="{fmt(y)}" width="{fmt(w)}" height="{fmt(h)}" fill="{fill}"{r}{s}{extra}/>'
    )


def vgradient(gid, stops, x1=0, y1=0, x2=0, y2=1):
    body = "".join(
        f'<stop offset="{fmt(o)}" stop-color="{c}"'
        + (f' stop-opacity="{fmt(a)}"' if a != 1 else "")
        + "/>"
        for o, c, a in ((s + (1,))[:3] for s in stops)
    )
    return (
        f'<linearGradient id="{gid}" x1="{fmt(x1)}" y1="{fmt(y1)}" x2="{fmt(x2)}" y2="{fmt(y2)}">'
        f"{body}</linearGradient>"
    )


def svg(w, h, defs, body, comment):
    defs_xml = f"<defs>{''.join(defs)}</defs>\n" if defs else ""
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<!-- {comment} Written by make_artwork.py; edit that, not this file. -->\n"
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
        f'width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
        f"{defs_xml}" + "\n".join(body) + "\n</svg>\n"
    )


def cell_gaps_x():
    """Left edges and widths of the five criteria cells, relative to the first."""
    return [(x - SIGNAL_CELLS_X[0], CELL_WIDTH) for x in SIGNAL_CELLS_X]


def empty_cells(dx, dy, height):
    """The five criteria cells on a GRID backing, as drawn in each board row."""
    left = SIGNAL_CELLS_X[0]
    span = SIGNAL_CELLS_X[-1] + CELL_WIDTH - left
    out = [rect(dx, dy, span, height, GRID)]
    out += [rect(dx + cx, dy, w, height, ROW) for cx, w in cell_gaps_x()]
    return out


def background():
    defs = [
        vgradient("band", [(0, BAND_TOP), (1, BAND_BOTTOM)]),
        vgradient("header", [(0, HEADER_TOP), (1, HEADER_BOTTOM)]),
        vgradient("logband", [(0, LOG_BAND_TOP), (1, LOG_BAND_BOTTOM)]),
        vgradient("shine", [(0, "#FFFFFF", 0.0), (1, "#FFFFFF", 0.10)], 0, 0, 1, 0),
    ]
    b = [rect(0, 0, WIDTH, HEIGHT, PAGE)]

    # Blue band: the logo sits at its left, the Help and Contact links at its right.
    b.append(rect(0, 0, WIDTH, BAND_HEIGHT, "url(#band)"))
    chart = "M330 78 L372 62 L402 70 L438 44 L470 52 L508 26 L544 34 L604 10 L604 88 L330 88 Z"
    b.append(f'<path d="{chart}" fill="url(#shine)"/>')
    line = "M330 78 L372 62 L402 70 L438 44 L470 52 L508 26 L544 34 L604 10"
    b.append(f'<path d="{line}" fill="none" stroke="#FFFFFF" stroke-opacity="0.18" stroke-width="1.5"/>')
    b.append(rect(0, BAND_HEIGHT, WIDTH, ACCENT_HEIGHT, ACCENT))

    # White panel: money management on the left, partner banner on the right.
    b.append(rect(0, PANEL_TOP, WIDTH, PANEL_BOTTOM - PANEL_TOP, PANEL))
    for y in DIVIDERS_Y:
        b.append(rect(CAPTION_X, y, DIVIDER_RIGHT - CAPTION_X, 1, DIVIDER))
    for x, y, w, h in NUMBER_BOXES:
        m = FIELD_MARGIN
        b.append(rect(x - m + 0.5, y - m + 0.5, w + 2 * m - 1, h + 2 * m - 1, FIELD, 4, FIELD_EDGE))
    for caption, cy in LEFT_ROWS:
        b.append(text(caption, CAPTION_X, cy, 11.5, CAPTION, middle=True))
    # a soft frame where the partner banner is drawn
    b.append(rect(347.5, 95.5, BANNER_W + 1, BANNER_H + 1, "none", 9, "#D5DCE3"))

    # Board: header row and six rows on a dark grid.
    top = HEADER_TOP_Y - TABLE_BORDER
    bottom = ROWS_Y[-1] + ROW_HEIGHT + TABLE_BORDER
    b.append(
        rect(
            TABLE_LEFT - TABLE_BORDER,
            top,
            TABLE_RIGHT - TABLE_LEFT + 2 * TABLE_BORDER,
            bottom - top,
            GRID,
            3,
        )
    )
    hh = HEADER_BOTTOM_Y - HEADER_TOP_Y
    mid = (HEADER_TOP_Y + HEADER_BOTTOM_Y) / 2
    signals_left = SIGNAL_CELLS_X[0]
    signals_right = SIGNAL_CELLS_X[-1] + CELL_WIDTH
    for x0, x1 in (PAIR_COL, TREND_COL, TRADE_COL):
        b.append(rect(x0, HEADER_TOP_Y, x1 - x0, hh, "url(#header)"))
    b.append(rect(signals_left, HEADER_TOP_Y, signals_right - signals_left, HEADER_SPLIT_Y - HEADER_TOP_Y, "url(#header)"))
    for x in SIGNAL_CELLS_X:
        b.append(rect(x, HEADER_SPLIT_Y + 1, CELL_WIDTH, HEADER_BOTTOM_Y - HEADER_SPLIT_Y - 1, HEADER_BOTTOM))
    size = 12
    b.append(text("PAIR", sum(PAIR_COL) / 2, mid, size, HEADER_TEXT, anchor="middle", middle=True))
    b.append(text("CURRENT", sum(TREND_COL) / 2, mid - 7.5, size, HEADER_TEXT, anchor="middle", middle=True))
    b.append(text("TREND", sum(TREND_COL) / 2, mid + 7.5, size, HEADER_TEXT, anchor="middle", middle=True))
    b.append(text("TRADE", sum(TRADE_COL) / 2, mid, size, HEADER_TEXT, anchor="middle", middle=True))
    b.append(
        text(
            "SIGNALS",
            (signals_left + signals_right) / 2,
            (HEADER_TOP_Y + HEADER_SPLIT_Y) / 2,
            size,
            HEADER_TEXT,
            anchor="middle",
            middle=True,
            spacing=1,
        )
    )
    for k, x in enumerate(SIGNAL_CELLS_X, 1):
        cy = (HEADER_SPLIT_Y + 1 + HEADER_BOTTOM_Y) / 2
        b.append(text(str(k), x + CELL_WIDTH / 2, cy, 11, HEADER_SUBTEXT, anchor="middle", middle=True))
    for y in ROWS_Y:
        b.append(rect(TABLE_LEFT, y, TABLE_RIGHT - TABLE_LEFT, ROW_HEIGHT, ROW))
        b += empty_cells(signals_left, y, ROW_HEIGHT)
        # the thin lines between the columns of a row
        for x0, x1 in ((PAIR_COL[1], TREND_COL[0]), (TREND_COL[1], signals_left), (signals_right, TRADE_COL[0])):
            b.append(rect(x0, y, x1 - x0, ROW_HEIGHT, GRID))

    # Log box: a title bar with the caption (the activity text is drawn at its right) over the
    # white frame that holds the window's text box.
    x, y, w, h = LOG_BOX
    f = LOG_FRAME
    b.append(rect(x - f, LOG_BAND_TOP_Y, w + 2 * f, y + h + f - LOG_BAND_TOP_Y, "url(#logband)", 4))
    b.append(rect(x - 0.5, y - 0.5, w + 1, h + 1, "#FFFFFF", 0, LOG_EDGE))
    band_mid = (LOG_BAND_TOP_Y + y) / 2
    b.append(text("TRADING LOG WINDOW", LOG_CAPTION_X, band_mid, 12, HEADER_TEXT, middle=True, spacing=0.5))
    b.append(rect(LOG_CAPTION_X - 10, band_mid - 6, 4, 12, ACCENT, 1))

    b.append(
        text(
            "Signals are for information only and are not financial advice. Trading involves risk.",
            WIDTH / 2,
            (y + h + f + HEIGHT) / 2,
            9,
            FOOTER_TEXT,
            font=BOOK,
            anchor="middle",
            middle=True,
        )
    )
    return svg(WIDTH, HEIGHT, defs, b, "Board window background, 604 x 850.")


def mark(x, y, size, rounded=True, stroke=7.0, zoom=1.0):
    """The product mark: a rising zig-zag chart arrow in white on the brand orange. The icon
    draws it larger and bolder so that it still reads at 16 px."""
    s = size / 64.0
    gid = "mark"
    defs = [vgradient(gid, [(0, MARK_TOP), (1, MARK_BOTTOM)])]
    body = [rect(x, y, size, size, f"url(#{gid})", 13 * s if rounded else 0)]
    pts = [(32 + (px - 32) * zoom, 32 + (py - 32) * zoom) for px, py in [(11, 47), (25, 32), (35, 40), (49, 24)]]
    d = "M" + " L".join(f"{fmt(x + px * s)} {fmt(y + py * s)}" for px, py in pts)
    body.append(
        f'<path d="{d}" fill="none" stroke="#FFFFFF" stroke-width="{fmt(stroke * s)}" '
        'stroke-linecap="round" stroke-linejoin="round"/>'
    )
    # arrowhead on the last segment: tip ahead of its end, base across it
    (ax, ay), (bx, by) = pts[-2], pts[-1]
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length
    k = zoom * stroke / 7.0
    tip = (bx + 7 * k * ux, by + 7 * k * uy)
    base = (bx - 5 * k * ux, by - 5 * k * uy)
    half = 9 * k
    head = [tip, (base[0] - half * uy, base[1] + half * ux), (base[0] + half * uy, base[1] - half * ux)]
    d = "M" + " L".join(f"{fmt(x + px * s)} {fmt(y + py * s)}" for px, py in head) + " Z"
    body.append(f'<path d="{d}" fill="#FFFFFF" stroke="#FFFFFF" stroke-width="{fmt(2 * s)}" stroke-linejoin="round"/>')
    return defs, body


def logo():
    defs, body = mark(4, 5, 64)
    body.append(text("Zentravo", 84, 47, 42, "#FFFFFF", spacing=-0.5))
    body.append(text("LIVE TRADING SIGNALS", 86, 63, 10.5, "#BFD8F7", spacing=2.2))
    return svg(LOGO_W, LOGO_H, defs, body, "Product logo, 319 x 74, transparent.")


def icon():
    defs, body = mark(0, 0, ICON_SIZE, rounded=False, stroke=8.5, zoom=1.12)
    return svg(ICON_SIZE, ICON_SIZE, defs, body, "Program icon (full square, no transparency).")


def cell_picture(symbol, comment):
    """A 35 x 37 criteria mark on the row orange; the glyph keeps clear of the top and bottom
    pixel rows, which a row cover one pixel lower leaves uncovered."""
    body = [rect(0, 0, CELL_WIDTH, ROW_HEIGHT, ROW)] + symbol
    return svg(CELL_WIDTH, ROW_HEIGHT, [], body, comment)


def tick():
    d = "M9 19.5 L15 25.5 L26.5 11.5"
    return cell_picture(
        [
            f'<path d="{d}" fill="none" stroke="{TICK_EDGE}" stroke-width="7.5" stroke-linecap="round" stroke-linejoin="round"/>',
            f'<path d="{d}" fill="none" stroke="{TICK}" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"/>',
        ],
        "Criterion met: green tick on the row orange, 35 x 37.",
    )


def cross():
    d = "M11 12.5 L24 25.5 M24 12.5 L11 25.5"
    return cell_picture(
        [
            f'<path d="{d}" fill="none" stroke="{CROSS_EDGE}" stroke-width="7.5" stroke-linecap="round"/>',
            f'<path d="{d}" fill="none" stroke="{CROSS}" stroke-width="4.5" stroke-linecap="round"/>',
        ],
        "Criterion not met: red cross on the row orange, 35 x 37.",
    )


def row_cover():
    # The bottom pixel row stays transparent: in rows 2, 4, 5 and 6 the cover sits one pixel
    # lower than the row and must not paint over the grid line under it.
    w = SIGNAL_CELLS_X[-1] + CELL_WIDTH - SIGNAL_CELLS_X[0]
    body = empty_cells(0, 0, ROW_HEIGHT - 1)
    return svg(w, ROW_HEIGHT, [], body, "Five empty criteria cells that cover a hidden row, 184 x 37.")


def knob_defs():
    return [vgradient("knob", [(0, KNOB_TOP), (1, KNOB_BOTTOM)])]


def pairs_segment(n, on):
    w = PAIRS_WIDTHS[n - 1]
    cy = PAIRS_HEIGHT / 2
    x0 = STOP_X if n == 1 else 0
    x1 = STOP_X if n == 6 else w
    body = [
        rect(x0, cy - 3, x1 - x0, 6, TRACK),
        rect(x0, cy - 3, x1 - x0, 1, TRACK_EDGE),
        rect(x0, cy + 2, x1 - x0, 1, "#E9EDF1"),
    ]
    defs = []
    if on:
        defs = knob_defs()
        body.append(f'<circle cx="{STOP_X}" cy="{fmt(cy)}" r="9.5" fill="url(#knob)" stroke="{KNOB_EDGE}" stroke-width="1"/>')
        body.append(f'<circle cx="{STOP_X}" cy="{fmt(cy)}" r="8" fill="none" stroke="#FFFFFF" stroke-opacity="0.25" stroke-width="1"/>')
        body.append(text(str(n), STOP_X, cy, 11, "#FFFFFF", anchor="middle", middle=True))
    else:
        body.append(f'<circle cx="{STOP_X}" cy="{fmt(cy)}" r="8.5" fill="#FFFFFF" stroke="{TRACK_EDGE}" stroke-width="1"/>')
        body.append(text(str(n), STOP_X, cy, 10, STOP_TEXT, anchor="middle", middle=True))
    state = "with the knob" if on else "without the knob"
    return svg(w, PAIRS_HEIGHT, defs, body, f"Row-count slider, segment {n} {state}, {w} x {PAIRS_HEIGHT}.")


def switch(knob_at_c):
    cy = SWITCH_H / 2
    body = [
        rect(0.5, 0.5, SWITCH_W - 1, SWITCH_H - 1, TRACK, 7.5, TRACK_EDGE),
        text("S", 12, cy, 10, STOP_TEXT, anchor="middle", middle=True),
        text("C", SWITCH_W - 12, cy, 10, STOP_TEXT, anchor="middle", middle=True),
    ]
    kw = 46
    kx = SWITCH_W - 1 - kw if knob_at_c else 1
    body.append(rect(kx + 0.5, 1.5, kw - 1, SWITCH_H - 3, "url(#knob)", 6.5, KNOB_EDGE))
    body.append(text("C" if knob_at_c else "S", kx + kw / 2, cy, 10.5, "#FFFFFF", anchor="middle", middle=True))
    which = "currencies (knob at C)" if knob_at_c else "stocks (knob at S)"
    return svg(SWITCH_W, SWITCH_H, knob_defs(), body, f"Market switch showing {which}, 148 x 16.")


def banner():
    w, h = BANNER_W, BANNER_H
    defs = [
        vgradient("bg", [(0, "#0F5A6E"), (1, "#0A2F40")]),
        vgradient("gold", [(0, "#F8C55A"), (1, "#E39A1E")]),
    ]
    gold, pale = "#F2B84B", "#CFE4EA"
    b = [rect(0, 0, w, h, "url(#bg)", 8)]
    b.append('<path d="M150 0 L234 0 Q242 0 242 8 L242 120 Z" fill="#FFFFFF" fill-opacity="0.05"/>')
    # broker emblem: a gate of two pillars under an arch
    ex, ey = 16, 16
    b.append(f'<path d="M{ex} {ey + 26} L{ex} {ey + 10} Q{ex} {ey} {ex + 13} {ey} Q{ex + 26} {ey} {ex + 26} {ey + 10} '
             f'L{ex + 26} {ey + 26} L{ex + 20} {ey + 26} L{ex + 20} {ey + 11} Q{ex + 20} {ey + 6} {ex + 13} {ey + 6} '
             f'Q{ex + 6} {ey + 6} {ex + 6} {ey + 11} L{ex + 6} {ey + 26} Z" fill="{gold}"/>')
    b.append(rect(ex - 2, ey + 27, 30, 3, gold, 1))
    b.append(text("NORTHGATE", 50, 32, 17, "#FFFFFF", spacing=0.4))
    b.append(text("B R O K E R S", 51, 45, 9, gold, spacing=0.6))
    b.append(rect(16, 58, w - 32, 1, "#FFFFFF", extra=' fill-opacity="0.18"'))
    # tag
    tag = "RECOMMENDED PARTNER"
    tw = BOLD.width(tag, 8.5, 0.8)
    b.append(rect(16, 68, tw + 14, 15, "none", 7.5, gold, 1))
    b.append(text(tag, 23, 75.5, 8.5, gold, middle=True, spacing=0.8))
    b.append(text("Open your", 16, 108, 19, "#FFFFFF"))
    b.append(text("trading account", 16, 130, 19, "#FFFFFF"))
    b.append(text("Trade the board's signals with", 16, 149, 10.5, pale, font=BOOK))
    b.append(text("our recommended broker.", 16, 163, 10.5, pale, font=BOOK))
    # call to action
    b.append(rect(16, 176, w - 32, 30, "url(#gold)", 5))
    cta = "OPEN ACCOUNT"
    cw = BOLD.width(cta, 13, 0.4)
    left = (w - cw - 14) / 2
    b.append(text(cta, left, 191, 13, "#1A2430", middle=True, spacing=0.4))
    cx = left + cw + 9
    b.append(f'<path d="M{fmt(cx)} 186.5 L{fmt(cx + 4.5)} 191 L{fmt(cx)} 195.5" fill="none" stroke="#1A2430" '
             'stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>')
    b.append(text("Partner offer. Trading involves risk of loss.", w / 2, 219, 8, "#8DB5C2", font=BOOK, anchor="middle"))
    return svg(w, h, defs, b, "Partner broker advertisement, 242 x 229.")


def main():
    files = {
        "background.svg": background(),
        "logo.svg": logo(),
        "banner.svg": banner(),
        "tick.svg": tick(),
        "cross.svg": cross(),
        "row_cover.svg": row_cover(),
        "switch_currencies.svg": switch(True),
        "switch_stocks.svg": switch(False),
        "icon.svg": icon(),
    }
    for n in range(1, 7):
        files[f"pairs_{n}_off.svg"] = pairs_segment(n, False)
        files[f"pairs_{n}_on.svg"] = pairs_segment(n, True)
    for name, content in files.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(content)


if __name__ == "__main__":
    main()
