#!/usr/bin/env python3
"""The Windows board's installer and program under Wine, end to end: a fresh Wine prefix, an
install through the installer's pages, the installed zentravo.exe on a virtual X display
against a scripted service on loopback (with a PulseAudio null sink as its sound device), the
installer and uninstaller refusing to touch a running board, an upgrade to a second, signed
installer of a later version, the board on small and scaled screens, then a silent uninstall
that must leave the prefix as it found it.

    run_windows.py --installer zentravo-<version>-setup.exe --version VERSION --pack ARGS
                   --window-info window_info.exe --prefix DIR --scramble zentravo-scramble
                   --layout window_layout.h --headers HEADER... --feed-url URL --site-url URL
                   --help-url URL --contact-url URL --partner-url URL --partner-id ID
                   --artifacts DIR

--pack is the command ("|" between its words) that packs the build into an installer
(cmake/windows_installer.cmake); the test adds where, the later version and a certificate
of its own to sign with.

It runs in a network namespace of its own with a /tmp of its own, like the Linux end-to-end
tests (tests/e2e), whose desktop, scripted service, screen and sound readers and board checks
it reuses; Wine's server lives in that /tmp, so it never meets another Wine on the machine.
Figures for the record (prefix, install, start-up, memory, sizes, uninstall) are printed as
notes, and the installer's pages and the board on each screen are saved as pictures."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))

import run_e2e  # noqa: E402
from desktop import SCREEN, SINK, Desktop, enter_network_namespace  # noqa: E402
from feed_server import FeedServer, Reply  # noqa: E402
from screen import Framebuffer, Rect, Window, luminance  # noqa: E402
from sound import SoundMonitor  # noqa: E402

# Where the installer puts the board unless told otherwise, and what it puts there.
INSTALL_DIR = r"C:\Program Files\Zentravo"
# The same folder by its short name, which has no space.
INSTALL_DIR_SHORT = r"C:\PROGRA~1\Zentravo"
INSTALLED = ["zentravo.exe", "uninstall.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
             "Qt6Network.dll", "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll",
             "tls/qschannelbackend.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
             "libwinpthread-1.dll", "fonts/DejaVuSansCondensed-Bold.ttf", "fonts/DejaVuSans.ttf"]
# The notices in the licenses folder, each with words that show it is the text it should be.
NOTICES = {"README.txt": ["LGPL-3.txt", "GCC-RUNTIME-LIBRARY-EXCEPTION.txt", "qt6-base",
                          "rebuild-qt-mingw", "winpthreads", "DejaVu"],
           "LGPL-3.txt": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 3"],
           "GPL-3.txt": ["GNU GENERAL PUBLIC LICENSE", "Version 3"],
           "GCC-RUNTIME-LIBRARY-EXCEPTION.txt": ["GCC RUNTIME LIBRARY EXCEPTION", "Version 3.1"],
           "MinGW-w64-and-winpthreads.txt": ["winpthreads", "Permission is hereby granted"],
           "Qt.txt": ["Qt", "LGPL-3"],
           "DejaVu.txt": ["DejaVu", "Bitstream"],
           "rebuild-qt-mingw": ["qt6-base", "configure"]}
# What the program's manifest must say: run as invoker, per-monitor DPI awareness, Windows 10
# and 11 (one identifier for both).
MANIFEST = [b"asInvoker", b"PerMonitorV2", b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]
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
# An installer page follows the click that asks for it, and has settled, within this bound.
PAGE_TIMEOUT = 30
# Shorter than half a caret blink: the licence text shows a blinking caret.
PAGE_QUIET = 0.25
# Where the pages' default button lies in the installer's window, as shares of its width and
# height.
NEXT_BUTTON = (0.73, 0.936)
# The installer's and uninstaller's exit code when a board runs (cmake/zentravo.nsi.in).
EXIT_BOARD_RUNNING = 3
# A board asked to close has ended within this bound.
CLOSE_TIMEOUT = 20
# The share of the progress page that may be nearly black (text, the header's picture); NSIS's
# own black details list is about a third of it.
MAX_DARK_SHARE = 0.1
# The screens and Windows' scaling (dots per inch; 96 is 100 %) the fitted window is tried on,
# on Wine's own desktop with its taskbar.
FIT_SCREENS = [((1366, 768), 96), ((1920, 1080), 120), ((1920, 1080), 144)]
NORMAL_DPI = 96
# Wine's desktop of that name shows a taskbar, as Windows does.
WINE_DESKTOP = "shell"
# Wine draws a window's caption a border's width (4 pixels at 100 %) taller than the frame it
# tells the program of (AdjustWindowRectEx): the whole window may end that much lower.
WINE_FRAME_ERROR = 4
# Wine's desktop shows the board within this bound once asked.
FIT_TIMEOUT = 60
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

    def set_dpi(self, dpi):
        """Windows' scaling (the user's and the machine's) for the programs started after the
        next stop()."""
        for key in (r"HKCU\Control Panel\Desktop",
                    r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
            code, _ = wine_output(["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD",
                                   "/d", str(dpi), "/f"], self.env)
            if code != 0:
                raise RuntimeError(f"could not set {key} LogPixels to {dpi}")

    def registry_value(self, key, name):
        _, output = wine_output(["reg", "query", key, "/v", name], self.env)
        for line in output.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def registry_has(self, key):
        return wine_output(["reg", "query", key], self.env)[0] == 0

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
        for pid in board_processes(self.wine.prefix):
            try:
                with open(f"/proc/{pid}/status") as f:
                    fields = dict(line.split(":", 1) for line in f if ":" in line)
                return (int(fields["VmRSS"].split()[0]), int(fields["RssAnon"].split()[0]))
            except (OSError, KeyError):
                continue
        return None


def wine_output(args, env, timeout=PREFIX_TIMEOUT):
    """Runs a Windows program and returns its exit code and output. The output goes through a
    file, not a pipe: a program that starts Wine's server hands it the pipe, which then never
    ends."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(["wine", *args], env=env, stdout=out, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def board_processes(prefix):
    """The process ids of the zentravo.exe programs running in the Wine prefix `prefix` (Wine
    names a program's process after its Windows path; other tests on the machine may run
    boards of their own)."""
    found = []
    mark = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
            if not program.lower().endswith(b"zentravo.exe"):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark not in f.read() + b"\0":
                    continue
        except OSError:
            continue
        found.append(int(pid))
    return found


