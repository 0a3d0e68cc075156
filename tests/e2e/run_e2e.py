#!/usr/bin/env python3
"""End-to-end tests of the real `zentravo` program: it runs on a virtual X display with a
real sound server, is clicked with xdotool at the places of its window layout, and is read
back through its caption, its pixels, the sound it plays and the addresses it asks the
desktop to open.

Each scenario runs in a network namespace of its own, so the board keeps its built-in
service address (127.0.0.1:8715 unless the build says otherwise) and reaches the server of
this scenario alone: a scripted one that serves given messages, or the real service.

    run_e2e.py SCENARIO --board zentravo --scramble zentravo-scramble --layout window_layout.h
               --headers HEADER... --feed-url URL --site-url URL --help-url URL
               --contact-url URL --partner-url URL
               --partner-id ID [--service zentravo-service] --artifacts DIR

The board's constants (update period, captions, the signal and trend words, the message's tag,
keys and item values, the link pages) are read from the program's headers given with
--headers, as the element places are read from its layout header.

Scenarios: `board` (scripted: caption, criteria, slider, money management, links, alert and
sound, market switch), `dead_feed` (scripted: the service falls silent, then stops, then comes
back), `stale_rows` (scripted: rows the trade log names stale, then live again), `service`
(the real service's simulated market; saves the window as board.png), `service_stale` (the
real service replaying bars, one pair's ending early), `service_weekend` (the real service on
a Saturday, its clock set by libfaketime: every market closed)."""

import argparse
import calendar
import os
import random
import re
import subprocess
import sys
import time
import urllib.parse
import urllib.request

# The helpers beside this file and in tests/; no bytecode caches in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from build_constants import Constants  # noqa: E402

from desktop import SCREEN, SINK, Desktop, enter_network_namespace  # noqa: E402
from feed_server import FeedServer, Reply, scrambler, wait_listening  # noqa: E402
from screen import (Framebuffer, Layout, Rect, Window, is_orange_red,  # noqa: E402
                    is_row_orange, luminance)
from sound import SoundMonitor  # noqa: E402

# The board's constants, read from its headers at start (use_build_constants).
BUILD = None
# The board's update period (Timer1) and its wait for a silent service, in seconds.
UPDATE_PERIOD = None
WAIT_TIMEOUT = None
# Updates in a row without a message after which the board says the feed is dead.
DEAD_FEED_UPDATES = None
# Slack around the moment a timed update is due (Qt's timers may fire up to 5 % early).
PERIOD_MARGIN = 3
# The alert chime: 2.275 s, of which about 1.97 s is above the monitor's silence.
CHIME_SECONDS = (1.5, 2.6)
# The first reply waits until the test has read the untouched board, at most this long: a
# second less than the board's own wait for a silent service, WAIT_TIMEOUT.
FIRST_REPLY_HOLD_MARGIN = 1.0
FIRST_REPLY_HOLD = None
# Bound for the window to settle after a change: painted, and still for SETTLE_QUIET s.
SETTLE_TIMEOUT = 3
SETTLE_QUIET = 0.1
# The buttons' colour animation lasts 0.2 s: a button has settled when it has been still longer.
ANIMATION_QUIET = 0.3
# A box with the caret in it changes every half second (Qt's caret blinks at 1 s): one that has
# been still for longer has no caret.
CARET_QUIET = 0.8
CARET_TIMEOUT = 4
# A point of the balance box's caption, drawn in the background left of the box on its line.
BALANCE_CAPTION_X = 60
# The service's tests that are not about trading hours run it around the clock, so that they
# pass whatever the day; the weekend's runs it on the shipped calendar file, which amends
# nothing of the exchanges' own hours.
HERE = os.path.dirname(os.path.abspath(__file__))
AROUND_THE_CLOCK = os.path.join(HERE, "..", "service", "program", "around-the-clock.conf")
SHIPPED_CALENDAR = os.path.join(HERE, "..", "..", "deploy", "zentravo-calendar.conf")
# A Saturday between the US and the UK clock changes: every market closed until the currency
# week opens on Sunday at 21:00 UTC.
WEEKEND = "2026-03-14T12:00:00Z"
# The request stamp counts local wall-clock seconds. The machines run in UTC, where a stamp
# computed in UTC would pass as well; the board runs in a zone with a half-hour offset.
TIME_ZONE = "Asia/Kolkata"

CAPTION = None
CAPTION_UPDATING = None
# Instrument keys of the two pages, row 1 first.
CURRENCIES = None
STOCKS = None


def use_build_constants(headers):
    """Takes the board's constants from its headers."""
    global BUILD, UPDATE_PERIOD, WAIT_TIMEOUT, DEAD_FEED_UPDATES, FIRST_REPLY_HOLD
    global CAPTION, CAPTION_UPDATING, CURRENCIES, STOCKS, MESSAGE_A, MESSAGE_B
    BUILD = Constants(headers)
    UPDATE_PERIOD = BUILD.kUpdatePeriodSeconds
    WAIT_TIMEOUT = BUILD.kWaitTimeoutMs / 1000
    DEAD_FEED_UPDATES = BUILD.kDeadFeedUpdates
    FIRST_REPLY_HOLD = WAIT_TIMEOUT - FIRST_REPLY_HOLD_MARGIN
    CAPTION = BUILD.kCaption
    CAPTION_UPDATING = BUILD.kCaptionUpdating
    CURRENCIES = BUILD.keys(BUILD.kCurrencyPage)
    STOCKS = BUILD.keys(BUILD.kStockPage)
    MESSAGE_A = message(RECORDS_A, LOG_A, 1)
    MESSAGE_B = message(RECORDS_B, LOG_A, 2)


class Checks:
    """Every check of a scenario is reported as it is made; a failed one does not end the
    scenario, so one run shows everything that is wrong."""

    def __init__(self):
        self.start = time.monotonic()
        self.failed = []

    def __call__(self, ok, what, detail=""):
        stamp = time.monotonic() - self.start
        line = f"[{stamp:6.1f} s] {'ok  ' if ok else 'FAIL'} {what}"
        if detail:
            line += f" ({detail})"
        print(line, flush=True)
        if not ok:
            self.failed.append(what)
        return ok

    def note(self, text):
        print(f"[{time.monotonic() - self.start:6.1f} s]      {text}", flush=True)


def message(records, log_lines, seq):
    """A message as the service sends it, before scrambling. `records` maps a key to its
    five criteria as a string of "1" (met) and "0" and its c6."""
    items = [BUILD.kVersionTag, str(seq), "-", "scripted", "5m"]
    for key, (marks, c6) in records.items():
        items += [key, *marks, c6]
    items += [BUILD.kTradeLogSymbol, BUILD.kLogLineSeparator.join(log_lines)]
    items += [BUILD.kUnusedItem] * (BUILD.kRecordItems - 2)
    return BUILD.kItemSeparator.join(items)


# First message: every currency row different, three kinds of signal, the three trends.
RECORDS_A = {
    "EURUSD": ("10101", "1"),  # CALL, UP
    "EURCHF": ("01010", "2"),  # PUT, DOWN
    "AUDUSD": ("11000", "2"),  # PUT, N/A
    "USDJPY": ("11111", "0"),  # NO TRADE, UP
    "GBPJPY": ("00000", "3"),  # NO TRADE, N/A
    "GBPUSD": ("00110", "1"),  # CALL, UP (c3 and c4 both met)
    "Apple": ("00001", "2"),
    "Dell": ("11110", "1"),
    "Coca Cola": ("10000", "0"),
    "Goldman Sachs": ("01101", "2"),
    "Amazon": ("11011", "1"),
    "Barclays": ("00100", "0"),
}
# Second message: EURUSD turns from CALL to PUT, GBPJPY's criteria all met.
RECORDS_B = dict(RECORDS_A, EURUSD=("10101", "2"), GBPJPY=("11111", "3"))
LOG_A = ["Since start: 12 signals, 7 won, 5 lost (times UTC)",
         "10:01 EUR/USD CALL 1.08622 open until 10:06"]
