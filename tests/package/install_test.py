#!/usr/bin/env python3
"""Installs the built Debian packages as a user does, uses what they installed, and purges
them: `apt-get install ./zentravo_*.deb ./zentravo-service_*.deb`, then the installed files
are checked with the desktop's own validators, the unit with systemd-analyze, the manual pages
with man; the installed service is started as its unit's ExecStart starts it and answers on
its default address, the installed board started by its desktop entry shows its window and
the service's signals; `apt-get purge` then leaves nothing of either package behind. The
service keeps the exchanges' trading hours: it runs on a clock set to a Wednesday afternoon
(Debian's libfaketime), when every market is open, whatever the day the test runs on.

    install_test.py --packages DIR --layout window_layout.h --headers HEADER...
                    --scramble zentravo-scramble --feed-url URL --faketime LIBRARY
                    --artifacts DIR

Needs root (it installs packages; CI runs as root) and exits 77, skipped, without it. The
programs run in private network, process and /tmp namespaces, so the service's fixed port
meets nothing else on the machine. Whatever happens, the packages and the state the test
made are removed at the end; an installation the test did not make is never touched."""

import argparse
import calendar
import glob
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from build_constants import Constants  # noqa: E402
from desktop import Desktop, enter_network_namespace  # noqa: E402
from feed_server import scrambler, wait_listening  # noqa: E402
from run_e2e import Checks  # noqa: E402
from screen import Framebuffer, Layout, Window  # noqa: E402

PACKAGES = ("zentravo", "zentravo-service")
APP_ID = "com.zentravo.Board"
UNIT = "zentravo-service.service"
ICON_SIZES = (16, 24, 32, 48, 64)
# Where a Debian 12 system keeps what the packages install.
BIN = "/usr/bin"
# The board's helper that plays the alert chime.
CHIME = "/usr/libexec/zentravo/zentravo-chime"
UNIT_FILE = "/lib/systemd/system/" + UNIT
# The unit's price source: a setting of the deployment, kept as a conffile.
SOURCE_FILE = "/etc/default/zentravo-service"
# The trading calendar the unit hands to the service as a credential, a conffile too.
CALENDAR_FILE = "/etc/zentravo/calendar.conf"
# A Wednesday afternoon between the US and the UK clock changes: every market open.
EVERY_MARKET_OPEN = "2026-03-11T15:00:00Z"
DESKTOP_FILE = f"/usr/share/applications/{APP_ID}.desktop"
METAINFO_FILE = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/" + UNIT
# systemd's %S for a system unit, and where a DynamicUser's StateDirectory really lives.
STATE_ROOT = "/var/lib"
PRIVATE_STATE_ROOT = "/var/lib/private"
# systemd takes dynamic users from this range.
DYNAMIC_UIDS = range(61184, 65520)
# Folders searched for anything named after the packages, before and after.
SEARCHED = ["/etc", "/var/lib", "/var/cache/apt/archives", "/usr/bin", "/usr/libexec", "/usr/lib/systemd",
            "/lib/systemd", "/usr/share/applications", "/usr/share/icons/hicolor",
            "/usr/share/metainfo", "/usr/share/man", "/usr/share/doc"]

# Bounds: apt waits for another apt to finish; the service builds a day of history first; the
# board's first update runs at start and waits at most 5 s for the service.
APT_LOCK_SECONDS = 300
APT_SECONDS = 600
SERVICE_START_SECONDS = 60
WINDOW_SECONDS = 30
FIRST_UPDATE_SECONDS = 20
STOP_SECONDS = 10
EXIT_SKIPPED = 77


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def installed(package):
    done = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    return done.returncode == 0 and done.stdout.strip() not in ("", "not-installed")


def named_after_packages():
    """Every path in the searched folders whose name contains "zentravo"."""
    found = set()
    for top in SEARCHED:
        for folder, dirs, files in os.walk(top):
            found.update(os.path.join(folder, n) for n in dirs + files if "zentravo" in n)
    return found


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-o", f"DPkg::Lock::Timeout={APT_LOCK_SECONDS}", *args],
               env=env, timeout=APT_SECONDS)


def unit_settings(path):
    """The [Service] settings of a unit file: name to list of values, in order."""
    settings, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                name, value = line.split("=", 1)
                settings.setdefault(name.strip(), []).append(value.strip())
    return settings