def wait_until(condition, timeout, interval=0.1):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(interval)
    return True


def find_window(name, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def window_rect(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if not values:
        return None
    return Rect(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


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


class Pages:
    """The installer's window, page by page: each page is saved as a picture once it has
    settled, and next() goes on to the next one."""

    def __init__(self, desktop, window_id, artifacts):
        self.framebuffer = Framebuffer(desktop.framebuffer)
        self.id = window_id
        self.artifacts = artifacts
        self.shown = None

    def crop(self):
        rect = window_rect(self.id)
        return self.framebuffer.grab().crop(rect) if rect else None

    def wait_page(self, name, timeout=PAGE_TIMEOUT):
        """Waits until the window shows something other than the last page and has been still
        for PAGE_QUIET seconds; saves it as page-<name>.png."""
        end = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < end:
            now = self.crop()
            if now is not None and now != self.shown:
                if now != last:
                    last, since = now, time.monotonic()
                elif time.monotonic() - since >= PAGE_QUIET:
                    self.shown = now
                    subprocess.run(["import", "-window", self.id,
                                    os.path.join(self.artifacts, f"page-{name}.png")])
                    return True
            time.sleep(0.1)
        return False

    def next(self):
        """Clicks the page's default button (Next, I Agree, Install, Finish), which Modern UI
        puts at the same place on every page."""
        rect = window_rect(self.id)
        x = rect.x + round(rect.w * NEXT_BUTTON[0])
        y = rect.y + round(rect.h * NEXT_BUTTON[1])
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1",
                        "mousemove", "0", "0"], check=True)

    def dark_share(self):
        """The share of the window's pixels that are almost black."""
        rect = window_rect(self.id)
        pixels = list(self.framebuffer.grab().pixels(rect))
        return sum(1 for p in pixels if luminance(p) < 25) / max(1, len(pixels))


def install_through_pages(args, desktop, wine, check):
    """Installs as a trader would: the welcome, licence, folder, progress and finish pages,
    the default button on each; "Run Zentravo" is ticked on the last, so the board starts."""
    for old in os.listdir(args.artifacts):
        if old.startswith("page-"):
            os.remove(os.path.join(args.artifacts, old))
    started = time.monotonic()
    setup = desktop.spawn(["wine", args.installer], "install.log", env=wine.env)
    caption = f"Zentravo {args.version} Setup"
    window = find_window(caption, INSTALL_TIMEOUT)
    if not check(window is not None, f"the installer shows its window '{caption}'"):
        return False
    pages = Pages(desktop, window, args.artifacts)

    def page(name):
        if check(pages.wait_page(name), f"the installer shows its {name} page"):
            return True
        subprocess.run(["import", "-window", "root",
                        os.path.join(args.artifacts, f"page-{name}-not-shown.png")])
        return False

    for name in ("welcome", "licence", "folder"):
        if not page(name):
            return False
        pages.next()
    # The progress page, once the install has made its last entry, the Start menu's.
    check(wait_until(lambda: os.path.isfile(wine.unix_path(START_MENU_ENTRY)), INSTALL_TIMEOUT),
          "the install runs to its end")
    if not page("progress"):
        return False
    # The details list in the system's colours: black text on white, not NSIS's own green on
    # black.
    share = pages.dark_share()
    check(share < MAX_DARK_SHARE, "the progress page shows its details in the normal colours",
          f"{share:.1%} of the window nearly black")
    pages.next()
    if not page("finish"):
        return False
    pages.next()
    try:
        code = setup.wait(INSTALL_TIMEOUT)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "the installer ends when Finish is chosen", f"exit code {code}")
    check.note(f"install through its pages in {time.monotonic() - started:.1f} s")
    return True