# Built from the board's constants (use_build_constants).
MESSAGE_A = None
MESSAGE_B = None


def expected_cells(records, keys):
    return [["tick" if m == BUILD.kMetItem else "cross" for m in records[key][0]]
            for key in keys]


def signal_text(c6):
    return {BUILD.kCallItem: BUILD.kCall, BUILD.kPutItem: BUILD.kPut}.get(c6, BUILD.kNoTrade)


def trend_text(marks):
    return (BUILD.kTrendUp if marks[2] == BUILD.kMetItem
            else BUILD.kTrendDown if marks[3] == BUILD.kMetItem else BUILD.kTrendNone)


class Board:
    """The running program and what the test reads of it."""

    def __init__(self, args, desktop, checks):
        self.args = args
        self.desktop = desktop
        self.check = checks
        self.layout = Layout(args.layout)
        self.framebuffer = Framebuffer(desktop.framebuffer)
        self.process = None
        self.window = None
        # Each row's signal label as it looks reading "NO TRADE", once a scenario has seen it.
        self.no_trade = {}

    def start(self):
        self.started = time.monotonic()
        self.process = self.desktop.spawn([self.args.board], "zentravo.log",
                                          env=self.desktop.env())
        self.window = Window.find(self.framebuffer, timeout=30, caption=CAPTION)
        if not self.check(self.window is not None, f"the board shows a window named {CAPTION}"):
            raise SystemExit(1)
        self.window.watch_caption(self.desktop)
        self.check(self.window.size() == (self.layout.kWindowWidth, self.layout.kWindowHeight),
                   "the window is 604 x 850", f"{self.window.size()}")
        centred = ((SCREEN[0] - self.layout.kWindowWidth) // 2,
                   (SCREEN[1] - self.layout.kWindowHeight) // 2)
        self.check(self.window.origin == centred, f"the window is centred on the screen {SCREEN}",
                   f"at {self.window.origin}, centred is {centred}")

    def alive(self):
        return self.process.poll() is None

    def cells(self, frame, rows=None):
        rows = rows or range(1, self.layout.rows + 1)
        return [[frame.cell(self.layout.criterion(r, k)) for k in range(1, 6)] for r in rows]

    def table(self):
        """The board's six rows, names to signals."""
        layout = self.layout
        left, right = layout.pair(1), layout.signal(layout.rows)
        bottom = layout.kRowY[-1] + layout.kRowHeight
        return Rect(left.x, left.y, right.x + right.w - left.x, bottom - left.y)

    def wait_cells(self, expected, timeout, rows=None, interval=0.05):
        """The frame once the rows show `expected` and the whole table has settled, so the
        labels read from it are those painted with the marks."""
        return self.window.wait_settled(lambda f: self.cells(f, rows) == expected, timeout,
                                        regions=[self.table()], quiet=SETTLE_QUIET,
                                        interval=interval)

    def wait_caption(self, caption, timeout):
        end = time.monotonic() + timeout
        while True:
            name = self.window.name()
            if name == caption or time.monotonic() > end:
                return name
            time.sleep(0.02)

    def notice_up(self, frame):
        """Whether the switch's notice covers the board: its panel hides the orange rows
        and shows text."""
        panel = self.layout.kPanel1.inset(3)
        return (frame.count(panel, is_row_orange) < panel.w * panel.h // 20
                and frame.ink(panel) > 100)

    def text_classes(self, frame, boxes):
        """Groups rows whose label shows the same pixels: same text, same picture."""
        classes = {}
        for row, box in boxes.items():
            classes.setdefault(frame.crop(box.inset(2)), []).append(row)
        return sorted(sorted(rows) for rows in classes.values())


def classes_of(texts):
    groups = {}
    for row, text in enumerate(texts, start=1):
        groups.setdefault(text, []).append(row)
    return sorted(groups.values())


def check_board_rows(board, frame, records, keys, what):
    """Criteria marks, trends and signals against a message. Without reading text, a label is
    known by its pixels: rows with the same text look the same, a row shows "NO TRADE" as it
    did before the first message, and a longer text is wider."""
    check, layout = board.check, board.layout
    cells = board.cells(frame)
    check(cells == expected_cells(records, keys), f"{what}: criteria marks", f"{cells}")
    rows = range(1, layout.rows + 1)
    signal_texts = [signal_text(records[k][1]) for k in keys]
    signals = board.text_classes(frame, {r: layout.signal(r) for r in rows})
    want = classes_of(signal_texts)
    check(signals == want, f"{what}: rows with the same signal text show the same pixels",
          f"{signals}, expected {want}")
    if board.no_trade:
        same = [r for r in rows if frame.crop(layout.signal(r)) == board.no_trade[r]]
        want = [r for r in rows if signal_texts[r - 1] == BUILD.kNoTrade]
        check(same == want, f"{what}: NO TRADE exactly in rows {want}", f"in rows {same}")
    check_widths(check, frame, {signal_texts[r - 1]: layout.signal(r) for r in rows},
                 [BUILD.kNoTrade, BUILD.kCall, BUILD.kPut], what)
    trend_texts = [trend_text(records[k][0]) for k in keys]
    trends = board.text_classes(frame, {r: layout.trend(r) for r in rows})
    want = classes_of(trend_texts)
    check(trends == want, f"{what}: rows with the same trend show the same pixels",
          f"{trends}, expected {want}")
    check_widths(check, frame, {trend_texts[r - 1]: layout.trend(r) for r in rows},
                 [BUILD.kTrendDown, BUILD.kTrendNone, BUILD.kTrendUp], what)


def check_widths(check, frame, boxes, widest_first, what):
    """The texts shown, widest first, are the ones expected: tells CALL from PUT."""
    widths = {text: frame.ink_width(box) for text, box in boxes.items()}
    shown = [text for text in widest_first if text in widths]
    check(all(widths[a] > widths[b] for a, b in zip(shown, shown[1:])),
          f"{what}: {' wider than '.join(shown)}", f"{widths}")


def check_request(check, request, feed_url):
    want = urllib.parse.urlsplit(feed_url)
    check(request.path == want.path, "the request goes to the service's path", request.path)
    query = dict(request.query)
    rand = query.pop("rand", [""])
    check(query == urllib.parse.parse_qs(want.query),
          "the request carries the address's own query", f"{request.query}")
    # The stamp counts seconds of local wall-clock time as if it were UTC. The test and the
    # board share a zone whose offset is not a whole hour, so a stamp of UTC time fails.
    local = calendar.timegm(time.localtime())
    utc = int(time.time())
    check(abs(local - utc) > 3600, f"the test runs in a zone other than UTC ({TIME_ZONE})",
          f"local {local}, UTC {utc}")
    check(len(rand) == 1 and rand[0].lstrip("-").isdigit() and abs(int(rand[0]) - local) < 60,
          "the request ends with &rand=<local time stamp>",
          f"rand={rand}, local {local}, UTC {utc}")
    check(request.headers.get("user-agent") == BUILD.kUserAgent,
          f"the user agent is {BUILD.kUserAgent}",
          request.headers.get("user-agent", "none"))


def check_one_chime(check, sound, start, what):
    sound.wait_heard(start + 4)
    heard = sound.sounds(start - 0.2, start + 4)
    lengths = [round(length, 2) for _, length in heard]
    check(len(heard) == 1 and CHIME_SECONDS[0] <= heard[0][1] <= CHIME_SECONDS[1],
          f"{what}: the alert sounds once, about 2 s long", f"sounds heard: {lengths} s")


def check_silence(check, sound, start, what):
    sound.wait_heard(start + 4)
    heard = sound.sounds(start - 0.2, start + 4)
    check(not heard, f"{what}: nothing sounds",
          f"loudest sample {sound.loudest(start - 0.2, start + 4)}")


def scenario_board(args, desktop, check):
    port, _ = service_address(args)
    server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
    # The message stays as it is until the alert is off: on a loaded machine the scenarios
    # before that can outlast an update period.
    server.script([Reply(MESSAGE_A, held=True, delay=FIRST_REPLY_HOLD)],
                  default=Reply(MESSAGE_A))
    server.start()
    sound = SoundMonitor(desktop, SINK)
    check(sound.started(), "the null sink's monitor records")
    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)

    # The first update: its reply is held back, so the caption and the untouched board show.
    first = server.wait_request(1, 10)
    if not check(first is not None, "the board asks the service at once"):
        return
    check_request(check, first, args.feed_url)
    check(board.wait_caption(CAPTION_UPDATING, 1) == CAPTION_UPDATING,
          "the caption reads 'Zentravo - updating ...' while the request is out")
    # The references for later checks ("NO TRADE", the start-up trade size) come from the
    # window once its first paint is on screen and still: six orange rows of empty cells, a
    # signal in every row and a trade size.
    frame, settled = window.wait_settled(
        lambda f: (board.cells(f) == [["empty"] * 5] * 6
                   and all(f.ink(layout.signal(r)) > 20 for r in rows)
                   and f.ink(layout.kTradeSize.inset(2)) > 20),
        SETTLE_TIMEOUT, regions=[board.table(), layout.kTradeSize.inset(2)],
        quiet=SETTLE_QUIET)
    cells = board.cells(frame)
    check(settled, "before the first message every criteria cell is empty",
          f"{cells}, signal ink {[frame.ink(layout.signal(r)) for r in rows]}, trade size ink "
          f"{frame.ink(layout.kTradeSize.inset(2))}")
    check(window.name() == CAPTION_UPDATING, "the first request is still out")
    check(board.text_classes(frame, {r: layout.signal(r) for r in rows}) == [list(rows)],
          "before the first message every row shows the same signal text (NO TRADE)")
    check(all(frame.ink(layout.trend(r)) == 0 for r in rows),
          "before the first message no row shows a trend")
    board.no_trade = {r: frame.crop(layout.signal(r)) for r in rows}
    pair_crops = {r: frame.crop(layout.pair(r)) for r in rows}
    trade_size_start = frame.crop(layout.kTradeSize.inset(2))

    server.release_held()
    answered = server.wait_answered(1, FIRST_REPLY_HOLD + 5)
    check(answered is not None, "the scripted service answered the first request")
    check(board.wait_caption(CAPTION, 3) == CAPTION, "the caption returns to 'Zentravo'")
    frame, _ = board.wait_cells(expected_cells(RECORDS_A, CURRENCIES), 3)
    check_board_rows(board, frame, RECORDS_A, CURRENCIES, "first message")
    _, ok = window.wait_for(lambda f: f.ink(layout.kTradeLog.inset(4)) > 50, SETTLE_TIMEOUT)
    check(ok, "the trade log shows the message's log")
    window.screenshot(os.path.join(args.artifacts, "board-scripted.png"))
    if answered:
        check_one_chime(check, sound, answered.answered,
                        "first message changes four signals from NO TRADE")

    # Row-count slider: 3 rows, 1 row, back to 6; the hidden rows keep what they showed.
    a_cells = expected_cells(RECORDS_A, CURRENCIES)
    covered = [["empty"] * 5]
    for shown in (3, 1, 2, 5, 4, 6):
        window.click_rect(layout.pairs(shown))
        want = a_cells[:shown] + covered * (6 - shown)
        frame, ok = board.wait_cells(want, 3)
        check(ok, f"slider segment {shown}: rows {shown + 1}-6 covered, the others unchanged"
              if shown < 6 else "slider segment 6: all six rows with their earlier marks",
              f"{board.cells(frame)}")
        hidden = [r for r in rows if r > shown
                  and frame.ink(layout.pair(r)) + frame.ink(layout.trend(r))
                  + frame.ink(layout.signal(r)) == 0]
        check(hidden == list(range(shown + 1, 7)),
              f"slider segment {shown}: name, trend and signal shown only in rows 1-{shown}",
              f"rows without text: {hidden}")

    trade_sizes = scenario_money(board, check, trade_size_start)
    scenario_links(args, board, desktop, check)

    # Alert off: the next update changes a signal in silence.
    off_before = window.frame().mean_luminance(layout.kAlertOff)
    window.click_rect(layout.kAlertOff)
    frame, ok = window.wait_for(
        lambda f: f.mean_luminance(layout.kAlertOff) < off_before - 5, 2)
    check(ok, "Off shows pressed after its click")
    server.set_default(Reply(MESSAGE_B))
    second = server.wait_request(2, UPDATE_PERIOD + 5)
    check(second is not None, "the board asks again one update period later",
          f"{second.arrived - first.arrived:.1f} s after the first" if second else "")
    # The first update that brings the changed message: the second, or the third when the
    # second left before the click.
    changed = server.wait_answered_with(MESSAGE_B, 2 * UPDATE_PERIOD + 5)
    if check(changed is not None, "an update after the click brings the changed message",
             f"request {changed.number}" if changed else ""):
        frame, _ = board.wait_cells(expected_cells(RECORDS_B, CURRENCIES), 3)
        check_board_rows(board, frame, RECORDS_B, CURRENCIES, "second message")
        check_silence(check, sound, changed.answered, "alert Off, a signal changes")
    alert_on = window.click_rect(layout.kAlertOn)
    frame, ok = window.wait_for(
        lambda f: f.mean_luminance(layout.kAlertOff) >= off_before - 2, 2)
    check(ok, "On pressed again releases Off")

    switch_sounded = scenario_switch(board, server, sound, check, pair_crops)
    if switch_sounded:
        heard = sound.sounds(alert_on, switch_sounded - 0.2)
        check(not heard, "switching the alert on again does not play the missed alert",
              f"{len(heard)} sounds before the switch's alert")
    # Last: its clicks take longer than the gap before the second update leaves.
    scenario_leave_balance(board, check, trade_sizes)
    check(board.alive(), "the board is still running")


