"""Reading the board window on the virtual display: the element places from the board's own
layout header, the window found and clicked with xdotool, and its pixels read straight from
the X server's framebuffer file (XWD format, which Xvfb keeps up to date as it draws)."""

import math
import re
import struct
import subprocess
import threading
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    w: int
    h: int

    def inset(self, d):
        return Rect(self.x + d, self.y + d, self.w - 2 * d, self.h - 2 * d)

    def centre(self):
        return (self.x + self.w // 2, self.y + self.h // 2)


class Layout:
    """The constants of src/board/window_layout.h, so the test clicks and reads where the
    window puts its elements."""

    def __init__(self, header_path):
        with open(header_path) as f:
            text = f.read()
        self.ints = {m[1]: int(m[2]) for m in
                     re.finditer(r"constexpr int (k\w+) = (\d+);", text)}
        self.arrays = {m[1]: [int(v) for v in m[2].split(",")] for m in
                       re.finditer(r"constexpr std::array<int, \w+> (k\w+)\{([\d,\s]+)\};", text)}
        self.rects = {m[1]: Rect(*(int(v) for v in m[2].split(","))) for m in
                      re.finditer(r"constexpr QRect (k\w+)\{([\d,\s]+)\};", text)}
        self.rows = len(self.kRowY)
        self.criteria = len(self.kCriterionX)

    def __getattr__(self, name):
        for table in ("rects", "ints", "arrays"):
            values = self.__dict__.get(table, {})
            if name in values:
                return values[name]
        raise AttributeError(name)

    def row_box(self, row, x, width):
        return Rect(x, self.kRowY[row - 1], width, self.kRowHeight)

    def pair(self, row):
        return self.row_box(row, self.kPairX, self.kPairWidth)

    def trend(self, row):
        return self.row_box(row, self.kTrendX, self.kTrendWidth)

    def signal(self, row):
        return self.row_box(row, self.kSignalX, self.kSignalWidth)

    def criterion(self, row, k):
        return self.row_box(row, self.kCriterionX[k - 1], self.kCriterionWidth)

    def cover(self, row):
        return Rect(self.kCoverX, self.kCoverY[row - 1], self.kCoverWidth, self.kRowHeight)

    def pairs(self, n):
        return Rect(self.kPairsX[n - 1], self.kPairsY, self.kPairsWidth[n - 1], self.kPairsHeight)

    def risk(self, level):
        return Rect(self.kRiskX[level - 1], self.kRiskY, self.kRiskWidth, self.kRiskHeight)


class Framebuffer:
    """The X screen as the server holds it, read from the memory-mapped XWD file."""

    def __init__(self, path):
        self._path = path
        with open(path, "rb") as f:
            header = struct.unpack(">25I", f.read(100))
        (header_size, _version, _format, depth, self.width, self.height, _xoffset, byte_order,
         _unit, _bit_order, _pad, bits_per_pixel, self.stride, *_rest) = header
        ncolours = header[19]
        if depth != 24 or bits_per_pixel != 32 or byte_order != 0:
            raise RuntimeError(f"unexpected framebuffer layout: depth {depth}, "
                               f"{bits_per_pixel} bits per pixel, byte order {byte_order}")
        self._offset = header_size + 12 * ncolours

    def grab(self):
        with open(self._path, "rb") as f:
            f.seek(self._offset)
            return Frame(f.read(self.stride * self.height), self.stride)


class Frame:
    """One picture of the screen; pixels are blue, green, red, pad."""

    def __init__(self, data, stride):
        self._data = data
        self._stride = stride

    def pixel(self, x, y):
        i = y * self._stride + 4 * x
        b, g, r = self._data[i:i + 3]
        return (r, g, b)

    def pixels(self, rect):
        for y in range(rect.y, rect.y + rect.h):
            row = y * self._stride
            line = self._data[row + 4 * rect.x:row + 4 * (rect.x + rect.w)]
            for i in range(0, len(line), 4):
                yield (line[i + 2], line[i + 1], line[i])

    def crop(self, rect):
        """The colours of a rectangle, for comparing one state of an element with another."""
        return bytes(c for p in self.pixels(rect) for c in p)


class Window:
    """The board's top-level window. Coordinates given to it are inside the client area; with
    no window manager on the display the client area is the whole window. `scale` is the
    screen pixels one pixel of the board's design covers (a board shown scaled, a scaled
    screen); element places given to it are in the design's pixels."""

    def __init__(self, window_id, framebuffer):
        self.id = window_id
        self._framebuffer = framebuffer
        self.origin = self.position()
        self.scale = 1.0

    @staticmethod
    def placed(framebuffer, client):
        """A window known by where its client area (x, y, width, height) lies on the screen
        rather than by an X window of its own (one inside Wine's desktop); it can be read,
        not clicked."""
        window = Window.__new__(Window)
        window.id, window._framebuffer = None, framebuffer
        window.origin, window.scale = tuple(client[:2]), 1.0
        window._size = tuple(client[2:])
        return window

    @staticmethod
    def find(framebuffer, timeout, caption):
        """The visible window whose name begins with `caption`, the board's caption."""
        # --onlyvisible: Qt also maps a 3 x 3 helper window that carries the same name.
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^" + re.escape(caption)], capture_output=True, text=True)
            ids = found.stdout.split()
            if ids:
                return Window(ids[0], framebuffer)
            time.sleep(0.1)
        return None

    def watch_caption(self, desktop):
        """Records every caption the window gets, with the time it got it: a caption that
        lasts a few milliseconds (an update whose connection is refused) is seen too."""
        self._captions = []
        self._captions_lock = threading.Condition()
        process = desktop.spawn(["xprop", "-spy", "-id", self.id, "_NET_WM_NAME"], "xprop.log",
                                stdout=subprocess.PIPE)

        def read():
            for line in process.stdout:
                value = line.decode("utf-8", "replace").partition(" = ")[2].strip()
                with self._captions_lock:
                    self._captions.append((time.monotonic(), value.strip('"')))
                    self._captions_lock.notify_all()

        threading.Thread(target=read, daemon=True).start()

    def wait_caption_after(self, caption, since, timeout):
        """The time the window took `caption` at or after `since`, or None."""
        end = time.monotonic() + timeout
        with self._captions_lock:
            while True:
                for stamp, value in self._captions:
                    if stamp >= since and value == caption:
                        return stamp
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._captions_lock.wait(left)

    def name(self):
        return subprocess.run(["xdotool", "getwindowname", self.id], capture_output=True,
                              text=True).stdout.rstrip("\n")

    def position(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.id],
                             capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["X"]), int(values["Y"]))

    def wait_placed(self, timeout, quiet=0.5):
        """Waits until the window's place and size have not changed for `quiet` seconds (a
        window fitted again once the window manager has framed it moves after it is first
        shown) and takes its place from then. Whether it settled in time."""
        end = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while True:
            now = (self.position(), self.size())
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                self.origin = now[0]
                return True
            if time.monotonic() > end:
                self.origin = now[0]
                return False
            time.sleep(0.05)

    def size(self):
        if self.id is None:
            return self._size
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.id],
                             capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["WIDTH"]), int(values["HEIGHT"]))

    def click(self, x, y):
        """Left click at a point of the window, then the pointer leaves it, so no element keeps
        its hover look. Returns when the click was made."""
        subprocess.run(["xdotool", "mousemove", "--sync", str(self.origin[0] + int(x * self.scale)),
                        str(self.origin[1] + int(y * self.scale)), "click", "1"], check=True)
        clicked = time.monotonic()
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True)
        return clicked

    def click_rect(self, rect):
        return self.click(*rect.centre())

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--window", self.id, *keys], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--window", self.id, text], check=True)

    def frame(self):
        return WindowFrame(self._framebuffer.grab(), self.origin, self.scale)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.id, path], check=True)

    def wait_for(self, condition, timeout, interval=0.05):
        """Polls the window's pixels until `condition(frame)` holds; the last frame and
        whether it held."""
        end = time.monotonic() + timeout
        while True:
            frame = self.frame()
            if condition(frame):
                return frame, True
            if time.monotonic() > end:
                return frame, False
            time.sleep(interval)

    def wait_settled(self, condition, timeout, regions=None, quiet=0.1, interval=0.05):
        """Polls until `condition(frame)` holds and the pixels of `regions` (the whole window
        if none) have not changed for `quiet` seconds, over at least two reads: the window
        has painted what the condition looks at and nothing there is still moving (a first
        paint on its way, a colour animation, a read that caught the server mid-copy). A
        reference taken from the returned frame is of a settled window. Returns the last
        frame and whether it settled in time."""
        if regions is None:
            regions = [Rect(0, 0, *self.size())]
        end = time.monotonic() + timeout
        since, previous = None, None
        while True:
            frame = self.frame()
            now = time.monotonic()
            if not condition(frame):
                since, previous = None, None
            else:
                crops = [frame.crop(r) for r in regions]
                if crops != previous:
                    since, previous = now, crops
                elif now - since >= quiet:
                    return frame, True
            if now > end:
                return frame, False
            time.sleep(interval)

    def holds_until(self, condition, until, interval=0.1):
        """Reads the window until `until()` is true and returns the first frame for which
        `condition` did not hold, or None if it held in every read: a state that must last
        over an interval is checked over all of it, not once."""
        while not until():
            frame = self.frame()
            if not condition(frame):
                return frame
            time.sleep(interval)
        return None