def check_installed(args, wine, check, version):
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
    shown = wine.registry_value(UNINSTALL_KEY, "DisplayVersion")
    check(shown == version, f"Windows lists the board, version {version}, with its uninstaller",
          f"DisplayVersion {shown}")
    _, entries = wine_output(["reg", "query", UNINSTALL_KEY.rsplit("\\", 1)[0]], wine.env)
    check(entries.lower().count("zentravo") == 1, "one uninstall entry for the board")


def version_resource(path):
    """The version resource's strings of a Windows program, as exiftool reads them."""
    done = subprocess.run(["exiftool", "-s", "-ProductName", "-ProductVersion", "-FileVersion",
                           "-FileDescription", "-LegalCopyright", path],
                          capture_output=True, text=True)
    return dict((k.strip(), v.strip()) for k, v in
                (line.split(":", 1) for line in done.stdout.splitlines() if ":" in line))


def check_notices_and_versions(args, wine, check):
    folder = wine.unix_path(INSTALL_DIR)
    for name, words in NOTICES.items():
        path = os.path.join(folder, "licenses", name)
        text = ""
        if os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        missing = [w for w in words if w not in text]
        check(text and not missing, f"licenses\\{name} is installed and is what it names",
              f"missing {missing}" if text else "no such file")
    for name, path, description in (
            ("zentravo.exe", os.path.join(folder, "zentravo.exe"), "Zentravo trading signal board"),
            ("the uninstaller", os.path.join(folder, "uninstall.exe"), f"Zentravo {args.version} Setup"),
            ("the installer", args.installer, f"Zentravo {args.version} Setup")):
        info = version_resource(path)
        check(info.get("ProductName") == "Zentravo" and info.get("ProductVersion") == args.version
              and info.get("FileDescription") == description
              and info.get("LegalCopyright", "").startswith("Copyright"),
              f"{name} has a version resource: product, version {args.version}, description, "
              "copyright", f"{info}")
    with open(os.path.join(folder, "zentravo.exe"), "rb") as f:
        program = f.read()
    missing = [m.decode() for m in MANIFEST if m not in program]
    check(not missing, "zentravo.exe has a manifest: asInvoker, per-monitor DPI awareness, "
          "Windows 10 and 11", f"missing {missing}")


def install_files_state(wine):
    """What the installed folder holds, file by file with size and time, and the uninstall
    entry's version: what a refused run must leave as it was."""
    folder = wine.unix_path(INSTALL_DIR)
    state = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            info = os.stat(path)
            state[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns)
    return state, wine.registry_value(UNINSTALL_KEY, "DisplayVersion")