def scenario_money(board, check, start_crop):
    """Risk buttons and the trade size, told apart by the pixels of the trade size box: the
    same number shows the same pixels, and a longer number is wider."""
    window, layout = board.window, board.layout
    box = layout.kTradeSize.inset(2)
    levels = range(1, 6)

    def shades(frame):
        return [frame.mean_luminance(layout.risk(level)) for level in levels]

    buttons = [layout.risk(level) for level in levels]

    def settled(condition=lambda f: True):
        frame, ok = window.wait_settled(condition, SETTLE_TIMEOUT, regions=[box, *buttons],
                                        quiet=ANIMATION_QUIET)
        check(ok, "the trade size and the risk buttons settle")
        return frame

    def click_risk(level):
        before = window.frame().crop(box)
        window.click_rect(layout.risk(level))
        window.wait_for(lambda f: f.crop(box) != before, 3)
        return settled()

    frame = settled()
    width_100 = frame.ink_width(box)
    check(width_100 > 0, "the trade size box shows a number at start-up")
    released = shades(frame)
    # A pressed button is darker than it is released, by its inner shadow.
    check(released[0] < min(released[1], released[2]) - 5, "risk 1 shows pressed at start-up",
          f"mean brightness of the buttons: {[round(s) for s in released]}")
    crops = {}
    # Level, and the trade size's length against 100: 500, 1000, 1500, 2000.
    for level, longer in ((2, False), (3, True), (4, True), (5, True)):
        frame = click_risk(level)
        crops[level] = frame.crop(box)
        width = frame.ink_width(box)
        check(crops[level] != start_crop and (width > width_100 + 4 if longer
                                              else abs(width - width_100) <= 4),
              f"risk {level}: the trade size changes to a number "
              f"{'longer than' if longer else 'as long as'} 100",
              f"ink width {width} against {width_100}")
        if level == 2:
            released[0] = shades(frame)[0]
        now = shades(frame)
        others = [abs(now[i] - released[i]) <= 3 for i in range(5) if i != level - 1]
        check(now[level - 1] < released[level - 1] - 5 and all(others),
              f"risk {level} shows pressed, the others released",
              f"{[round(s) for s in now]} against released {[round(s) for s in released]}")
    check(len(set(crops.values())) == 4, "risk 2 to 5 show four different trade sizes")
    frame = click_risk(2)
    check(frame.crop(box) == crops[2], "risk 2 again shows what risk 2 showed")
    frame = click_risk(1)
    check(frame.crop(box) == start_crop, "risk 1 again shows the start-up trade size (100)")
    frame = click_risk(1)
    check(frame.crop(box) != start_crop and frame.ink_width(box) > width_100 + 10,
          "risk 1 clicked while pressed: the handed text with decimals stays (100.00)",
          f"ink width {frame.ink_width(box)} against {width_100}")
    check(shades(frame)[0] < released[0] - 5, "risk 1 stays pressed")
    # A new balance, typed and confirmed with Enter, recomputes the trade size at risk 1.
    for balance, want, what in (("50000", crops[2], "what 10000 at risk 2 showed (500)"),
                                ("10000", start_crop, "the start-up trade size (100)")):
        window.click_rect(layout.kAccountBalance)
        window.keys("ctrl+a")
        window.type(balance)
        window.keys("Return")
        frame, ok = window.wait_settled(lambda f: f.crop(box) == want, SETTLE_TIMEOUT,
                                        regions=[box], quiet=SETTLE_QUIET)
        check(ok, f"balance {balance} typed at risk 1 shows {what}")
    return start_crop, crops[2]