def environment_file(path):
    """The variables an EnvironmentFile= sets: KEY=VALUE lines, a value maybe quoted."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";")) and "=" in line:
                key, value = line.split("=", 1)
                values[key.strip()] = " ".join(shlex.split(value))
    return values


def exec_command(exec_start, variables, credentials):
    """The words of an ExecStart= as systemd runs it: %S is the state root of system units, %d
    the folder of the unit's credentials, and an unquoted $VAR word becomes the words of the
    variable's value."""
    command = []
    for word in shlex.split(exec_start.replace("%S", STATE_ROOT).replace("%d", credentials)):
        if word.startswith("$") and not word.startswith("${"):
            command += variables.get(word[1:], "").split()
        else:
            command.append(word)
    return command


def desktop_entry(path):
    entry, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


class StateDirectory:
    """The service's StateDirectory as systemd makes it for a DynamicUser, since systemd does
    not run on the test machine: the folder in /var/lib/private (closed to everyone else)
    owned by a user of its own, reached through a link in /var/lib; in the service's own mount
    namespace, /var/lib/private is an open tmpfs holding only that folder. Left in place
    afterwards: purging the package is what must remove it."""

    def __init__(self, name, mode):
        self.link = os.path.join(STATE_ROOT, name)
        self.folder = os.path.join(PRIVATE_STATE_ROOT, name)
        self.uid = next(uid for uid in DYNAMIC_UIDS if not user_exists(uid))
        os.makedirs(PRIVATE_STATE_ROOT, mode=0o700, exist_ok=True)
        os.makedirs(self.folder)
        os.chmod(self.folder, mode)
        os.chown(self.folder, self.uid, self.uid)
        os.symlink(os.path.join("private", name), self.link)

    def open_in_this_namespace(self, scratch):
        """Mounts as systemd does for the service; only this mount namespace sees it."""
        hold = os.path.join(scratch, "state")
        os.makedirs(hold)
        for command in (["mount", "--bind", self.folder, hold],
                        ["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", PRIVATE_STATE_ROOT],
                        ["mkdir", self.folder],
                        ["mount", "--bind", hold, self.folder]):
            subprocess.run(command, check=True)