def check_refused_while_running(args, wine, check, next_installer):
    """With the board running, the next version's installer and the uninstaller, both silent,
    change nothing and end with the code that says why."""
    before = install_files_state(wine)
    if next_installer:
        code = wine.run([next_installer, "/S"], INSTALL_TIMEOUT, "install-next-running.log")
        check(code == EXIT_BOARD_RUNNING,
              "installing the next version over a running board: refused, silently",
              f"exit code {code}")
        check(install_files_state(wine) == before, "... and nothing changed")
    # In place (_?=, which takes the rest of the line: a path without spaces), so that the
    # exit code is the uninstaller's own and not that of its copy's launcher.
    code = wine.run([os.path.join(wine.unix_path(INSTALL_DIR), "uninstall.exe"), "/S",
                     "_?=" + INSTALL_DIR_SHORT], UNINSTALL_TIMEOUT, "uninstall-running.log")
    check(code == EXIT_BOARD_RUNNING, "uninstalling a running board: refused, silently",
          f"exit code {code}")
    check(install_files_state(wine) == before, "... and nothing changed")


def close_board(wine, check, what):
    """Asks every running board to close, as Windows asks a program when it shuts down, and
    ends it where it has not closed in time (the close itself is the Linux tests' matter)."""
    wine_output(["taskkill", "/IM", "zentravo.exe"], wine.env)
    if not wait_until(lambda: not board_processes(wine.prefix), CLOSE_TIMEOUT):
        check.note(f"{what}: the board did not close when asked; ended")
        wine_output(["taskkill", "/F", "/IM", "zentravo.exe"], wine.env)
    check(wait_until(lambda: not board_processes(wine.prefix), CLOSE_TIMEOUT),
          f"{what}: the board ends")


def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def start_next_installer(args):
    """Packs the build again as the next version, signed with a certificate made for this
    test; runs while the test goes on. Returns the process and the paths it writes."""
    folder = os.path.join(args.artifacts, "next")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Zentravo test code signing",
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    version = next_version(args.version)
    paths = {"installer": os.path.join(folder, f"zentravo-{version}-setup.exe"),
             "program": os.path.join(folder, "stage", "zentravo.exe"),
             "uninstaller": os.path.join(folder, "uninstall-signed.exe"),
             "cert": cert, "version": version}
    command = args.pack.split("|")
    script = command.index("-P")
    command[script:script] = [f"-DSTAGE={folder}/stage", f"-DWORK={folder}",
                              f"-DOUTPUT={paths['installer']}", f"-DVERSION={version}",
                              "-DOSSLSIGNCODE=osslsigncode", f"-DSIGN_CERT={cert}",
                              f"-DSIGN_KEY={key}", f"-DKEEP_UNINSTALLER={paths['uninstaller']}"]
    log = open(os.path.join(args.artifacts, "next-installer.log"), "wb")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    return process, paths


def check_signatures(check, paths, installed_uninstaller):
    for name, path in (("zentravo.exe", paths["program"]), ("the uninstaller", paths["uninstaller"]),
                       ("the installer", paths["installer"]),
                       ("the installed uninstaller", installed_uninstaller)):
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", paths["cert"], "-in", path],
                              capture_output=True, text=True)
        check(done.returncode == 0, f"{name} of the signed build: its signature verifies",
              (done.stdout + done.stderr).strip().splitlines()[-1] if done.returncode else "")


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


def window_info(args, wine, display):
    """Where Windows has the board's window: client area, whole window and work area, each
    (x, y, width, height), once it is shown and has stayed where it is for a moment."""
    env = dict(wine.env, DISPLAY=display)
    last, since = None, time.monotonic()
    end = time.monotonic() + FIT_TIMEOUT
    while time.monotonic() < end:
        code, output = wine_output([args.window_info, run_e2e.CAPTION, WINE_DESKTOP], env)
        rows = {line.split()[0]: tuple(int(v) for v in line.split()[1:])
                for line in output.splitlines() if len(line.split()) == 5}
        now = (rows.get("client"), rows.get("window"), rows.get("work"))
        if code == 0 and None not in now:
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= PAGE_QUIET:
                return now
        time.sleep(0.2)
    return None