def scenario_leave_balance(board, check, trade_sizes):
    """A click anywhere else in the window leaves the balance box and commits the typed balance,
    also on what takes no focus: the box's caption, the board table, the row slider (its
    marker, which does nothing else). `trade_sizes` are the trade size box's pictures of 100
    and 500."""
    window, layout = board.window, board.layout
    box = layout.kTradeSize.inset(2)
    crop_100, crop_500 = trade_sizes
    balance_box = layout.kAccountBalance
    caption = (BALANCE_CAPTION_X, balance_box.y + balance_box.h // 2)
    shown = crop_100
    for balance, want, what, place, where in (
            ("50000", crop_500, "500", caption, "the ACCOUNT BALANCE caption"),
            ("10000", crop_100, "100", layout.signal(3).centre(), "the board table"),
            ("50000", crop_500, "500", layout.pairs(layout.rows).centre(), "the row slider")):
        # Each click must change the trade size: it shows the other one before.
        _, ok = window.wait_settled(lambda f: f.crop(box) == shown, SETTLE_TIMEOUT,
                                    regions=[box], quiet=SETTLE_QUIET)
        check(ok, f"before the click on {where} the trade size is the previous one")
        shown = want
        window.click_rect(balance_box)
        window.keys("ctrl+a")
        window.type(balance)
        window.click(*place)
        frame, ok = window.wait_settled(lambda f: f.crop(box) == want, SETTLE_TIMEOUT,
                                        regions=[box], quiet=SETTLE_QUIET)
        check(ok, f"balance {balance} typed, then a click on {where}: the trade size is {what}")
        # The caret blinks while the box has the focus: a box still for longer has none.
        _, still = window.wait_settled(lambda f: True, CARET_TIMEOUT,
                                       regions=[balance_box.inset(2)], quiet=CARET_QUIET)
        check(still, f"after the click on {where} the caret has left the balance box")


def scenario_links(args, board, desktop, check):
    window, layout = board.window, board.layout
    clicks = [(layout.kTextHelp, args.help_url),
              (layout.kTextContact, args.contact_url),
              (layout.kLogo, args.site_url),
              (layout.kBanner, f"{args.partner_url}{BUILD.kPartnerPath}{args.partner_id}/")]
    for n, (rect, address) in enumerate(clicks, start=1):
        window.click_rect(rect)
        end = time.monotonic() + 5
        while len(desktop.links_opened()) < n and time.monotonic() < end:
            time.sleep(0.05)
        opened = desktop.links_opened()
        got = opened[n - 1] if len(opened) >= n else "nothing"
        check(got == address, f"the click at {rect} opens {address}", f"got {got}")


def scenario_switch(board, server, sound, check, currency_pair_crops):
    """To stocks with the notice up while the switch's update is out, and back. Returns when
    the switch's reply came, or None."""
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)
    before, ok = window.wait_settled(lambda f: True, SETTLE_TIMEOUT,
                                     regions=[board.table(), layout.kSwitch], quiet=SETTLE_QUIET)
    check(ok, "the board is still before the switch")
    switch_before = before.crop(layout.kSwitch)
    number = len(server.requests) + 1
    # Held until the notice has been read, so its checks cannot race the reply.
    server.script([Reply(MESSAGE_B, held=True, delay=FIRST_REPLY_HOLD)])
    window.click_rect(layout.kSwitch)
    request = server.wait_request(number, 3)
    if not check(request is not None, "the market switch asks the service at once"):
        return None
    notice_up = board.notice_up
    # The notice is painted at once, the page's names with the next paint.
    stock_names = before.ink_width(layout.pair(4)) + 20
    frame, ok = window.wait_settled(
        lambda f: notice_up(f) and f.ink_width(layout.pair(4)) > stock_names, SETTLE_TIMEOUT,
        regions=[board.table(), layout.kPanel1], quiet=SETTLE_QUIET)
    check(ok, "the switching notice lies over the board while the switch's update runs")
    check(window.name() == CAPTION_UPDATING, "the caption reads 'updating' during the switch")
    check(frame.ink_width(layout.pair(4)) > before.ink_width(layout.pair(4)) + 20,
          "the page labels show the stocks before the reply (GOLDMAN SACHS is wider)",
          f"{frame.ink_width(layout.pair(4))} against {before.ink_width(layout.pair(4))}")
    check(board.cells(frame, rows=[4, 5, 6]) == expected_cells(RECORDS_B, CURRENCIES)[3:],
          "the rows keep the currency marks until the reply comes")
    check(frame.crop(layout.kSwitch) != switch_before, "the switch shows its other position")
    server.release_held()
    answered = server.wait_answered(number, FIRST_REPLY_HOLD + 5)
    frame, ok = window.wait_for(lambda f: not notice_up(f), 2)
    check(ok, "the notice goes once the switch's update has ended")
    frame, _ = board.wait_cells(expected_cells(RECORDS_B, STOCKS), 3)
    check_board_rows(board, frame, RECORDS_B, STOCKS, "after the switch to stocks")
    if answered:
        check_one_chime(check, sound, answered.answered,
                        "the stock signals differ from the currency ones shown")

    server.script([Reply(MESSAGE_B)])
    window.click_rect(layout.kSwitch)
    request = server.wait_request(number + 1, 3)
    check(request is not None, "switching back asks the service at once")
    frame, ok = window.wait_for(
        lambda f: all(f.crop(layout.pair(r)) == currency_pair_crops[r] for r in rows), 3)
    check(ok, "switching back shows the currency names again")
    frame, _ = board.wait_cells(expected_cells(RECORDS_B, CURRENCIES), 3)
    check_board_rows(board, frame, RECORDS_B, CURRENCIES, "after switching back")
    check(frame.crop(layout.kSwitch) == switch_before, "the switch is back in its first position")
    return answered.answered if answered else None