class WindowFrame:
    """A picture of the screen read in the window's own coordinates."""

    def __init__(self, frame, origin, scale=1.0):
        self._frame = frame
        self._origin = origin
        self._scale = scale

    def _shift(self, rect):
        """The screen pixels wholly inside a rectangle of the design."""
        s, (ox, oy) = self._scale, self._origin
        if s == 1.0:
            return Rect(rect.x + ox, rect.y + oy, rect.w, rect.h)
        left, top = math.ceil(rect.x * s), math.ceil(rect.y * s)
        right, bottom = math.floor((rect.x + rect.w) * s), math.floor((rect.y + rect.h) * s)
        return Rect(left + ox, top + oy, max(1, right - left), max(1, bottom - top))

    def pixel(self, x, y):
        return self._frame.pixel(int(x * self._scale) + self._origin[0],
                                 int(y * self._scale) + self._origin[1])

    def pixels(self, rect):
        return self._frame.pixels(self._shift(rect))

    def crop(self, rect):
        return self._frame.crop(self._shift(rect))

    def count(self, rect, predicate):
        """Screen pixels in a rectangle of the design for which `predicate` holds, counted as
        if the window were at its design size."""
        shown = self._shift(rect)
        found = sum(1 for p in self._frame.pixels(shown) if predicate(p))
        return round(found * rect.w * rect.h / (shown.w * shown.h))

    def ink(self, rect, darker_than=90):
        """Pixels of dark text in a rectangle."""
        return self.count(rect, lambda p: luminance(p) < darker_than)

    def ink_width(self, rect, darker_than=90):
        """Width of the columns that hold dark text: a longer text is wider."""
        width = self._shift(rect).w
        columns = [False] * width
        for i, p in enumerate(self.pixels(rect)):
            if luminance(p) < darker_than:
                columns[i % width] = True
        used = [i for i, c in enumerate(columns) if c]
        return used[-1] - used[0] + 1 if used else 0

    def mean_luminance(self, rect):
        values = [luminance(p) for p in self.pixels(rect)]
        return sum(values) / len(values)

    def cells_of(self, layout, rows):
        """What the criteria cells of `rows` show."""
        return [[self.cell(layout.criterion(r, k)) for k in range(1, layout.criteria + 1)]
                for r in rows]

    def cell(self, rect):
        """What a criteria cell shows: "tick", "cross", "empty", or "?"."""
        green = self.count(rect, is_tick_green)
        red = self.count(rect, is_cross_red)
        if green > 30 and red < 5:
            return "tick"
        if red > 30 and green < 5:
            return "cross"
        if green < 5 and red < 5 and self.count(rect, is_row_orange) > rect.w * rect.h // 2:
            return "empty"
        return "?"


def luminance(p):
    r, g, b = p
    return 0.299 * r + 0.587 * g + 0.114 * b


def is_tick_green(p):
    r, g, b = p
    return g > r + 50 and g > b + 30


def is_cross_red(p):
    r, g, b = p
    return r > g + 120 and r > b + 120


def is_row_orange(p):
    r, g, b = p
    return r > 200 and 120 < g < 200 and b < 90


def is_orange_red(p):
    # Orange red, FF4500, as text drawn with anti-aliasing on the dark band shows it.
    r, g, b = p
    return r > 190 and 30 < g < 110 and b < 60 and r > 2 * g