def check_fit_under_wine(args, wine, check):
    """The installed board on Wine's own desktop (with its taskbar, which takes its place from
    the work area) at each screen size and scaling of FIT_SCREENS."""
    layout = run_e2e.Layout(args.layout)
    for (width, height), dpi in FIT_SCREENS:
        what = f"Wine, {width} x {height} at {dpi * 100 // NORMAL_DPI} %"
        folder = os.path.join(args.artifacts, f"fit-{width}x{height}-{dpi}dpi")
        wine.stop()
        wine.set_dpi(dpi)
        wine.stop()
        with Desktop(folder, screen=(width, height)) as desktop:
            env = dict(wine.env, DISPLAY=desktop.display)
            desktop.spawn(["wine", "explorer", f"/desktop={WINE_DESKTOP},{width}x{height}",
                           INSTALL_DIR + r"\zentravo.exe"], "zentravo.log", env=env)
            placed = window_info(args, wine, desktop.display)
            if check(placed is not None, f"{what}: Windows shows the board's window"):
                client, outer, work = placed
                window = Window.placed(Framebuffer(desktop.framebuffer), client)
                run_e2e.check_fitted(check, window, layout, client, outer, work, dpi / NORMAL_DPI,
                                     run_e2e.RECORDS_A, what,
                                     frame_error=WINE_FRAME_ERROR * dpi / NORMAL_DPI)
            subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")])
            wine.stop()
    wine.set_dpi(NORMAL_DPI)
    wine.stop()


def scenario(args, desktop, check, wine):
    started = time.monotonic()
    wine.boot(PREFIX_TIMEOUT)
    check.note(f"a fresh Wine prefix in {time.monotonic() - started:.1f} s")
    before = wine.files()
    check.note(f"installer: {os.path.getsize(args.installer)} bytes")
    packing, next_paths = start_next_installer(args)

    port, _ = run_e2e.service_address(args)
    server = FeedServer(args.scramble, port, urllib.parse.urlsplit(args.feed_url).path)
    server.script([], default=Reply(run_e2e.message(run_e2e.RECORDS_A, run_e2e.LOG_FULL, 1)))
    server.start()

    # Installed through its pages; "Run Zentravo" starts the board from the last one.
    if not install_through_pages(args, desktop, wine, check):
        return
    check_installed(args, wine, check, args.version)
    folder = wine.unix_path(INSTALL_DIR)
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(folder) for n in ns)
    check.note(f"installed: {size} bytes in {INSTALL_DIR}")
    check_notices_and_versions(args, wine, check)
    check(find_window(run_e2e.CAPTION, WINDOW_TIMEOUT) is not None,
          "'Run Zentravo' on the finish page starts the board")

    # The board runs: the next version's installer and the uninstaller leave it alone.
    try:
        packed = packing.wait(INSTALL_TIMEOUT * 3)
    except subprocess.TimeoutExpired:
        packing.kill()
        packed = None
    if check(packed == 0, f"the next version, {next_paths['version']}, packed and signed",
             "see next-installer.log"):
        check.note(f"signed installer: {os.path.getsize(next_paths['installer'])} bytes")
    next_installer = next_paths["installer"] if packed == 0 else None
    check_refused_while_running(args, wine, check, next_installer)
    close_board(wine, check, "after the refused runs")

    # The board as a trader uses it, started from its folder.
    server.script([], default=Reply(run_e2e.MESSAGE_A))
    sound = SoundMonitor(desktop, SINK)
    check(sound.started(), "the null sink's monitor records")
    wine.stop()
    wine.warm(PREFIX_TIMEOUT)
    asked = len(server.requests)
    board = WineBoard(args, desktop, check, wine, os.path.join(folder, "zentravo.exe"))
    board.start()
    window, layout = board.window, board.layout

    first = server.wait_answered(asked + 1, 15)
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

    # The next version over this one, the board closed: in place, one entry, signed.
    if next_installer:
        started = time.monotonic()
        code = wine.run([next_installer, "/S"], INSTALL_TIMEOUT, "install-next.log")
        wine.settle()
        check(code == 0, "the next version installs over this one once the board is closed",
              f"exit code {code}")
        check.note(f"silent install over the earlier one in {time.monotonic() - started:.1f} s")
        check_installed(args, wine, check, next_paths["version"])
        check_signatures(check, next_paths, os.path.join(folder, "uninstall.exe"))

    # Today's screens, at Windows' scalings.
    server.script([], default=Reply(run_e2e.message(run_e2e.RECORDS_A, run_e2e.LOG_FULL, 1)))
    check_fit_under_wine(args, wine, check)
    server.stop()
    uninstall(wine, before, check)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("installer", "prefix", "scramble", "layout", "feed-url", "site-url", "help-url",
                 "contact-url", "partner-url", "partner-id", "artifacts"):
        parser.add_argument("--" + name, required=True)
    for name in ("version", "pack", "window-info"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    args = parser.parse_args()
    run_e2e.use_build_constants(args.headers)
    run_e2e.service_address(args)
    for path in ("installer", "prefix", "artifacts", "scramble", "layout", "window_info"):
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