def scenario_dead_feed(args, desktop, check):
    port, _ = service_address(args)
    server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
    server.script([Reply(MESSAGE_A)], default=Reply(silent=True))
    server.start()
    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)
    text1 = layout.kText1
    signal_ink = [layout.signal(r) for r in rows]

    def dead(f):
        return f.count(text1, is_orange_red) > 30

    def signals_dimmed(f):
        return all(f.ink(box) < 5 and f.ink(box, darker_than=170) > 30 for box in signal_ink)

    first = server.wait_answered(1, 10)
    frame, ok = board.wait_cells(expected_cells(RECORDS_A, CURRENCIES), 5)
    check(first is not None and ok, "the first message fills the board")
    live_signals = {r: frame.crop(layout.signal(r)) for r in rows}
    check(not dead(frame) and frame.ink(layout.kText1, darker_than=256) > 0,
          "the live indicator is not orange red")

    # The service falls silent: the board's request waits, and the window keeps working.
    second = server.wait_request(2, UPDATE_PERIOD + 5)
    if not check(second is not None, "the board asks again one update period later"):
        return
    check(board.wait_caption(CAPTION_UPDATING, 1) == CAPTION_UPDATING,
          "the caption reads 'updating' while the service is silent")
    latencies = []
    a_cells = expected_cells(RECORDS_A, CURRENCIES)
    for shown, want in ((3, a_cells[:3] + [["empty"] * 5] * 3), (6, a_cells)):
        clicked = window.click_rect(layout.pairs(shown))
        _, ok = board.wait_cells(want, WAIT_TIMEOUT, interval=0.01)
        latencies.append(time.monotonic() - clicked)
        check(ok, f"slider segment {shown} works while the request waits")
    check(window.name() == CAPTION_UPDATING, "the request was still out meanwhile")
    # The click, the repaint and reading the picture back, well inside the board's 5 s wait;
    # a window that blocked on its request would answer only when the wait ends.
    check(max(latencies) < 1.0, "the window answers clicks during the request",
          f"{', '.join(f'{t * 1000:.0f} ms' for t in latencies)} from click to new pixels")
    indicator = set()
    end = time.monotonic() + 2.5
    while time.monotonic() < end:
        indicator.add(window.frame().crop(text1))
        time.sleep(0.1)
    check(len(indicator) >= 2, "the 'Searching' dots move on during the request",
          f"{len(indicator)} different pictures in 2.5 s")
    name = board.wait_caption(CAPTION, WAIT_TIMEOUT + 2)
    check(name == CAPTION, "the request gives up after the board's wait, the caption is back",
          f"{time.monotonic() - second.arrived:.1f} s after the request")

    # Then the service fails in two more ways: an answer that is no message (an error page
    # with status 200), and the service saying its feed is dead (503). Each failed update is
    # one request the scripted service sees, so the checks follow the updates, not the clock.
    # (A dropped connection would not do: the network stack sends the request once more.)
    server.script([Reply("<html>Service unavailable</html>")], default=Reply(status=503))
    failed = [second]
    for n in range(2, DEAD_FEED_UPDATES + 1):
        request = server.wait_answered(second.number + n - 1, UPDATE_PERIOD + WAIT_TIMEOUT + 5)
        if not check(request is not None, f"failed update {n} reaches the service"):
            return
        failed.append(request)
        if n < DEAD_FEED_UPDATES:
            # Not dead at any moment up to the next failed update's request.
            seen = window.holds_until(
                lambda f: not dead(f),
                lambda: len(server.requests) >= second.number + n)
            check(seen is None, f"after {n} failed updates the indicator still says Searching",
                  "" if seen is None else "Text1 turned orange red")
    frame, ok = window.wait_for(dead, SETTLE_TIMEOUT)
    check(ok, f"after {DEAD_FEED_UPDATES} failed updates Text1 shows the dead feed in orange "
          "red", f"{time.monotonic() - failed[-1].answered:.1f} s after the last failed answer")
    frame, ok = window.wait_settled(lambda f: dead(f) and signals_dimmed(f), SETTLE_TIMEOUT,
                                    regions=signal_ink, quiet=SETTLE_QUIET)
    check(ok, "the signal column is dimmed",
          f"ink {[frame.ink(box) for box in signal_ink]}")
    window.screenshot(os.path.join(args.artifacts, "board-dead-feed.png"))
    stays_until = time.monotonic() + 2
    seen = window.holds_until(dead, lambda: time.monotonic() > stays_until)
    check(seen is None, "the dead-feed state stays")

    # The service is back: the next update restores the board.
    number = len(server.requests) + 1
    server.script([], default=Reply(MESSAGE_A))
    back = server.wait_answered(number, UPDATE_PERIOD + 5)
    if check(back is not None, "the board asks the service again at its next update"):
        frame, ok = window.wait_settled(
            lambda f: not dead(f) and all(f.crop(layout.signal(r)) == live_signals[r]
                                          for r in rows), SETTLE_TIMEOUT,
            regions=signal_ink, quiet=SETTLE_QUIET)
        check(ok, "the next message ends the dead-feed state and the signals are black again")
    check(board.alive(), "the board is still running")


# Rows 1 and 3 stale: all "0" and named in the notice at the head of the log. Row 2 all "0" and
# not named: a live "no trend, no trade". The other rows carry marks.
RECORDS_STALE = dict(RECORDS_A, EURUSD=("00000", "0"), EURCHF=("00000", "0"),
                     AUDUSD=("00000", "0"))
STALE_ROWS = (1, 3)
LOG_STALE = ["No new bar: EUR/USD for 4 min, AUD/USD for 75 s. " + LOG_A[0], LOG_A[1]]


def scenario_stale_rows(args, desktop, check):
    """A row whose instrument the log names stale shows no marks and no trend, and its
    NO TRADE in grey; a row of the same all-"0" record that is not named shows five crosses,
    N/A and a black NO TRADE. The next message without the notice shows both rows alike."""
    port, _ = service_address(args)
    server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
    stale_message = message(RECORDS_STALE, LOG_STALE, 1)
    live_message = message(RECORDS_STALE, LOG_A, 2)
    server.script([Reply(stale_message)], default=Reply(live_message))
    server.start()
    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)
    live_cells = expected_cells(RECORDS_STALE, CURRENCIES)
    stale_cells = [["empty"] * 5 if r in STALE_ROWS else live_cells[r - 1] for r in rows]

    def signal_grey(f, r):
        # No black pixel, yet text drawn darker than the orange row.
        box = layout.signal(r)
        return f.ink(box) < 5 and f.ink(box, darker_than=170) > 30

    first = server.wait_answered(1, 10)
    frame, ok = board.wait_cells(stale_cells, 5)
    check(first is not None and ok, "stale rows 1 and 3 show empty cells, the others their marks",
          f"{board.cells(frame)}")
    check(all(frame.ink(layout.trend(r)) == 0 for r in STALE_ROWS),
          "stale rows show no trend", f"{[frame.ink(layout.trend(r)) for r in STALE_ROWS]}")
    check(frame.ink(layout.trend(2)) > 20, "the live all-0 row 2 shows its trend (N/A)")
    check(all(signal_grey(frame, r) for r in STALE_ROWS), "stale rows show their signal in grey",
          f"ink {[frame.ink(layout.signal(r)) for r in STALE_ROWS]}")
    check(frame.ink(layout.signal(2)) > 20, "the live all-0 row 2 shows its signal in black",
          f"ink {frame.ink(layout.signal(2))}")
    grey_width = [frame.ink_width(layout.signal(r), darker_than=170) for r in STALE_ROWS]
    black_width = frame.ink_width(layout.signal(2), darker_than=170)
    check(all(abs(w - black_width) <= 2 for w in grey_width),
          "the grey signal is NO TRADE, as wide as row 2's", f"{grey_width} against {black_width}")
    window.screenshot(os.path.join(args.artifacts, "board-stale-rows.png"))

    # The next update brings the same records without the notice: every row is live.
    second = server.wait_answered(2, UPDATE_PERIOD + 5)
    if not check(second is not None, "the board asks again one update period later"):
        return
    frame, ok = board.wait_cells(live_cells, 3)
    check(ok, "without the notice rows 1 and 3 show five crosses", f"{board.cells(frame)}")
    same = [r for r in STALE_ROWS
            if frame.crop(layout.signal(r)) == frame.crop(layout.signal(2))
            and frame.crop(layout.trend(r)) == frame.crop(layout.trend(2))]
    check(same == list(STALE_ROWS), "rows 1 and 3 show the trend and black signal of row 2",
          f"alike in rows {same}")
    check(board.alive(), "the board is still running")