def user_exists(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def check_installed_files(check, lists):
    board, service = lists["zentravo"], lists["zentravo-service"]
    want_board = {f"{BIN}/zentravo", CHIME, DESKTOP_FILE, METAINFO_FILE,
                  "/usr/share/man/man1/zentravo.1.gz",
                  f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"}
    want_board |= {f"/usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
    want_service = {f"{BIN}/zentravo-service", UNIT_FILE, SOURCE_FILE, CALENDAR_FILE,
                    "/usr/share/man/man1/zentravo-service.1.gz",
                    "/usr/share/zentravo-service/FIX44-quotes.xml"}
    check(want_board <= set(board), "zentravo installs the program, its chime's player, its desktop entry, "
          "metainfo, manual page and icons", f"missing {sorted(want_board - set(board))}")
    check(want_service <= set(service), "zentravo-service installs the program, its unit, "
          "its price source file, its calendar file, its manual page and the FIX data "
          "dictionary",
          f"missing {sorted(want_service - set(service))}")
    conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", "zentravo-service"]).stdout
    for conffile in (SOURCE_FILE, CALENDAR_FILE):
        check(conffile in conffiles.split(), f"{conffile} is a conffile, kept on upgrades",
              conffiles.strip())
    for path in sorted(want_board | want_service):
        check(os.path.isfile(path), f"{path} is on disk")
    tests = [p for p in board + service if re.search(r"(^|/)(tst_|test_|bench|fuzz)", p)
             or p.startswith(BIN + "/") and os.path.basename(p) not in PACKAGES]
    check(not tests, "no test, benchmark or build tool is installed", f"{tests}")

    done = run(["desktop-file-validate", DESKTOP_FILE])
    check(done.returncode == 0 and not done.stdout.strip(),
          "desktop-file-validate passes on the installed desktop entry", done.stdout.strip())
    done = run(["appstreamcli", "validate", "--no-net", METAINFO_FILE])
    check(done.returncode == 0, "appstreamcli validate passes on the installed metainfo",
          (done.stdout + done.stderr).strip())
    entry = desktop_entry(DESKTOP_FILE)
    icon = entry.get("Icon", "")
    check(icon == APP_ID and all(
        os.path.isfile(f"/usr/share/icons/hicolor/{s}x{s}/apps/{icon}.png") for s in ICON_SIZES),
        "the desktop entry's icon is installed in the hicolor theme at every size", icon)

    done = run(["systemd-analyze", "verify", UNIT_FILE])
    check(done.returncode == 0 and not done.stderr.strip(),
          "systemd-analyze verify passes on the installed unit", done.stderr.strip())
    check(os.path.realpath(ENABLED_LINK) == os.path.realpath(UNIT_FILE),
          "the unit is enabled for multi-user.target", ENABLED_LINK)

    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    for page, must in (("zentravo-service", ["--listen", "EXIT STATUS", "SIGTERM", UNIT,
                                              "--metrics-listen", "NOTIFY_SOCKET"]),
                       ("zentravo", ["zentravo-service(1)"])):
        # man finds the installed page; it is read from the file itself, since man-db would
        # show a formatted copy it keeps from an earlier install of the same version (every
        # build's files carry the changelog's date, older than that copy).
        where = run(["man", "-w", page], env=env).stdout.strip()
        check(where == f"/usr/share/man/man1/{page}.1.gz", f"man finds the installed {page}(1)",
              where)
        done = run(["man", "--warnings", "-l", where or page], env=env)
        text = re.sub(r".\x08", "", done.stdout)
        missing = [m for m in must if m not in text]
        check(done.returncode == 0 and not missing and not done.stderr.strip(),
              f"man {page} renders without warnings", f"status {done.returncode}, missing "
              f"{missing}, {done.stderr.strip()}")


def run_programs(args):
    """Inside the private namespaces: the installed service as its unit starts it, the
    installed board as its desktop entry starts it, on a virtual display."""
    enter_network_namespace()
    check = Checks()
    check.note("in private network, process and /tmp namespaces: the installed programs")
    url = urllib.parse.urlsplit(args.feed_url)
    port = url.port or 80
    settings = unit_settings(UNIT_FILE)
    exec_start = settings["ExecStart"][-1]
    # The price source comes from the file the unit names; as shipped, the simulated market.
    check(settings.get("EnvironmentFile") == [SOURCE_FILE],
          f"the unit reads its price source from {SOURCE_FILE}",
          f"{settings.get('EnvironmentFile')}")
    variables = environment_file(SOURCE_FILE)
    check(variables.get("ZENTRAVO_SOURCE_ARGS") ==
          f"--source simulated --history {STATE_ROOT}/zentravo/simulated.sqlite" and
          "$ZENTRAVO_SOURCE_ARGS" in exec_start.split(),
          "the shipped source file names the simulated market with a history of its own, and "
          "ExecStart passes it on", f"{variables}, {exec_start}")
    # The credentials systemd hands to the service (LoadCredential=NAME:PATH), in a folder of
    # their own that the service's user may read, as systemd makes it.
    state = StateDirectory(settings["StateDirectory"][0],
                           int(settings.get("StateDirectoryMode", ["0755"])[0], 8))
    credentials = os.path.join("/run", "zentravo-test-credentials")
    shutil.rmtree(credentials, ignore_errors=True)
    os.makedirs(credentials, mode=0o500)
    for credential in settings.get("LoadCredential", []):
        name, source = credential.split(":", 1)
        target = os.path.join(credentials, name)
        shutil.copyfile(source, target)
        os.chmod(target, 0o400)
        os.chown(target, state.uid, state.uid)
    os.chown(credentials, state.uid, state.uid)
    check(settings.get("LoadCredential") == [f"calendar.conf:{CALENDAR_FILE}"],
          f"the unit hands {CALENDAR_FILE} to the service", f"{settings.get('LoadCredential')}")
    # %S is the state root of system units, %d its credentials; no other specifier.
    command = exec_command(exec_start, variables, credentials)
    check(not any("%" in word or "$" in word for word in command),
          "the unit's ExecStart uses only %S, %d and the source file's variable", exec_start)
    check(command[command.index("--calendar") + 1] == os.path.join(credentials, "calendar.conf")
          if "--calendar" in command else False,
          "ExecStart reads the calendar the unit hands it", exec_start)
    check(command[0] == f"{BIN}/zentravo-service", "ExecStart starts the installed program",
          command[0])
    check(settings.get("DynamicUser") == ["yes"] and
          settings.get("StateDirectory") == ["zentravo"],
          "the unit runs as a dynamic user with the state directory zentravo")
    umask = int(settings.get("UMask", ["0022"])[0], 8)

    os.makedirs(args.artifacts, exist_ok=True)
    with Desktop(args.artifacts) as desktop:
        state.open_in_this_namespace(desktop.root)
        log = open(os.path.join(args.artifacts, "zentravo-service.log"), "wb")
        offset = calendar.timegm(time.strptime(EVERY_MARKET_OPEN, "%Y-%m-%dT%H:%M:%SZ"))
        offset -= int(time.time())
        service = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd="/",
                                   user=state.uid, group=state.uid, extra_groups=[],
                                   umask=umask,
                                   env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                                        "LD_PRELOAD": args.faketime,
                                        "FAKETIME": f"{offset:+d}s",
                                        "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        log.close()
        try:
            check_service(check, args, service, port, state, command)
            check_board(check, args, desktop)
            service.terminate()
            try:
                status = service.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, f"the service stops on SIGTERM within {STOP_SECONDS} s with "
                  "status 0", f"status {status}")
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()
            shutil.rmtree(credentials, ignore_errors=True)
    # The state stays for the purge to remove; the outer test removes it if purging does not.
    return report(check)


def check_service(check, args, service, port, state, command):
    end = time.monotonic() + SERVICE_START_SECONDS
    listening = False
    while not listening and service.poll() is None and time.monotonic() < end:
        listening = wait_listening(port, 0.5)
    if not check(listening, f"the installed service listens on 127.0.0.1:{port}",
                 f"exit status {service.poll()}, see zentravo-service.log"):
        raise SystemExit(report(check))
    scramble = scrambler(args.scramble)
    try:
        with urllib.request.urlopen(args.feed_url + "&rand=0", timeout=5) as reply:
            status, body = reply.status, reply.read()
    except OSError as error:
        status, body = error, b""
    text = scramble(body.decode("latin-1")).decode("latin-1")
    build = Constants(args.headers)
    check(status == 200 and text.startswith(build.kVersionTag + build.kItemSeparator),
          f"it answers the board's address {args.feed_url} with a signal message",
          f"{status}: {text[:40]}")
    # On the shipped source nobody can take the simulation for a market.
    log = text.split(build.kItemSeparator + "trade_log" + build.kItemSeparator, 1)[-1]
    check(log.startswith("SIMULATED PRICES"),
          "its trade log begins with SIMULATED PRICES on the shipped source", log[:60])
    with open(os.path.join(args.artifacts, "zentravo-service.log"), errors="replace") as f:
        started = f.read()
    check("serving http://127.0.0.1:" in started and "(SIMULATED PRICES" in started,
          "its start-up line says SIMULATED PRICES on the shipped source", started.strip())
    history = os.path.join(state.link, "simulated.sqlite")
    ok = os.path.isfile(history) and os.stat(history).st_uid == state.uid
    check(ok, "it keeps its history in its state directory, as its own user", history)
    # The admin listener the unit asks for answers its health check.
    if "--metrics-listen" in command:
        admin = command[command.index("--metrics-listen") + 1]
        try:
            with urllib.request.urlopen(f"http://{admin}/health", timeout=5) as reply:
                status, body = reply.status, reply.read().decode("latin-1")
        except OSError as error:
            status, body = error, ""
        check(status == 200 and body.startswith("ok"),
              f"its admin listener on {admin} says it is healthy", f"{status}: {body[:60]}")


def check_board(check, args, desktop):
    entry = desktop_entry(DESKTOP_FILE)
    # Field codes (%f, %U, ...) stand for files or addresses; the menu passes none.
    command = [w for w in shlex.split(entry["Exec"]) if not re.fullmatch(r"%[a-zA-Z]", w)]
    env = desktop.env()
    program = shutil.which(command[0], path=env["PATH"])
    check(program == f"{BIN}/zentravo", "the desktop entry starts the installed board",
          f"{entry['Exec']} -> {program}")
    layout = Layout(args.layout)
    build = Constants(args.headers)
    framebuffer = Framebuffer(desktop.framebuffer)
    started = time.monotonic()
    board = desktop.spawn(command, "zentravo.log", env=env)
    window = Window.find(framebuffer, WINDOW_SECONDS, caption=build.kCaption)
    if not check(window is not None, "the board shows its window", "see zentravo.log"):
        return
    window.watch_caption(desktop)
    wm_class = run(["xprop", "-id", window.id, "WM_CLASS"]).stdout
    classes = re.findall(r'"([^"]*)"', wm_class)
    check(entry.get("StartupWMClass") in classes,
          "the window's WM_CLASS is the desktop entry's StartupWMClass",
          f"{wm_class.strip()} vs {entry.get('StartupWMClass')}")

    # Before its first message the board shows no criteria marks; each record of the
    # service's message puts a tick or a cross in all five cells of its row.
    cells = [layout.criterion(r, k) for r in range(1, layout.rows + 1)
             for k in range(1, layout.criteria + 1)]

    def marked(frame):
        return all(frame.cell(c) in ("tick", "cross") for c in cells)

    frame, ok = window.wait_for(marked, FIRST_UPDATE_SECONDS)
    check(ok, "the board shows the installed service's criteria in every row",
          f"{[frame.cell(c) for c in cells]}")
    caption = window.wait_caption_after(build.kCaption, started, FIRST_UPDATE_SECONDS)
    check(caption is not None, f"the caption is back to '{build.kCaption}' after the update",
          window.name())
    window.screenshot(os.path.join(args.artifacts, "board.png"))
    check(board.poll() is None, "the board is still running")
    desktop.stop(board)


def report(check):
    if check.failed:
        print(f"{len(check.failed)} check(s) failed:", *check.failed, sep="\n  ")
        return 1
    return 0


def main(args):
    if os.geteuid() != 0:
        print("install_test: skipped, it installs packages and needs root")
        return EXIT_SKIPPED
    check = Checks()
    debs = {p: glob.glob(os.path.join(args.packages, f"{p}_*.deb")) for p in PACKAGES}
    if not check(all(len(found) == 1 for found in debs.values()),
                 f"one .deb of each package in {args.packages}", f"{debs}"):
        return 1
    marker = os.path.join(args.artifacts, "installed-by-test")
    os.makedirs(args.artifacts, exist_ok=True)
    already = [p for p in PACKAGES if installed(p)]
    if already and not os.path.exists(marker):
        check(False, "the packages are not installed before the test",
              f"{already} installed: this test purges what it installs and leaves an "
              "installation it did not make alone; purge them first")
        return report(check)
    if already:
        check.note(f"purging {already}, left by an interrupted run of this test")
        apt("purge", *already)
    before = named_after_packages()
    lists = {}
    try:
        open(marker, "w").close()
        done = apt("install", *(os.path.abspath(debs[p][0]) for p in PACKAGES))
        with open(os.path.join(args.artifacts, "apt-install.log"), "w") as f:
            f.write(done.stdout + done.stderr)
        if not check(done.returncode == 0 and all(installed(p) for p in PACKAGES),
                     "apt-get install ./zentravo_*.deb ./zentravo-service_*.deb",
                     done.stderr.strip()[-2000:]):
            return report(check)
        for p in PACKAGES:
            lists[p] = run(["dpkg", "-L", p], check=True).stdout.split("\n")
            lists[p] = [path for path in lists[p] if path and path != "/."]
        check_installed_files(check, lists)

        inside = subprocess.run([sys.executable, os.path.abspath(__file__), "--inside",
                                 *sys.argv[1:]])
        check(inside.returncode == 0, "the installed programs work together (checks above)")

        done = apt("purge", *PACKAGES)
        with open(os.path.join(args.artifacts, "apt-purge.log"), "w") as f:
            f.write(done.stdout + done.stderr)
        check(done.returncode == 0 and not any(installed(p) for p in PACKAGES),
              "apt-get purge zentravo zentravo-service", done.stderr.strip()[-2000:])
        check_nothing_left(check, lists, before)
    finally:
        for p in PACKAGES:
            if installed(p):
                apt("purge", *PACKAGES)
                break
        for path in (os.path.join(STATE_ROOT, "zentravo"),
                     os.path.join(PRIVATE_STATE_ROOT, "zentravo")):
            if os.path.islink(path) or os.path.isfile(path):
                os.remove(path)
            elif os.path.isdir(path):
                shutil.rmtree(path)
        if os.path.isdir(PRIVATE_STATE_ROOT) and not os.listdir(PRIVATE_STATE_ROOT) and \
                not run(["dpkg-query", "-S", PRIVATE_STATE_ROOT]).stdout:
            os.rmdir(PRIVATE_STATE_ROOT)
        if not any(installed(p) for p in PACKAGES) and os.path.exists(marker):
            os.remove(marker)
    took = time.monotonic() - check.start
    if not check.failed:
        print(f"all checks passed in {took:.0f} s")
    return report(check)


def check_nothing_left(check, lists, before):
    left = []
    for package, paths in lists.items():
        for path in paths:
            if not os.path.lexists(path):
                continue
            # A folder stays while it is another package's too (/usr/bin, /usr/share/man ...)
            # or holds others' files (/lib, a link to /usr/lib on a merged system).
            if os.path.isdir(path) and (run(["dpkg-query", "-S", path]).returncode == 0
                                        or os.listdir(path)):
                continue
            left.append(path)
    check(not left, "every file and folder that dpkg -L listed is gone after the purge",
          f"{left}")
    new = sorted(named_after_packages() - before)
    check(not new, "nothing named after the packages is left in /etc, /var/lib or /usr",
          f"{new}")


def parse():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("packages", "layout", "scramble", "feed-url", "faketime", "artifacts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


if __name__ == "__main__":
    arguments = parse()
    arguments.artifacts = os.path.abspath(arguments.artifacts)
    arguments.packages = os.path.abspath(arguments.packages)
    sys.exit(run_programs(arguments) if arguments.inside else main(arguments))
