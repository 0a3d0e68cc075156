#!/usr/bin/env python3
"""The Windows board's installer and program under Wine, end to end: a fresh Wine prefix, a
silent install, the installed zentravo.exe on a virtual X display against a scripted service on
loopback (with a PulseAudio null sink as its sound device), then a silent uninstall that must
leave the prefix as it found it.

    run_windows.py --installer zentravo-<version>-setup.exe --prefix DIR --scramble
                   zentravo-scramble --layout window_layout.h --headers HEADER... --feed-url URL
                   --site-url URL --help-url URL --contact-url URL --partner-url URL
                   --partner-id ID --artifacts DIR

It runs in a network namespace of its own with a /tmp of its own, like the Linux end-to-end
tests (tests/e2e), whose desktop, scripted service, screen and sound readers and board checks
it reuses; Wine's server lives in that /tmp, so it never meets another Wine on the machine.
Figures for the record (prefix, install, start-up, memory, uninstall) are printed as notes."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))

import run_e2e  # noqa: E402
from desktop import SCREEN, SINK, Desktop, enter_network_namespace  # noqa: E402
from feed_server import FeedServer, Reply  # noqa: E402
from screen import Window  # noqa: E402
from sound import SoundMonitor  # noqa: E402

# Where the installer puts the board unless told otherwise, and what it puts there.
INSTALL_DIR = r"C:\Program Files\Zentravo"
INSTALLED = ["zentravo.exe", "uninstall.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
             "Qt6Network.dll", "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
             "tls/qschannelbackend.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
             "libwinpthread-1.dll", "fonts/DejaVuSansCondensed-Bold.ttf", "fonts/DejaVuSans.ttf"]
START_MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Zentravo.lnk"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentravo"
# Wine's own mapped windows that show nothing are at most this large.
MAX_HELPER_WINDOW_PIXELS = 100
# From a click to the desktop's URL handler, through Wine's browser launcher.
LINK_TIMEOUT = 10
# Bounds: a new prefix takes about 10 s on an idle machine, the install and the uninstall a few.
PREFIX_TIMEOUT = 180
INSTALL_TIMEOUT = 120
WINDOW_TIMEOUT = 60
# The uninstaller runs from a copy of itself and returns before that copy has finished.
UNINSTALL_TIMEOUT = 60
# The time zone of the board and the test: half an hour off any whole-hour offset, written the
# POSIX way, which both this machine's C library (and Wine's clock through it) and the Windows
# C library read; the latter knows no zone names such as Asia/Kolkata.
TIME_ZONE = "IST-5:30"
# Where the prefix changes by itself, whatever runs in it: its registry files, temporary files,
# Wine's own folders and the Windows folder's caches. The rest must be as it was.
PREFIX_NOISE = re.compile(r"^(system\.reg|user\.reg|userdef\.reg|\.update-timestamp"
                          r"|drive_c/users/[^/]+/(Temp|AppData/Local/Temp)(/|$)"
                          r"|drive_c/windows/(temp|Installer|logs)(/|$)|dosdevices(/|$))")


class Wine:
    """Runs Windows programs in one prefix on the test's desktop."""

    def __init__(self, prefix, desktop):
        self.prefix = prefix
        self.desktop = desktop
        self.env = dict(desktop.env(), WINEPREFIX=prefix, WINEDEBUG="-all",
                        # No menu entries on this machine's desktop, no .NET or web-page
                        # runtimes offered for installation.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=")

    def run(self, args, timeout, log):
        with open(os.path.join(self.desktop.artifacts, log), "ab") as out:
            return subprocess.run(["wine", *args], env=self.env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode

    def boot(self, timeout):
        with open(os.path.join(self.desktop.artifacts, "wineboot.log"), "ab") as out:
            subprocess.run(["wineboot", "--init"], env=self.env, stdout=out,
                           stderr=subprocess.STDOUT, timeout=timeout, check=True)
        self.settle()

    def settle(self):
        """Waits until every program of the prefix has ended (the wine server with them)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def warm(self, timeout):
        """Starts Wine's server and its services, and keeps them until stop(): a program
        started then costs what it costs on a running Windows."""
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=timeout, check=True)
        self.run(["cmd", "/c", "exit"], timeout, "wine-warm.log")

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        self.settle()

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        return os.path.join(self.prefix, f"drive_{drive.lower()}",
                            *[part for part in rest.split("\\") if part])

    def registry_has(self, key):
        done = subprocess.run(["wine", "reg", "query", key], env=self.env, capture_output=True)
        return done.returncode == 0

    def files(self):
        listed = set()
        for root, dirs, names in os.walk(self.prefix):
            for name in dirs + names:
                path = os.path.relpath(os.path.join(root, name), self.prefix)
                if not PREFIX_NOISE.match(path):
                    listed.add(path)
        return listed


class WineBoard(run_e2e.Board):
    """The installed board, started by Wine."""

    def __init__(self, args, desktop, check, wine, program):
        super().__init__(args, desktop, check)
        self.wine = wine
        self.program = program

    def start(self):
        self.started = time.monotonic()
        self.process = self.desktop.spawn(["wine", self.program], "zentravo.log",
                                          env=self.wine.env)
        self.window = Window.find(self.framebuffer, timeout=WINDOW_TIMEOUT,
                                  caption=run_e2e.CAPTION)
        shown = time.monotonic() - self.started
        if not self.check(self.window is not None,
                          f"the installed board shows a window named {run_e2e.CAPTION}"):
            raise SystemExit(1)
        self.check.note(f"start-up to a shown window: {shown * 1000:.0f} ms")
        self.window.watch_caption(self.desktop)
        self.check(self.window.size() == (self.layout.kWindowWidth, self.layout.kWindowHeight),
                   "the window is 604 x 850", f"{self.window.size()}")
        self.check.note(f"window at {self.window.origin} on a {SCREEN} screen")

    def memory_kib(self):
        """VmRSS and RssAnon of zentravo.exe: the Wine process it runs in, with Wine's own
        libraries, and the memory of its own (heap, stacks) alone."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"zentravo.exe" not in f.read():
                        continue
                with open(f"/proc/{pid}/status") as f:
                    fields = dict(line.split(":", 1) for line in f if ":" in line)
                return (int(fields["VmRSS"].split()[0]), int(fields["RssAnon"].split()[0]))
            except (OSError, KeyError):
                continue
        return None


def visible_windows():
    """Name, width and height of every window mapped on the display, the root aside."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                           capture_output=True, text=True)
    root = subprocess.run(["xdotool", "search", "--maxdepth", "0", "--name", ""],
                          capture_output=True, text=True).stdout.split()
    windows = []
    for window in found.stdout.split():
        if window in root:
            continue
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                              text=True).stdout.strip()
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                               capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        windows.append((name, int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))))
    return windows


def check_no_dialog(check, what):
    # Wine keeps a few windows of its own mapped that show nothing: a few pixels, no name.
    windows = visible_windows()
    shown = [w for w in windows if w[0] or w[1] * w[2] > MAX_HELPER_WINDOW_PIXELS]
    check([w[0] for w in shown] == [run_e2e.CAPTION],
          f"{what}: the board's window is the only one shown", f"visible windows: {windows}")


def check_links(args, board, desktop, check):
    """The four links open their pages through Windows (ShellExecute, then Wine's browser
    launcher, which hands them to this desktop's URL handler). Windows writes a site's root
    with its "/" path, the same address (RFC 3986, 6.2.3)."""
    window, layout = board.window, board.layout
    clicks = [(layout.kTextHelp, args.help_url),
              (layout.kTextContact, args.contact_url),
              (layout.kLogo, args.site_url),
              (layout.kBanner, f"{args.partner_url}{run_e2e.BUILD.kPartnerPath}"
                               f"{args.partner_id}/")]

    def normal(address):
        parts = urllib.parse.urlsplit(address)
        return parts._replace(path=parts.path or "/").geturl()

    for n, (rect, address) in enumerate(clicks, start=1):
        window.click_rect(rect)
        end = time.monotonic() + LINK_TIMEOUT
        while len(desktop.links_opened()) < n and time.monotonic() < end:
            time.sleep(0.05)
        opened = desktop.links_opened()
        got = opened[n - 1] if len(opened) >= n else "nothing"
        check(normal(got) == normal(address), f"the click at {rect} opens {address}",
              f"got {got}")


def install(args, wine, check):
    started = time.monotonic()
    wine.boot(PREFIX_TIMEOUT)
    check.note(f"a fresh Wine prefix in {time.monotonic() - started:.1f} s")
    before = wine.files()
    started = time.monotonic()
    code = wine.run([args.installer, "/S"], INSTALL_TIMEOUT, "install.log")
    wine.settle()
    check(code == 0, "the installer runs silently to its end", f"exit code {code}")
    check.note(f"silent install in {time.monotonic() - started:.1f} s")
    folder = wine.unix_path(INSTALL_DIR)
    missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(folder, f))]
    check(not missing, f"the board and what it loads are in {INSTALL_DIR}", f"missing {missing}")
    entry = wine.unix_path(START_MENU_ENTRY)
    link = b""
    if os.path.isfile(entry):
        with open(entry, "rb") as f:
            link = f.read()
    # A shell link names its target in the system's code page and in UTF-16.
    check(b"zentravo.exe" in link or "zentravo.exe".encode("utf-16-le") in link,
          "the Start menu has an entry that starts the board", START_MENU_ENTRY)
    check(wine.registry_has(UNINSTALL_KEY), "Windows lists the board with its uninstaller")
    return before


def uninstall(wine, before, check):
    folder = wine.unix_path(INSTALL_DIR)
    started = time.monotonic()
    code = wine.run([os.path.join(folder, "uninstall.exe"), "/S"], UNINSTALL_TIMEOUT,
                    "uninstall.log")
    check(code == 0, "the uninstaller runs silently", f"exit code {code}")
    end = time.monotonic() + UNINSTALL_TIMEOUT
    while os.path.exists(folder) and time.monotonic() < end:
        time.sleep(0.2)
    wine.settle()
    check.note(f"silent uninstall in {time.monotonic() - started:.1f} s")
    check(not os.path.exists(folder), f"the uninstaller removes {INSTALL_DIR}",
          f"left: {sorted(os.listdir(folder)) if os.path.isdir(folder) else []}")
    check(not os.path.exists(wine.unix_path(START_MENU_ENTRY)),
          "the uninstaller removes the Start menu entry")
    check(not wine.registry_has(UNINSTALL_KEY), "the uninstaller removes its registry entry")
    after = wine.files()
    check(after == before, "the prefix holds the same files as before the install",
          f"added {sorted(after - before)[:10]}, removed {sorted(before - after)[:10]}")


def scenario(args, desktop, check, wine):
    before = install(args, wine, check)
    port, _ = run_e2e.service_address(args)
    server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
    server.script([], default=Reply(run_e2e.MESSAGE_A))
    server.start()
    sound = SoundMonitor(desktop, SINK)
    check(sound.started(), "the null sink's monitor records")
    wine.warm(PREFIX_TIMEOUT)
    board = WineBoard(args, desktop, check, wine,
                      os.path.join(wine.unix_path(INSTALL_DIR), "zentravo.exe"))
    board.start()
    window, layout = board.window, board.layout

    first = server.wait_answered(1, 15)
    if check(first is not None, "the board asks the service at once"):
        run_e2e.check_request(check, first, args.feed_url)
    frame, ok = board.wait_cells(run_e2e.expected_cells(run_e2e.RECORDS_A, run_e2e.CURRENCIES),
                                 10)
    check(ok, "the first message's criteria marks show", f"{board.cells(frame)}")
    run_e2e.check_board_rows(board, frame, run_e2e.RECORDS_A, run_e2e.CURRENCIES,
                             "first message")
    check(board.wait_caption(run_e2e.CAPTION, 3) == run_e2e.CAPTION,
          "the caption reads 'Zentravo' once the reply is in")
    _, ok = window.wait_for(lambda f: f.ink(layout.kTradeLog.inset(4)) > 50, 5)
    check(ok, "the trade log shows the message's log")
    if first:
        run_e2e.check_one_chime(check, sound, first.answered,
                                "first message changes four signals from NO TRADE")
    window.wait_settled(lambda f: True, 3, quiet=0.3)
    window.screenshot(os.path.join(args.artifacts, "board-wine.png"))
    memory = board.memory_kib()
    check.note(f"zentravo.exe after its first update: VmRSS, RssAnon {memory} KiB")
    check_no_dialog(check, "after the first update")

    start_crop = frame.crop(layout.kTradeSize.inset(2))
    run_e2e.scenario_money(board, check, start_crop)
    check_links(args, board, desktop, check)
    check_no_dialog(check, "after the money box and the links")
    check(board.alive(), "the board is still running")

    desktop.stop(board.process)
    wine.stop()
    uninstall(wine, before, check)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("installer", "prefix", "scramble", "layout", "feed-url", "site-url", "help-url",
                 "contact-url",
                 "partner-url", "partner-id", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    args = parser.parse_args()
    run_e2e.use_build_constants(args.headers)
    run_e2e.service_address(args)
    for path in ("installer", "prefix", "artifacts", "scramble", "layout"):
        setattr(args, path, os.path.abspath(getattr(args, path)))
    enter_network_namespace()

    os.environ["TZ"] = TIME_ZONE
    time.tzset()
    run_e2e.TIME_ZONE = TIME_ZONE
    check = run_e2e.Checks()
    shutil.rmtree(args.prefix, ignore_errors=True)
    with Desktop(args.artifacts) as desktop:
        check.note(f"display {desktop.display}, sound server {desktop.pulse_server}")
        wine = Wine(args.prefix, desktop)
        try:
            scenario(args, desktop, check, wine)
        finally:
            subprocess.run(["wineserver", "-k"], env=wine.env, capture_output=True)
    took = time.monotonic() - check.start
    if check.failed:
        print(f"{len(check.failed)} check(s) failed in {took:.0f} s:", *check.failed,
              sep="\n  ")
        return 1
    print(f"all checks passed in {took:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