def records_of(text):
    """The records of a plain message, as `message` takes them; {} without the version tag."""
    items = text.split(BUILD.kItemSeparator)
    if not text.startswith(BUILD.kVersionTag):
        return {}
    first, size = BUILD.kHeaderItems, BUILD.kRecordItems
    return {items[i]: ("".join(items[i + 1:i + size - 1]), items[i + size - 1])
            for i in range(first, len(items) - size + 1, size)
            if items[i] != BUILD.kTradeLogSymbol}


def scenario_service(args, desktop, check):
    if not args.service:
        sys.exit("e2e: the service scenario needs --service")
    port, host = service_address(args)
    service = desktop.spawn([args.service, "serve", "--calendar", AROUND_THE_CLOCK],
                            "zentravo-service.log", env=desktop.env())
    if not check(wait_listening(port, 60), f"zentravo-service listens on {host}:{port}"):
        return
    scramble = scrambler(args.scramble)

    def service_says():
        # What the service answers now, read as the board reads it.
        with urllib.request.urlopen(args.feed_url + "&rand=0", timeout=5) as reply:
            return records_of(scramble(reply.read().decode("latin-1")).decode("latin-1"))

    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)

    def shows(keys):
        """The frame once the rows show the criteria of what the service says, and that
        message's records. The service builds a new message once a bar, so across a bar's
        end the board may show the one before or the one after."""
        says = [service_says()]

        def matches(f):
            return any(board.cells(f) == expected_cells(records, keys) for records in says)

        def settled(timeout):
            return window.wait_settled(matches, timeout, regions=[board.table()],
                                       quiet=SETTLE_QUIET)

        frame, ok = settled(20)
        if not ok:
            says.append(service_says())
            frame, ok = settled(1)
        shown = [r for r in says if board.cells(frame) == expected_cells(r, keys)]
        return frame, shown[0] if shown else says[-1]

    frame, records = shows(CURRENCIES)
    check(board.cells(frame) == expected_cells(records, CURRENCIES),
          "within the first update the six currency rows show the service's criteria",
          f"{board.cells(frame)}")
    check(board.wait_caption(CAPTION, 5) == CAPTION, "the caption reads 'Zentravo'")
    check(all(frame.ink(layout.pair(r)) > 20 for r in rows), "all six rows are named")
    check(all(frame.ink(layout.trend(r)) > 20 for r in rows), "all six rows show a trend")
    check(all(frame.ink(layout.signal(r)) > 20 for r in rows), "all six rows show a signal")
    check_board_rows(board, frame, records, CURRENCIES, "the service's message")
    log = layout.kTradeLog
    log_head = Rect(log.x + 4, log.y + 4, log.w - 30, 40)
    frame, ok = window.wait_for(lambda f: f.ink(log_head) > 100, SETTLE_TIMEOUT)
    check(ok, "the trade log shows the service's log", f"ink {frame.ink(log_head)}")
    # The picture is taken between two steps of the 'Searching' dots, not during a repaint.
    window.wait_settled(lambda f: True, SETTLE_TIMEOUT, quiet=0.3)
    shot = os.path.join(args.artifacts, "board.png")
    window.screenshot(shot)
    check(os.path.getsize(shot) > 10000, "the screenshot of the window is saved", shot)

    names = frame.ink_width(layout.pair(4))
    window.click_rect(layout.kSwitch)
    frame, ok = window.wait_for(lambda f: f.ink_width(layout.pair(4)) > names + 20, 5)
    check(ok, "the switch shows the stock names")
    frame, records = shows(STOCKS)
    check(board.cells(frame) == expected_cells(records, STOCKS) and not board.notice_up(frame),
          "after the switch the six stock rows show the service's criteria",
          f"{board.cells(frame)}")
    check_board_rows(board, frame, records, STOCKS, "the service's stock records")
    check(board.alive() and service.poll() is None, "board and service are still running")


# The replay of scenario_service_stale: every currency pair has bars for the whole replay but
# EUR/CHF, whose bars end a few seconds into it. Bars replay at one a second, and an
# instrument without a new one for STALE_AFTER seconds is stale.
REPLAY_SPEED = 60
STALE_AFTER = 3
REPLAY_MINUTES = 400
SHORT_MINUTES = 210  # the first half of the minutes is the warm start, then 10 s of bars
REPLAY_START = 1765843200  # a whole minute, UTC
REPLAY_PRICES = {"EURUSD": 1.08, "EURCHF": 0.94, "AUDUSD": 0.66, "USDJPY": 150.0,
                 "GBPJPY": 190.0, "GBPUSD": 1.27}
STALE_BOUND = 40  # seconds for the service to name EUR/CHF stale


def write_bar_file(path, minutes, price, seed):
    """One-minute bars of a quiet random walk, as a replay reads them."""
    rng = random.Random(seed)
    step = price * 2e-4
    with open(path, "w") as f:
        f.write("time,open,high,low,close\n")
        for i in range(minutes):
            close = price + rng.gauss(0, step)
            high = max(price, close) + abs(rng.gauss(0, step / 2))
            low = min(price, close) - abs(rng.gauss(0, step / 2))
            f.write(f"{REPLAY_START + 60 * i},{price:.5f},{high:.5f},{low:.5f},{close:.5f}\n")
            price = close


def scenario_service_stale(args, desktop, check):
    """The real service replays bars, those of EUR/CHF ending early: once the service names it
    stale, the board shows its row without marks or trend and with a grey NO TRADE, and every
    other currency row with its marks and a black signal."""
    if not args.service:
        sys.exit("e2e: the service_stale scenario needs --service")
    port, host = service_address(args)
    files = []
    for n, (key, price) in enumerate(REPLAY_PRICES.items()):
        files.append(os.path.join(desktop.root, f"{key}.csv"))
        minutes = SHORT_MINUTES if key == "EURCHF" else REPLAY_MINUTES
        write_bar_file(files[-1], minutes, price, seed=n)
    service = desktop.spawn(
        [args.service, "serve", "--data", *files, "--speed", str(REPLAY_SPEED),
         "--stale-after", str(STALE_AFTER), "--calendar", AROUND_THE_CLOCK,
         "--history", os.path.join(desktop.root, "history.sqlite")],
        "zentravo-service.log", env=desktop.env())
    if not check(wait_listening(port, 60), f"zentravo-service listens on {host}:{port}"):
        return
    scramble = scrambler(args.scramble)

    def service_says():
        """The records and the trade log's first line of the service's message now."""
        try:
            with urllib.request.urlopen(args.feed_url + "&rand=0", timeout=5) as reply:
                text = scramble(reply.read().decode("latin-1")).decode("latin-1")
        except OSError:
            return {}, ""
        items = text.split(BUILD.kItemSeparator)
        log = (items[items.index(BUILD.kTradeLogSymbol) + 1]
               if BUILD.kTradeLogSymbol in items else "")
        return records_of(text), log.split(BUILD.kLogLineSeparator)[0]

    # The notice as the board reads it: "No new bar: EUR/CHF for 4 s".
    name = next(n for key, _, _, n in BUILD.instruments if key == "EURCHF")
    named = re.compile(re.escape(BUILD.kStaleNotice) + r"(.*, )?" + re.escape(name + BUILD.kStaleFor))
    end = time.monotonic() + STALE_BOUND
    while True:
        records, first_line = service_says()
        stale = (records.get("EURCHF") == (BUILD.kNotMetItem * 5, BUILD.kNoTradeItem)
                 and named.search(first_line))
        if stale or time.monotonic() > end:
            break
        time.sleep(0.5)
    if not check(stale, f"within {STALE_BOUND} s the service sends EUR/CHF all 0 and names it "
                 "stale in its trade log", f"{records.get('EURCHF')}, {first_line}"):
        return

    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    live_rows = [1, 3, 4, 5, 6]

    def shows(f):
        cells = board.cells(f)
        return cells[1] == ["empty"] * 5 and all("empty" not in cells[r - 1] for r in live_rows)

    frame, ok = window.wait_settled(shows, 20, regions=[board.table()], quiet=SETTLE_QUIET)
    check(ok, "the stale EUR/CHF row shows empty cells, the other rows their marks",
          f"{board.cells(frame)}")
    check(frame.ink(layout.trend(2)) == 0, "the stale row shows no trend")
    box = layout.signal(2)
    check(frame.ink(box) < 5 and frame.ink(box, darker_than=170) > 30,
          "the stale row's signal is grey", f"ink {frame.ink(box)}")
    check(all(frame.ink(layout.signal(r)) > 20 and frame.ink(layout.trend(r)) > 20
              for r in live_rows), "the live rows show a trend and a black signal")
    window.screenshot(os.path.join(args.artifacts, "board-service-stale.png"))
    check(board.alive() and service.poll() is None, "board and service are still running")


def scenario_service_weekend(args, desktop, check):
    """The real service on a Saturday, its clock set by libfaketime: every market is closed,
    it answers 200 with the closed notice, and the board shows every row of both pages as a
    row without data (empty cells, no trend, a grey NO TRADE) and never its dead feed."""
    if not args.service or not args.faketime:
        sys.exit("e2e: the service_weekend scenario needs --service and --faketime")
    port, host = service_address(args)
    env = desktop.env()
    offset = calendar.timegm(time.strptime(WEEKEND, "%Y-%m-%dT%H:%M:%SZ")) - int(time.time())
    env.update(LD_PRELOAD=args.faketime, FAKETIME=f"{offset:+d}s",
               FAKETIME_DONT_FAKE_MONOTONIC="1")
    service = desktop.spawn(
        [args.service, "serve", "--calendar", SHIPPED_CALENDAR,
         "--history", os.path.join(desktop.root, "history.sqlite")],
        "zentravo-service.log", env=env)
    if not check(wait_listening(port, 60), f"zentravo-service listens on {host}:{port}"):
        return
    scramble = scrambler(args.scramble)
    try:
        with urllib.request.urlopen(args.feed_url + "&rand=0", timeout=5) as reply:
            status = reply.status
            text = scramble(reply.read().decode("latin-1")).decode("latin-1")
    except OSError as error:
        status, text = error, ""
    items = text.split(BUILD.kItemSeparator)
    log = items[items.index(BUILD.kTradeLogSymbol) + 1] if BUILD.kTradeLogSymbol in items else ""
    first_line = log.split(BUILD.kLogLineSeparator)[0]
    check(status == 200 and (BUILD.kNoticeEnd + BUILD.kClosedNotice) in first_line,
          "the service answers 200 with the closed notice in its log's first line",
          f"{status}: {first_line[:120]}")

    board = Board(args, desktop, check)
    board.start()
    window, layout = board.window, board.layout
    rows = range(1, layout.rows + 1)
    text1 = layout.kText1

    def dead(f):
        return f.count(text1, is_orange_red) > 30

    def without_data(f):
        return (board.cells(f) == [["empty"] * 5] * layout.rows
                and all(f.ink(layout.trend(r)) == 0 for r in rows)
                and all(f.ink(layout.signal(r)) < 5
                        and f.ink(layout.signal(r), darker_than=170) > 30 for r in rows))

    frame, ok = window.wait_settled(without_data, 20, regions=[board.table()],
                                    quiet=SETTLE_QUIET)
    check(ok, "every currency row shows empty cells, no trend and a grey NO TRADE",
          f"{board.cells(frame)}, trend ink {[frame.ink(layout.trend(r)) for r in rows]}, "
          f"signal ink {[frame.ink(layout.signal(r)) for r in rows]}")
    check(not dead(frame), "the board does not show its dead feed")
    log_head = Rect(layout.kTradeLog.x + 4, layout.kTradeLog.y + 4, layout.kTradeLog.w - 30, 40)
    check(frame.ink(log_head) > 100, "the trade log shows the service's log")
    window.wait_settled(lambda f: True, SETTLE_TIMEOUT, quiet=0.3)
    window.screenshot(os.path.join(args.artifacts, "board-weekend.png"))

    # The next update is answered as well: the rows stay as they are, and the board never
    # counts a failed update towards its dead feed.
    until = time.monotonic() + UPDATE_PERIOD + PERIOD_MARGIN
    seen = window.holds_until(lambda f: without_data(f) and not dead(f),
                              lambda: time.monotonic() > until)
    check(seen is None, "over the next update the rows stay without data and the feed live",
          "" if seen is None else f"{board.cells(seen)}, dead {dead(seen)}")

    names = frame.ink_width(layout.pair(4))
    window.click_rect(layout.kSwitch)
    frame, ok = window.wait_for(lambda f: f.ink_width(layout.pair(4)) > names + 20, 5)
    check(ok, "the switch shows the stock names")
    frame, ok = window.wait_settled(lambda f: without_data(f) and not board.notice_up(f), 20,
                                    regions=[board.table()], quiet=SETTLE_QUIET)
    check(ok, "every stock row shows empty cells, no trend and a grey NO TRADE",
          f"{board.cells(frame)}")
    window.screenshot(os.path.join(args.artifacts, "board-weekend-stocks.png"))
    check(board.alive() and service.poll() is None, "board and service are still running")


# The screens the fitted window is tried on: size, and the desktop's scaling (Qt's scale
# factor here, Windows' dots per inch under Wine). The last one holds the board whole.
FIT_SCREENS = [((1366, 768), 1.0), ((1920, 1080), 1.25), ((1920, 1080), 1.5),
               ((1920, 1080), 1.0)]
# More log lines than the log box shows: its last shown line lies at the box's bottom.
LOG_FULL = LOG_A + [f"10:{m:02d} EUR/USD PUT 1.0{8600 + m} won" for m in range(12)]
# The notice under the trade log, drawn into the background in grey on the dark band.
DISCLAIMER = Rect(110, 828, 384, 16)
# Grey text on that band is at least this light, anti-aliased at a small scale too; the band
# is darker.
DISCLAIMER_LIGHT = 70
# The last line the log box shows lies in this band at the box's bottom.
LOG_LAST_LINE_HEIGHT = 16
# How far a scaled window may miss the room it was fitted to, in screen pixels, per unit of
# the screen's scale: the rounding of logical pixels to the screen's.
FIT_SLACK = 2


def frame_extents(window_id):
    """The frame's left, right, top and bottom widths the window manager gives the window."""
    done = subprocess.run(["xprop", "-id", window_id, "_NET_FRAME_EXTENTS"],
                          capture_output=True, text=True)
    values = done.stdout.partition("=")[2].replace(",", " ").split()
    return tuple(int(v) for v in values) if len(values) == 4 else (0, 0, 0, 0)


def check_fitted(check, window, layout, client, outer, work_area, screen_scale, records, what,
                 frame_error=0):
    """The board window on a desktop with a taskbar, its client area, its whole window (frame
    included) and the work area given in screen pixels: the client area inside the work area;
    the window centred there; at its design size (times the screen's scale) where that fits
    with the frame, else scaled down to the largest size that does; and, read from the screen,
    row 1's marks, the trade log's last shown line and the notice under the log. `frame_error`
    is how far the frame drawn may differ from the one the program was told of."""
    x, y, w, h = client
    ox, oy, ow, oh = outer
    ax, ay, aw, ah = work_area
    frame = (ow - w, oh - h)
    room = (aw - frame[0], ah - frame[1])
    design = (round(layout.kWindowWidth * screen_scale), round(layout.kWindowHeight * screen_scale))
    check.note(f"{what}: work area {work_area}, window {outer}, client area {client}")
    check(ax <= x and x + w <= ax + aw and ay <= y and y + h <= ay + ah,
          f"{what}: the whole client area lies inside the work area")
    slack = FIT_SLACK * screen_scale + frame_error
    if design[0] <= room[0] and design[1] <= room[1]:
        check(abs(w - design[0]) <= 1 and abs(h - design[1]) <= 1,
              f"{what}: where it fits, the window keeps its design size", f"{w} x {h}")
    else:
        check(w <= room[0] + slack and h <= room[1] + slack
              and (room[0] - w <= slack or room[1] - h <= slack)
              and abs(w / layout.kWindowWidth - h / layout.kWindowHeight) < 2 / layout.kWindowHeight,
              f"{what}: scaled down whole to the largest size that fits {room}", f"{w} x {h}")
    gaps = (ox - ax, ax + aw - (ox + ow), oy - ay, ay + ah - (oy + oh))
    # Centred to the logical pixel, and the pixel the fit leaves at a fractional scale.
    check(abs(gaps[0] - gaps[1]) <= slack + screen_scale
          and abs(gaps[2] - gaps[3]) <= slack + screen_scale,
          f"{what}: the window is centred in the work area", f"gaps {gaps}")

    window.origin = (x, y)
    window.scale = w / layout.kWindowWidth
    want = expected_cells(records, CURRENCIES)[:1]
    log = layout.kTradeLog
    last_line = Rect(log.x + 4, log.y + log.h - 2 - LOG_LAST_LINE_HEIGHT, log.w - 30,
                     LOG_LAST_LINE_HEIGHT)

    def shown(f):
        return (f.cells_of(layout, [1]) == want and f.ink(last_line) > 20
                and f.count(DISCLAIMER, lambda p: luminance(p) > DISCLAIMER_LIGHT) > 200)

    whole = Rect(0, 0, layout.kWindowWidth, layout.kWindowHeight)
    frame, ok = window.wait_settled(shown, SETTLE_TIMEOUT * 3, regions=[whole], quiet=SETTLE_QUIET)
    check(ok, f"{what}: row 1's marks read right, the log's last shown line and the notice "
              "under the log are on the screen",
          f"row 1 {frame.cells_of(layout, [1])}, last line ink {frame.ink(last_line)}, notice "
          f"{frame.count(DISCLAIMER, lambda p: luminance(p) > DISCLAIMER_LIGHT)} light pixels")


def scenario_fit(args, check):
    """The board on today's laptop and desktop screens under a window manager with a taskbar:
    whole on the screen, scaled down where the work area cannot hold it."""
    port, _ = service_address(args)
    for (width, height), scale in FIT_SCREENS:
        what = f"{width} x {height} at {scale * 100:.0f} %"
        folder = os.path.join(args.artifacts, f"{width}x{height}-{scale * 100:.0f}")
        server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
        server.script([], default=Reply(message(RECORDS_A, LOG_FULL, 1)))
        server.start()
        try:
            with Desktop(folder, screen=(width, height), window_manager=True) as desktop:
                env = dict(desktop.env(), QT_SCALE_FACTOR=str(scale))
                board = desktop.spawn([args.board], "zentravo.log", env=env)
                window = Window.find(Framebuffer(desktop.framebuffer), timeout=30,
                                     caption=CAPTION)
                if not check(window is not None, f"{what}: the board shows its window"):
                    continue
                check(window.wait_placed(SETTLE_TIMEOUT), f"{what}: the window comes to rest")
                left, right, top, bottom = frame_extents(window.id)
                (x, y), (w, h) = window.origin, window.size()
                check_fitted(check, window, Layout(args.layout), (x, y, w, h),
                             (x - left, y - top, w + left + right, h + top + bottom),
                             desktop.work_area(), scale, RECORDS_A, what)
                subprocess.run(["import", "-window", "root",
                                os.path.join(folder, "screen.png")], check=True)
                # Clicks land where the scaled board shows its elements: slider segment 3
                # covers rows 4 to 6.
                layout = Layout(args.layout)
                window.click_rect(layout.pairs(3))
                want = expected_cells(RECORDS_A, CURRENCIES)[:3] + [["empty"] * 5] * 3
                frame, ok = window.wait_for(lambda f: f.cells_of(layout, range(1, 7)) == want,
                                            SETTLE_TIMEOUT)
                check(ok, f"{what}: a click on slider segment 3 covers rows 4 to 6",
                      f"{frame.cells_of(layout, range(1, 7))}")
                check(board.poll() is None, f"{what}: the board is still running")
        finally:
            server.stop()


SCENARIOS = {"board": scenario_board, "dead_feed": scenario_dead_feed,
             "stale_rows": scenario_stale_rows, "service": scenario_service,
             "service_stale": scenario_service_stale, "service_weekend": scenario_service_weekend}


def service_address(args):
    url = urllib.parse.urlsplit(args.feed_url)
    if url.scheme != "http" or url.hostname not in ("127.0.0.1", "localhost"):
        sys.exit(f"e2e: the board's service address {args.feed_url} is not on plain HTTP on "
                 "loopback; these tests can only serve it there")
    return url.port or 80, url.hostname


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scenario", choices=sorted([*SCENARIOS, "fit"]))
    for name in ("board", "scramble", "layout", "feed-url", "site-url", "help-url", "contact-url",
                 "partner-url", "partner-id", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--service")
    parser.add_argument("--faketime", help="libfaketime, for the service on a clock of its own")
    args = parser.parse_args()
    use_build_constants(args.headers)
    service_address(args)
    enter_network_namespace()

    args.artifacts = os.path.abspath(args.artifacts)
    # Every program of the desktop, and this test, run in the same zone.
    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    check = Checks()
    if args.scenario == "fit":
        # A desktop of its own for each screen.
        scenario_fit(args, check)
    else:
        with Desktop(args.artifacts) as desktop:
            check.note(f"display {desktop.display}, sound server {desktop.pulse_server}")
            SCENARIOS[args.scenario](args, desktop, check)
    took = time.monotonic() - check.start
    if check.failed:
        print(f"{len(check.failed)} check(s) failed in {took:.0f} s:", *check.failed,
              sep="\n  ")
        return 1
    print(f"all checks passed in {took:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
