#!/usr/bin/env python3
"""The FIX price source against a real FIX engine: zentravo-service --source fix logs on to a
test venue built on QuickFIX's acceptor (fix_venue), which streams a recorded list of quotes.

    check_fix_source.py SERVICE VENUE DICTIONARY SCRAMBLE [CASE...]

Cases (all by default):
  same       the quotes keep exactly the bars and signals that their mids give through
             --source stdin; instruments the venue rejects are "not offered", not stale;
             crossed quotes are skipped and counted, locked ones are mids; a first snapshot
             stamped with a long closed minute makes no bar
  drop       the venue loses a few quotes and drops the connection mid-stream: the engine
             reconnects, has the lost quotes sent again, subscribes again; bars and signals
             equal the uninterrupted run, no quote is counted twice
  gap        a quote lost on the wire: the engine asks for it again (resend) and the bars
             equal the uninterrupted run
  reset      the venue starts its session again mid-stream with its sequence numbers back at 1
             (a broker's day start or restart): the service says so, logs on again with a
             reset within ReconnectInterval and a few seconds, /health gives the reason
             meanwhile, and the bars equal the uninterrupted run
  reset-store the same with the session's sequence numbers kept in files (FileStorePath)
  passwords  passwords of bytes that break naive masking ('|', '=', spaces, non-ASCII, quotes)
             log on, and are in no log line, metric, store file or output of the service;
             the store (FileStorePath) is private: folder 0700, files 0600, no logon's secrets
  quiet      a venue that sends heartbeats but no quote: /health and the message path answer
             503 ("no price yet"); after --stale-after each symbol is asked for again, once,
             and its quotes flow
  reoffer    a symbol the venue rejects at first is asked for again and, accepted, served
             from its first quote on (log, metric, record JSON)
  password   a wrong password: the venue's logout text is logged, logons are retried with a
             growing wait, /health is not ready, the service keeps running
  tls        TLS with a certificate from a test authority; a wrong host name and an unknown
             authority are refused before the logon (no password is sent); a port that
             accepts and never answers the handshake is given up after LogonTimeout; every
             refusal waits ReconnectInterval, then twice as long each time
  garbage    a "venue" that answers with garbage bytes: the service keeps running and says why
             the feed is down
  foreign-logout a "venue" that refuses the logon with a Logout addressed to other ids: its
             words are the reason in the log and on /health
  settings   settings that would pass unnoticed stop the start (exit 2) with the file, the
             line and what is wrong: misspelt keys (with the nearest known key), files a key
             names that are missing or that the engine cannot read; TLS off says so at start
  record     a FIX session gives a tick feed's record: it goes on with the history a tick feed
             kept (recorded, as the venue's quotes are stamped in the past), and a start on the
             simulated market's history is refused (exit 2, the file unchanged)
  kill       the service is SIGKILLed a few times mid-stream and started again on its history:
             each start logs on again at once, every CALL or PUT a message showed is in the
             record, and the bars of minutes no kill cut into equal the uninterrupted run's
  kill-store the same with the session's sequence numbers kept in files (FileStorePath)
In every case the password appears in no log line and no metric.
ZENTRAVO_FIX_SEED repeats a run's quotes and kill points."""

import os
import datetime
import random
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
from shown_signals import Scramble, kept_signals, not_recorded, shown_signals  # noqa: E402

# Not about trading hours: every instrument trades around the clock, whatever the day the test
# runs on.
AROUND_THE_CLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "around-the-clock.conf")

INSTRUMENTS = (("EURUSD", 1.0850, 5), ("USDJPY", 150.00, 3), ("AAPL", 230.00, 2))
MINUTES = 600
FIRST_MINUTE = 1704153600  # 2024-01-02T00:00Z
QUOTES_PER_MINUTE = (1, 4)
QUIET_MINUTE_CHANCE = 0.03
CROSSED_CHANCE = 0.004
LOCKED_CHANCE = 0.004
MINUTE_VOLATILITY = 0.0004
# The first instruments' tick in the minute after the last closes every bar before it.
END_MINUTE = FIRST_MINUTE + 60 * MINUTES
# Signals whose trade may still be open at the end are left out of the comparison.
SETTLED_BEFORE = END_MINUTE - 60 * 10
PASSWORD = "s3cret-Pa55word-7d1e"
# Passwords whose bytes a masking that works on text rather than on FIX fields lets through.
NASTY_PASSWORDS = ("Pa|ss-W0rd-tail", "a=b=c 554=tail-Zq", "  sp4ced  0ut-Pw9  ",
                   "pässwörd-€-Ünïcode", "q'uo\"te\\s$(x)`y`;9")
# Pieces of a password this long or longer are looked for on their own.
PASSWORD_PIECE = 5
USERNAME = "zentravo-test"

START_SECONDS = 20
# The settings' ReconnectInterval, and how much longer a logon after the venue's restart with
# new sequence numbers may take (the refused logon, the engine's one-second tick).
RECONNECT_SECONDS = 1
RESET_SLACK_SECONDS = 4
# The quiet and reoffer cases: a venue paced so that its quotes last a few seconds, a stale
# time that asks for a quiet or rejected symbol again soon, heartbeats that keep a quiet
# session up.
QUIET_PACE = "0.002"
QUIET_SECONDS = 2
QUIET_HEARTBEAT_SECONDS = 1
# Cases run in lanes of their own, beside the others: the kill cases spend most of their time
# waiting for a paced venue, the password cases for refusals and logons.
LANES = (("kill", "passwords", "password"), ("kill-store",))
# The silent TLS port's case: how long a handshake may wait (LogonTimeout).
TLS_WAIT_SECONDS = 1
RUN_SECONDS = 90
STOP_SECONDS = 15
POLL_SECONDS = 0.05
VENUE_PORT_ATTEMPTS = 3
# The kill case: the venue paced so the stream lasts about ten seconds and a board's requests
# see its messages all along; a kill falls in each of KILLS equal parts of the stream's middle.
KILL_PACE_SECONDS = 0.002
KILLS = (3, 4)
KILL_SPAN = (0.1, 0.9)
MESSAGE_POLL_SECONDS = 0.01
# The message names each instrument by its key.
MESSAGE_KEYS = {"EURUSD": "EURUSD", "USDJPY": "USDJPY", "AAPL": "Apple"}


def quotes(rng):
    rows = []
    for symbol, level, decimals in INSTRUMENTS:
        price = level
        half_spread = 10 ** -decimals
        for minute in range(MINUTES):
            if rng.random() < QUIET_MINUTE_CHANCE:
                continue
            start = FIRST_MINUTE + 60 * minute
            for second in sorted(rng.uniform(0, 29) for _ in range(rng.randint(*QUOTES_PER_MINUTE))):
                price *= 1 + rng.gauss(0, MINUTE_VOLATILITY)
                t = f"{start + second:.3f}"
                bid = f"{price - half_spread:.{decimals + 1}f}"
                offer = f"{price + half_spread:.{decimals + 1}f}"
                # Now and then a locked quote (a valid mid) or a crossed one (no market).
                kind = rng.random()
                if kind < CROSSED_CHANCE:
                    bid, offer = offer, bid
                elif kind < CROSSED_CHANCE + LOCKED_CHANCE:
                    bid = offer
                rows.append((float(t), symbol, t, bid, offer))
        rows.append((END_MINUTE + 1.0, symbol, f"{END_MINUTE + 1:.3f}",
                     f"{price - half_spread:.{decimals + 1}f}", f"{price + half_spread:.{decimals + 1}f}"))
    rows.sort(key=lambda r: r[0])
    return rows


def crossed(row):
    return float(row[3]) > float(row[4])


def usable(quote_file):
    """The quotes of a file that are ticks, and the crossed ones, which are none."""
    with open(quote_file) as f:
        rows = [line.strip().split(",") for line in f]
    bad = sum(1 for r in rows if float(r[2]) > float(r[3]))
    return len(rows) - bad, bad


def side_by_side(run, cases):
    """`run(*case)` for each case, each in a thread of its own: their processes mostly wait."""
    threads = [threading.Thread(target=run, args=tuple(case)) for case in cases]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = what()
        if value:
            return value
        time.sleep(POLL_SECONDS)
    return what()


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except OSError as e:
        return 0, str(e)


class Process:
    def __init__(self, args, log, stdin=None):
        self.log = log
        with open(log, "wb") as out:
            self.process = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def saw(self, pattern, seconds):
        return wait_for(lambda: re.search(pattern, self.text()) or self.process.poll() is not None,
                        seconds) and re.search(pattern, self.text())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


class Run:
    """One case's folder, venue and service."""

    def __init__(self, args, work, name, fail):
        self.args, self.work, self.name, self.fail = args, work, name, fail
        self.history = os.path.join(work, f"{name}.sqlite")
        self.venue = None
        self.service = None

    def path(self, suffix):
        return os.path.join(self.work, f"{self.name}.{suffix}")

    @property
    def admin(self):
        """The admin listener's port, as the running service logged it. Each start takes a
        port of the kernel's choosing: a port kept from an earlier start can be taken by
        another program while the service is down."""
        m = self.service and re.search(r"admin listener on http://127\.0\.0\.1:(\d+)",
                                       self.service.text())
        return m.group(1) if m else "0"

    def start_venue(self, quote_file, extra=(), password=PASSWORD):
        """The venue's port once it listens, or None. A free port can be taken by another
        program before the venue binds it: then it tries another."""
        password_file = self.path("venue-password")
        with open(password_file, "wb") as f:
            f.write(password.encode() + b"\n")
        for attempt in range(VENUE_PORT_ATTEMPTS):
            port = free_port()
            self.venue = Process([self.args.venue, "--port", str(port), "--quotes", quote_file,
                                  "--username", USERNAME, "--password-file", password_file,
                                  "--dictionary", self.args.dictionary, *extra],
                                 self.path(f"venue{attempt}.log"))
            if self.venue.saw(r"listening", START_SECONDS):
                return port
            self.venue.stop()
        return None

    def write_settings(self, port, password=PASSWORD, settings=()):
        """The settings file, with a password file beside it. A key given again in `settings`
        replaces the one written by default; a line without '=' goes in as it is."""
        password_file = self.path("password")
        with open(password_file, "wb") as f:
            f.write(password.encode() + b"\n")
        os.chmod(password_file, 0o600)
        config = self.path("cfg")
        lines = ["[DEFAULT]", "ConnectionType=initiator", f"ReconnectInterval={RECONNECT_SECONDS}",
                 "HeartBtInt=30",
                 "StartTime=00:00:00", "EndTime=00:00:00", f"Username={USERNAME}",
                 f"PasswordFile={password_file}", "[SESSION]", "BeginString=FIX.4.4",
                 "SenderCompID=ZENTRAVO", "TargetCompID=VENUE", "SocketConnectHost=127.0.0.1",
                 f"SocketConnectPort={port}"]
        for line in settings:
            key = line.split("=")[0] + "="
            lines = [x for x in lines if not x.startswith(key)] + [line]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return config

    def start_service(self, port, password=PASSWORD, settings=(), wait=True, options=()):
        config = self.write_settings(port, password, settings)
        self.service = Process([self.args.service, "serve", "--listen", "127.0.0.1:0", "--threads",
                                "1", "--metrics-listen", "127.0.0.1:0", "--source", "fix",
                                "--fix-settings", config, "--history", self.history,
                                "--calendar", AROUND_THE_CLOCK, *options],
                               self.path("service.log"))
        return not wait or self.service.saw(r"serving http://", START_SECONDS)

    def why(self):
        """What the venue and the service said, for a start that failed."""
        return (f"venue: {self.venue.text() if self.venue else '-'}; "
                f"service: {self.service.text()[-2000:] if self.service else '-'}")

    def metric(self, name):
        _, text = get(f"http://127.0.0.1:{self.admin}/metrics")
        m = re.search(rf"^{re.escape(name)} (\S+)$", text, re.M)
        return float(m.group(1)) if m else None

    def health(self):
        return get(f"http://127.0.0.1:{self.admin}/health")

    def public(self, path="/signals"):
        """The public listener's answer to `path`."""
        port = re.search(r"serving http://127\.0\.0\.1:(\d+)", self.service.text()).group(1)
        return get(f"http://127.0.0.1:{port}{path}")

    def stop(self):
        # The venue first: QuickFIX's TLS acceptor can hang after a refused handshake, and
        # the engine's next handshake with it would wait until its socket closes.
        if self.venue:
            self.venue.stop()
        status = self.service.stop() if self.service else None
        if status not in (0, None):
            self.fail(f"{self.name}: the service ended with {status} on SIGTERM")
        return status

    def leaks(self):
        """Where the password shows: the service's log and its metrics."""
        places = []
        if PASSWORD in self.service.text():
            places.append("the service's log")
        if self.service.process.poll() is None and PASSWORD in get(
                f"http://127.0.0.1:{self.admin}/metrics")[1]:
            places.append("the metrics")
        return places


def bars_and_signals(program, history):
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    try:
        bars = db.execute("SELECT instrument, time, open, high, low, close FROM bars "
                          "WHERE time < ? ORDER BY instrument, time", (END_MINUTE,)).fetchall()
    finally:
        db.close()
    done = subprocess.run([program, "history", "--history", history, "--csv"], capture_output=True,
                          text=True)
    rows = done.stdout.splitlines()[1:]
    return bars, rows


def seconds(stamp):
    """A time of `history --csv`, UTC seconds."""
    return int(stamp) if stamp.isdigit() else int(datetime.datetime.fromisoformat(
        stamp.replace("Z", "+00:00")).timestamp())


def given_at(row):
    """A history row's signal time."""
    return seconds(row.split(",")[2])


def settled(rows, before=None):
    """Signals whose trade has ended well before the stream does (or, given `before`, an
    instrument's first minute the signals may differ from), without their source."""
    margin = END_MINUTE - SETTLED_BEFORE
    return [",".join(row.split(",")[:8]) for row in rows
            if given_at(row) < (before[row.split(",")[1]] - margin if before else SETTLED_BEFORE)]


def reference(args, work, rows):
    """The bars and signals the quotes' mids give through standard input."""
    history = os.path.join(work, "stdin.sqlite")
    log = os.path.join(work, "stdin.log")
    service = Process([args.service, "serve", "--listen", "127.0.0.1:0", "--threads", "1",
                       "--source", "stdin", "--history", history, "--calendar",
                       AROUND_THE_CLOCK], log, stdin=subprocess.PIPE)
    if not service.saw(r"serving http://", START_SECONDS):
        raise RuntimeError(f"the stdin run did not start: {service.text()}")
    lines = "".join(f"{symbol},{t},{repr((float(bid) + float(offer)) / 2)}\n"
                    for _, symbol, t, bid, offer in rows if float(bid) <= float(offer))
    service.process.stdin.write(lines.encode())
    service.process.stdin.close()
    if not service.saw(r"stdin source has ended", RUN_SECONDS):
        raise RuntimeError(f"the stdin run did not reach its end: {service.text()}")
    service.stop()
    return bars_and_signals(args.service, history)


def same_as_reference(run, expected, fail):
    """Waits for the run's history to hold every reference bar, then compares."""
    want_bars, want_rows = expected
    got = wait_for(lambda: (lambda b: b if len(b[0]) >= len(want_bars) else None)(
        bars_and_signals(run.args.service, run.history)), RUN_SECONDS)
    got = got or bars_and_signals(run.args.service, run.history)
    if got[0] != want_bars:
        fail(f"{run.name}: {len(got[0])} bars kept, the stdin run {len(want_bars)}, not the same")
    if settled(got[1]) != settled(want_rows):
        first = next((pair for pair in zip(settled(got[1]), settled(want_rows))
                      if pair[0] != pair[1]), None)
        fail(f"{run.name}: the signals differ from the stdin run's "
             f"({len(settled(got[1]))} against {len(settled(want_rows))}; first {first})")
    return got


def case_same(args, work, quote_file, expected, fail):
    run = Run(args, work, "same", fail)
    try:
        port = run.start_venue(quote_file, ("--snapshot-first",))
        if not port or not run.start_service(port):
            return fail(f"same: did not start: {run.why()}")
        same_as_reference(run, expected, fail)
        ticks = run.metric("zentravo_fix_ticks_total")
        good, bad = usable(quote_file)
        if ticks != good:
            fail(f"same: {ticks} ticks counted for {good} quotes that are not crossed")
        skipped = run.metric('zentravo_rejected_tick_lines_total{reason="crossed"}')
        if skipped != bad or not bad:
            fail(f"same: {skipped} crossed quotes counted, {bad} sent")
        # A first snapshot tells a book that stood since a minute long closed: no bar of it.
        # EURUSD, asked for first, has one; the others may have had quotes streamed already.
        late = run.metric('zentravo_rejected_tick_lines_total{reason="late"}')
        if not 1 <= late <= len(MESSAGE_KEYS) or not re.search(
                r"fix: EURUSD snapshot at 2024-01-02T00:\d\d:[\d.]+Z is for a minute that had "
                r"closed when the venue sent it at .*, skipped", run.service.text()):
            fail(f"same: {late} quotes late, EURUSD's old first snapshot not among them")
        text = run.service.text()
        for name in ("EUR/CHF", "DELL", "BARCLAYS"):
            if len(re.findall(rf"{re.escape(name)}: not offered by the venue", text)) != 1:
                fail(f"same: {name} is not logged once as not offered")
        if run.metric('zentravo_instrument_offered{instrument="Dell"}') != 0 or \
                run.metric('zentravo_instrument_offered{instrument="EURUSD"}') != 1:
            fail("same: the metrics do not say which instruments are offered")
        port = re.search(r"serving http://127\.0\.0\.1:(\d+)", text).group(1)
        _, page = get(f"http://127.0.0.1:{port}/")
        row = re.search(r'<tr data-key="Dell">.*?</tr>', page)
        if not row or "not offered" not in row.group(0):
            fail(f"same: the record page does not show Dell as not offered: {row and row.group(0)}")
        # The offered instruments' bars are long past: stale. The others are not offered.
        status, body = run.health()
        if "Dell" in body or "not ready" in body:
            fail(f"same: /health counts an instrument that is not offered: {status} {body}")
        if not re.search(r"warn zentravo-service: FIX session settings .*: TLS OFF: the password "
                         r"goes in clear", text):
            fail("same: the start does not say that TLS is off")
        for place in run.leaks():
            fail(f"same: the password is in {place}")
    finally:
        run.stop()


def case_drop(args, work, quote_file, expected, fail, name="drop", venue_args=()):
    run = Run(args, work, name, fail)
    try:
        port = run.start_venue(quote_file, venue_args)
        if not port or not run.start_service(port):
            return fail(f"{name}: did not start: {run.why()}")
        same_as_reference(run, expected, fail)
        ticks = run.metric("zentravo_fix_ticks_total")
        total = usable(quote_file)[0]
        if ticks != total:
            fail(f"{name}: {ticks} ticks counted for {total} quotes: one counted twice or lost")
        late = run.metric('zentravo_rejected_tick_lines_total{reason="late"}')
        if late:
            fail(f"{name}: {late} ticks taken as late: a quote came twice")
        text = run.service.text()
        if not re.search(r"FIX: received 8=FIX\.4\.4\|.*\|35=4\||\|43=Y\|", text) and \
                not re.search(r"ResendRequest", text):
            fail(f"{name}: no resend seen in the service's log")
        if name == "drop":
            if run.metric("zentravo_fix_logons_total") != 2 or \
                    run.metric("zentravo_fix_disconnects_total") != 1:
                fail(f"drop: expected 2 logons and 1 disconnect, got "
                     f"{run.metric('zentravo_fix_logons_total')} and "
                     f"{run.metric('zentravo_fix_disconnects_total')}")
            if len(re.findall(r"FIX session logged on", text)) != 2:
                fail("drop: the session did not log on again")
        for place in run.leaks():
            fail(f"{name}: the password is in {place}")
    finally:
        run.stop()


def log_time(line):
    """The UTC time a stamped log line begins with, in seconds."""
    return datetime.datetime.fromisoformat(line.split(" ", 1)[0].replace("Z", "+00:00")).timestamp()


class HealthWatch:
    """Every answer /health gives while it runs, read as often as the loop can."""

    def __init__(self, run):
        self.run, self.bodies, self.stopped = run, set(), False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopped:
            self.bodies.add(self.run.health()[1].strip())
            time.sleep(POLL_SECONDS / 5)

    def stop(self):
        self.stopped = True
        self.thread.join()
        return self.bodies


def case_reset(args, work, quote_file, expected, fail, name, settings=()):
    run = Run(args, work, name, fail)
    try:
        port = run.start_venue(quote_file, ("--reset-at", str(sum(usable(quote_file)) // 2)))
        if not port or not run.start_service(port, settings=settings):
            return fail(f"{name}: did not start: {run.why()}")
        health = HealthWatch(run)
        try:
            same_as_reference(run, expected, fail)
        finally:
            bodies = health.stop()
        text = run.service.text()
        said = re.search(r"the venue began its sequence numbers again \(it sent 1, we expected "
                         r"\d+\): logging on with a reset", text)
        if not said:
            return fail(f"{name}: the venue's new numbers are not named: {text[-3000:]}")
        if not any(said.group(0) in body for body in bodies):
            fail(f"{name}: /health did not give the reason meanwhile: {sorted(bodies)}")
        lines = text.splitlines()
        down = next(log_time(x) for x in lines if "FIX session down: venue logged out" in x)
        logons = [log_time(x) for x in lines if "FIX session logged on" in x]
        if len(logons) != 2 or logons[1] - down > RECONNECT_SECONDS + RESET_SLACK_SECONDS:
            fail(f"{name}: logged on at {[round(t - down, 1) for t in logons]} s from the "
                 f"venue's restart, not once again within {RECONNECT_SECONDS} s and "
                 f"{RESET_SLACK_SECONDS} s more")
        after = text.split(said.group(0))[1]
        if not re.search(r"sent 8=FIX\.4\.4\|.*\|35=A\|34=1\|.*\|141=Y\|", after):
            fail(f"{name}: the logon after the venue's restart asked for no reset")
        ticks = run.metric("zentravo_fix_ticks_total")
        if ticks != usable(quote_file)[0]:
            fail(f"{name}: {ticks} ticks counted for {usable(quote_file)[0]} quotes")
        print(f"{name}: logged on again {logons[1] - down:.1f} s after the venue's restart")
        for place in run.leaks():
            fail(f"{name}: the password is in {place}")
    finally:
        run.stop()


def case_passwords(args, work, quote_file, fail):
    def one(n, password):
        name = f"passwords{n}"
        run = Run(args, work, name, fail)
        store = os.path.join(work, f"{name}-store")
        seen = []
        try:
            port = run.start_venue(quote_file, password=password)
            if not port or not run.start_service(port, password=password,
                                                 settings=(f"FileStorePath={store}",)):
                fail(f"{name}: did not start: {run.why()}")
                return
            if not run.service.saw(r"FIX session logged on", START_SECONDS) or not wait_for(
                    lambda: (run.metric("zentravo_fix_ticks_total") or 0) > 0, START_SECONDS):
                fail(f"{name}: the password {password!r} did not log on: {run.why()}")
            for path in ("/metrics", "/health"):
                seen.append((path, get(f"http://127.0.0.1:{run.admin}{path}")[1].encode()))
        finally:
            run.stop()
        seen.append(("the service's output", open(run.service.log, "rb").read()))
        mode = os.stat(store).st_mode & 0o777 if os.path.isdir(store) else None
        if mode != 0o700:
            fail(f"{name}: the store's folder has mode {mode and oct(mode)}, not 0700")
        for file in sorted(os.listdir(store)) if mode else []:
            path = os.path.join(store, file)
            if os.stat(path).st_mode & 0o777 != 0o600:
                fail(f"{name}: the store's {file} has mode {oct(os.stat(path).st_mode & 0o777)}")
            with open(path, "rb") as f:
                body = f.read()
            seen.append((f"the store's {file}", body))
            if re.search(rb"(^|\x01)55[34]=", body):
                fail(f"{name}: the store's {file} keeps a logon's user name or password")
        # The password, and each piece of it a masking that stops at one of its bytes leaves.
        pieces = {password.encode()} | {p.encode() for p in re.split(r"[|= ]", password)
                                        if len(p) >= PASSWORD_PIECE}
        for where, text in seen:
            for piece in pieces:
                if piece in text:
                    fail(f"{name}: {piece!r} of the password {password!r} is in {where}")

    side_by_side(one, enumerate(NASTY_PASSWORDS))


def case_quiet(args, work, quote_file, fail):
    """Heartbeats and no quote: the session is up, no instrument has a price; after
    --stale-after each covered symbol is asked for again, once, and the quotes come."""
    run = Run(args, work, "quiet", fail)
    try:
        port = run.start_venue(quote_file, ("--quiet-until-asked-again", "--pace", QUIET_PACE))
        if not port or not run.start_service(
                port, settings=(f"HeartBtInt={QUIET_HEARTBEAT_SECONDS}",),
                options=("--stale-after", str(QUIET_SECONDS))):
            return fail(f"quiet: did not start: {run.why()}")
        if not run.service.saw(r"FIX session logged on", START_SECONDS):
            return fail(f"quiet: no logon: {run.why()}")
        status, body = run.health()
        if (status, body) != (503, "not ready: no price yet\n") or run.public()[0] != 503:
            fail(f"quiet: before any quote /health answered {status} {body!r}, the message "
                 f"path {run.public()[0]}")
        asked = r"EUR/USD: no quote for \d+ s while the FIX session is up: asking for EURUSD again"
        if not run.service.saw(asked, RUN_SECONDS):
            return fail(f"quiet: EURUSD not asked for again: {run.service.text()[-2000:]}")
        if not wait_for(lambda: run.health()[0] == 200 and run.public()[0] == 200, RUN_SECONDS):
            fail(f"quiet: no quotes after asking again: /health {run.health()}")
        venue = run.venue.text()
        for symbol in ("EURUSD", "USDJPY", "AAPL"):
            if f"cancelled {symbol}" not in venue or f"request {symbol} 2" not in venue:
                fail(f"quiet: {symbol}'s subscription was not made anew")
            if f"request {symbol} 3" in venue:
                fail(f"quiet: {symbol} was asked for more than once more")
        if run.metric("zentravo_fix_session_up") != 1:
            fail("quiet: the session went down")
    finally:
        run.stop()


def case_reoffer(args, work, quote_file, fail):
    """A symbol the venue rejects at first, and accepts when asked again: served from its
    first quote on."""
    run = Run(args, work, "reoffer", fail)
    try:
        port = run.start_venue(quote_file, ("--reject-once", "AAPL", "--pace", QUIET_PACE))
        if not port or not run.start_service(port, options=("--stale-after", str(QUIET_SECONDS))):
            return fail(f"reoffer: did not start: {run.why()}")
        if not run.service.saw(r"APPLE: not offered by the venue \(AAPL: unknown symbol",
                               START_SECONDS):
            return fail(f"reoffer: AAPL was not rejected: {run.service.text()[-2000:]}")
        if not run.service.saw(r"APPLE: offered by the venue again \(AAPL\): served from this "
                               r"quote on", RUN_SECONDS):
            return fail(f"reoffer: AAPL was not offered again: {run.service.text()[-2000:]}")
        offered = 'zentravo_instrument_offered{instrument="Apple"}'
        if run.metric(offered) != 1:
            fail(f"reoffer: {offered} is {run.metric(offered)}")
        if not wait_for(lambda: newest_kept(run.history).get("Apple"), RUN_SECONDS):
            fail("reoffer: no bar of AAPL after it was offered again")
        record = run.public("/record.json")[1]
        if not re.search(r'"key":"Apple"[^}]*"covered":true,"offered":true', record):
            fail(f"reoffer: /record.json does not show Apple offered: {record[:600]}")
    finally:
        run.stop()


def case_password(args, work, quote_file, fail):
    run = Run(args, work, "password", fail)
    try:
        port = run.start_venue(quote_file)
        if not port or not run.start_service(port, password="not-" + PASSWORD):
            return fail(f"password: did not start: {run.why()}")
        # Refused logons wait ReconnectInterval (1 s), then twice as long each time: the third
        # refusal comes after about 3 s and says 4 s.
        if not run.service.saw(r"venue logged out: .*Invalid username or password; next logon in 4 s",
                               RUN_SECONDS):
            fail(f"password: no growing wait between logons: {run.service.text()[-2000:]}")
        waits = re.findall(r"Invalid username or password; next logon in (\d+) s",
                           run.service.text())
        if waits[:3] != ["1", "2", "4"]:
            fail(f"password: the waits after refused logons were {waits}, not 1, 2, 4 s")
        attempts = len(re.findall(r"logon attempt", run.venue.text()))
        if attempts != 3:
            fail(f"password: {attempts} logon attempts by the time the third wait began")
        status, body = run.health()
        if status != 503 or not body.startswith("not ready: no price yet; FIX session down: ") or \
                "Invalid username or password" not in body:
            fail(f"password: /health answered {status} {body!r}")
        if run.public()[0] != 503:
            fail(f"password: the message path answered {run.public()[0]} while never logged on")
        if run.service.process.poll() is not None:
            fail("password: the service stopped")
        if "not-" + PASSWORD in run.service.text():
            fail("password: the wrong password is in the log")
        for place in run.leaks():
            fail(f"password: the password is in {place}")
    finally:
        run.stop()


def case_settings(args, work, fail):
    """Each start ends at once with exit 2 and names the file, the line and the fault."""
    bad_dictionary = os.path.join(work, "not-a-dictionary.xml")
    with open(bad_dictionary, "w") as f:
        f.write("<fix><fields>\n")
    missing = os.path.join(work, "missing.pem")
    cases = (
        ("SocketUseSLL=Y", r"cfg:\d+: unknown key SocketUseSLL \(did you mean SocketUseSSL\?\)"),
        ("Password_File=password",
         r"cfg:\d+: unknown key Password_File \(did you mean PasswordFile\?\)"),
        ("HeartBeatInt=30", r"cfg:\d+: unknown key HeartBeatInt \(did you mean HeartBtInt\?\)"),
        ("Symbols.EURUSD=EUR/USD",
         r"cfg:\d+: unknown key Symbols\.EURUSD \(did you mean Symbol\.EURUSD\?\)"),
        (f"CertificationAuthoritiesFile={missing}",
         rf"cfg:\d+: CertificationAuthoritiesFile={re.escape(missing)}: cannot be read"),
        (f"DataDictionary={missing}",
         rf"cfg:\d+: DataDictionary={re.escape(missing)}: cannot be read"),
        (f"DataDictionary={bad_dictionary}",
         rf"cfg: the FIX engine refuses the settings: .*{re.escape(bad_dictionary)}"),
    )
    for n, (line, says) in enumerate(cases):
        run = Run(args, work, f"settings{n}", fail)
        run.start_service(free_port(), settings=(line,), wait=False)
        try:
            status = run.service.process.wait(START_SECONDS)
        except subprocess.TimeoutExpired:
            status = run.service.stop()
        text = run.service.text()
        if status != 2 or not re.search(re.escape(run.path("")) + says, text):
            fail(f"settings: {line} ended with {status}, not 2 with {says!r}: {text[-600:]}")


def make_certificates(work):
    """A test authority with a certificate for localhost, and a second, unrelated authority."""
    def openssl(*a):
        subprocess.run(["openssl", *a], check=True, capture_output=True)
    paths = {}
    for ca in ("ca", "other-ca"):
        key, cert = os.path.join(work, f"{ca}.key"), os.path.join(work, f"{ca}.pem")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                f"/CN=Zentravo test {ca}", "-keyout", key, "-out", cert)
        paths[ca] = (key, cert)
    key, csr, cert = (os.path.join(work, f"venue.{x}") for x in ("key", "csr", "pem"))
    ext = os.path.join(work, "venue.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key,
            "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", paths["ca"][1], "-CAkey", paths["ca"][0],
            "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert)
    return paths["ca"][1], paths["other-ca"][1], cert, key


def case_tls(args, work, quote_file, fail):
    ca, other_ca, cert, key = make_certificates(work)
    cases = (("tls-good", "localhost", ca, True),
             ("tls-wrong-host", "127.0.0.1", ca, False),
             ("tls-unknown-authority", "localhost", other_ca, False))

    def one(name, host, authority, logs_on):
        run = Run(args, work, name, fail)
        try:
            port = run.start_venue(quote_file, ("--tls", cert, key))
            if not port or not run.start_service(port, settings=(
                        "SocketUseSSL=Y", f"CertificationAuthoritiesFile={authority}",
                        f"SocketConnectHost={host}", f"LogonTimeout={TLS_WAIT_SECONDS}")):
                fail(f"{name}: did not start: {run.why()}")
                return
            if f"TLS on (authority {authority})" not in run.service.text():
                fail(f"{name}: the start does not say that TLS is on, with its authority")
            if logs_on:
                if not run.service.saw(r"FIX session logged on", START_SECONDS) or \
                        not wait_for(lambda: (run.metric("zentravo_fix_ticks_total") or 0) > 0,
                                     START_SECONDS):
                    fail(f"{name}: no quotes over TLS: {run.service.text()[-2000:]}")
                # The handshake's time-out watches the handshake alone, not the session after:
                # watched for twice LogonTimeout, the session stays up.
                if wait_for(lambda: (run.metric("zentravo_fix_disconnects_total") or 0) > 0,
                            TLS_WAIT_SECONDS * 2):
                    fail(f"{name}: the session did not stay up past LogonTimeout: "
                         f"{run.service.text()[-2000:]}")
            else:
                run.service.saw(r"certificate is refused", START_SECONDS)
                if re.search(r"logon attempt", run.venue.text()) or \
                        re.search(r"FIX session logged on", run.service.text()):
                    fail(f"{name}: the session logged on over an unchecked connection")
                status, body = run.health()
                if status != 503 or "certificate is refused" not in body:
                    fail(f"{name}: /health answered {status} {body!r} without a session")
                if run.service.process.poll() is not None:
                    fail(f"{name}: the service stopped")
            for place in run.leaks():
                fail(f"{name}: the password is in {place}")
        finally:
            run.stop()

    side_by_side(one, cases)


def silent_listener():
    """A port that accepts connections and never says a word. Its socket, its port and the
    connections it took."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    accepted = []

    def serve():
        while True:
            try:
                accepted.append(server.accept()[0])
            except OSError:
                return

    threading.Thread(target=serve, daemon=True).start()
    return server, server.getsockname()[1], accepted


def case_tls_silent(args, work, fail):
    server, port, accepted = silent_listener()
    run = Run(args, work, "tls-silent", fail)
    try:
        if not run.start_service(port, settings=("SocketUseSSL=Y",
                                                 f"LogonTimeout={TLS_WAIT_SECONDS}")):
            return fail(f"tls-silent: did not start: {run.why()}")
        said = (rf"TLS: the venue did not finish the handshake within {TLS_WAIT_SECONDS} s "
                rf"\(LogonTimeout\); next logon in")
        if not run.service.saw(said + " 2 s", RUN_SECONDS):
            return fail(f"tls-silent: no time-out of a silent handshake: "
                        f"{run.service.text()[-2000:]}")
        waits = re.findall(said + r" (\d+) s", run.service.text())
        if waits[:2] != ["1", "2"]:
            fail(f"tls-silent: the waits after silent handshakes were {waits}, not 1, 2 s")
        status, body = run.health()
        if status != 503 or "did not finish the handshake" not in body:
            fail(f"tls-silent: /health answered {status} {body!r}")
        if len(accepted) < 2:
            fail(f"tls-silent: {len(accepted)} connections to the silent port")
    finally:
        run.stop()  # also while a handshake waits: a clean stop
        server.close()


def fix_message(fields):
    """A FIX 4.4 message of `fields` (tag, value), with its body length and checksum."""
    body = "".join(f"{tag}={value}\x01" for tag, value in fields).encode()
    head = f"8=FIX.4.4\x019={len(body)}\x01".encode()
    return head + body + f"10={sum(head + body) % 256:03d}\x01".encode()


def case_foreign_logout(args, work, fail):
    """A venue that refuses the logon with a Logout addressed to other ids than ours: the
    engine refuses the message itself, and the venue's words are still the reason shown."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    port = server.getsockname()[1]
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d-%H:%M:%S")
    logout = fix_message([(35, "5"), (34, 1), (49, "SOMEONE"), (52, stamp), (56, "ELSE"),
                          (58, "Account disabled for this session")])

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            try:
                conn.recv(4096)
                conn.sendall(logout)
                time.sleep(0.2)
            except OSError:
                pass
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    run = Run(args, work, "foreign-logout", fail)
    try:
        if not run.start_service(port):
            return fail(f"foreign-logout: did not start: {run.why()}")
        said = "venue logged out: Account disabled for this session"
        if not run.service.saw(re.escape(said), RUN_SECONDS):
            fail(f"foreign-logout: the venue's words are not the reason: "
                 f"{run.service.text()[-2000:]}")
        status, body = run.health()
        if status != 503 or said not in body:
            fail(f"foreign-logout: /health answered {status} {body!r}")
    finally:
        run.stop()
        server.close()


def case_garbage(args, work, fail):
    """A listener that answers every connection with bytes that are no FIX."""
    rng = random.Random(7)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    port = server.getsockname()[1]
    accepted = []

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            accepted.append(conn)
            try:
                conn.recv(4096)
                conn.sendall(bytes(rng.randrange(256) for _ in range(4096)) +
                             b"8=FIX.4.4\x019=5\x0135=A\x0110=000\x01" + b"\xff" * 64)
                time.sleep(0.2)
            except OSError:
                pass
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    run = Run(args, work, "garbage", fail)
    try:
        if not run.start_service(port):
            return fail(f"garbage: did not start: {run.why()}")
        wait_for(lambda: len(accepted) >= 2, RUN_SECONDS)
        if len(accepted) < 2:
            fail(f"garbage: the service did not come back after garbage: {run.service.text()[-2000:]}")
        if run.service.process.poll() is not None:
            fail("garbage: the service stopped")
        status, body = run.health()
        if status != 503 or "FIX session down" not in body:
            fail(f"garbage: /health answered {status} {body!r}")
        for place in run.leaks():
            fail(f"garbage: the password is in {place}")
    finally:
        run.stop()
        server.close()


def kept_kind(history):
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    try:
        return db.execute("SELECT kind FROM record").fetchone()
    finally:
        db.close()


def case_record(args, work, quote_file, fail):
    """The kind of record a FIX session makes is a tick feed's: live prices, or a recorded
    stream when its quotes are stamped in the past."""
    written = {}
    for source, feed in (("stdin", b"EURUSD,1704153600,1.085\n"), ("simulated", None)):
        history = os.path.join(work, f"record-{source}.sqlite")
        service = Process([args.service, "serve", "--listen", "127.0.0.1:0", "--threads", "1",
                           "--source", source, "--history", history, "--calendar",
                           AROUND_THE_CLOCK],
                          os.path.join(work, f"record-{source}.log"),
                          stdin=subprocess.PIPE if feed else None)
        if not service.saw(r"serving http://", START_SECONDS):
            return fail(f"record: the {source} run did not start: {service.text()[-2000:]}")
        if feed:
            service.process.stdin.write(feed)
            service.process.stdin.close()
        if service.stop() != 0:
            return fail(f"record: the {source} run ended with {service.process.returncode}")
        written[source] = history

    # On the simulated market's record: refused before anything is written or sent.
    with open(written["simulated"], "rb") as f:
        before = f.read()
    run = Run(args, work, "record-refused", fail)
    run.history = written["simulated"]
    run.start_service(free_port())
    try:
        run.service.process.wait(START_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    text = run.service.text()
    if run.service.process.returncode != 2 or \
            "holds a record of the simulated market, and this start gives live prices" not in text:
        fail(f"record: a FIX start on a simulated record ended with "
             f"{run.service.process.poll()}: {text[-2000:]}")
    with open(written["simulated"], "rb") as f:
        if f.read() != before:
            fail("record: a refused FIX start changed the simulated record")
    run.service.stop()  # if it went on: its status is the failure above

    # On a tick feed's record: it goes on, and the record stays of the kind the first feed's
    # ticks told (stamped in 2024, as the venue's quotes are: a recorded tick stream).
    run = Run(args, work, "record-live", fail)
    run.history = written["stdin"]
    try:
        port = run.start_venue(quote_file)
        if not port or not run.start_service(port):
            return fail(f"record: no FIX start on a tick feed's record: {run.why()}")
    finally:
        run.stop()
    if kept_kind(written["stdin"]) != ("recorded",):
        fail(f"record: the tick feed's record holds {kept_kind(written['stdin'])} after FIX")


def venue_position(venue):
    """The index of the last quote a paced venue has sent, -1 before the first."""
    with open(venue.log, "rb") as f:
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - 4096))
        tail = f.read().decode(errors="replace")
    sent = re.findall(r"^sent (\d+) ", tail, re.M)
    return int(sent[-1]) if sent else -1


def newest_kept(history):
    """Each instrument's newest kept bar (minute start), by its message key."""
    if not os.path.exists(history):
        return {}
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    try:
        return dict(db.execute("SELECT instrument, MAX(time) FROM bars GROUP BY instrument"))
    finally:
        db.close()


def first_sent_after_logons(venue_text):
    """The index of the first quote the venue sent after each logon, by the logon's number."""
    first, logon = {}, None
    for line in venue_text.splitlines():
        m = re.match(r"logon (\d+)$", line)
        if m:
            logon = int(m.group(1))
            continue
        m = re.match(r"sent (\d+) ", line)
        if m and logon is not None and logon not in first:
            first[logon] = int(m.group(1))
    return first


def cut_minutes(rows, kills, first_sent):
    """The minutes of each instrument a kill cut into: after its newest bar kept at the kill,
    up to the minute of its last quote sent before the next logon. Those quotes went to the
    killed run, which keeps no bar before it closes and is written, or were lost on the way
    to it; a new subscription gets the book as it stands (that last quote) and the stream
    from there, never the quotes before. Each cut also gives the time of the instrument's
    first quote to the next logon."""
    cut = {key: [] for key in MESSAGE_KEYS.values()}
    for k, kept in enumerate(kills):
        start = first_sent.get(k + 2, len(rows))
        for symbol, key in MESSAGE_KEYS.items():
            after = kept.get(key, FIRST_MINUTE - 60)
            upto = next((int(r[0]) // 60 * 60 for r in reversed(rows[:start]) if r[1] == symbol),
                        after)
            resumed = next((r[0] for r in rows[start:] if r[1] == symbol), END_MINUTE)
            cut[key].append((after, max(after, upto), resumed))
    return cut


def in_cut(cut, key, minute):
    return any(after < minute <= upto for after, upto, _ in cut[key])


def unknown_exit(cut, key, expiry):
    """Whether a trade's price at expiry may be unknown to every run: its expiry falls after
    the close of the instrument's newest kept bar at a kill and before the instrument's first
    quote to the next logon, so the ticks before it went to the killed run."""
    return any(after + 60 < expiry < resumed for after, _, resumed in cut[key])


def case_kill(args, work, quote_file, rows, expected, rng, fail, name="kill", settings=()):
    """SIGKILLs at random points of a paced stream, each run started again on the history.
    The venue sees the connection close at once and stops streaming; it keeps the session's
    sequence numbers, which the killed run held in memory alone, so the new run's first logon
    asks for a reset (else the venue refuses it as "MsgSeqNum too low" and the run waits
    minutes). The new subscription gets each book as it stands and the stream from where it
    stopped: what the killed run held of its open minute, and quotes on the wire when it
    died, are gone for good, as with any venue. So only the bars of minutes no kill cut into
    must equal the uninterrupted run's, and the signals settled before the first cut. With the
    numbers kept in files (`settings`) no reset is asked for: the new run asks for what the
    killed one had not read, and the venue sends it again."""
    run = Run(args, work, name, fail)
    scramble = Scramble(args.scramble)
    kills = rng.randint(*KILLS)
    low, high = (int(len(rows) * share) for share in KILL_SPAN)
    part = (high - low) // kills
    points = [low + part * k + rng.randrange(part) for k in range(kills)]
    want_bars, want_rows = expected
    last_minutes = {}
    for instrument, minute, *_ in want_bars:
        last_minutes[instrument] = max(last_minutes.get(instrument, minute), minute)
    seen, messages, kept_at_kills, logs = set(), 0, [], []
    try:
        port = run.start_venue(quote_file, ("--pace", str(KILL_PACE_SECONDS)))
        if not port:
            return fail(f"{name}: the venue did not start: {run.why()}")
        for k in range(kills + 1):
            if not run.start_service(port, settings=settings) or not run.service.saw(
                    r"FIX session logged on", START_SECONDS):
                return fail(f"{name}: run {k} did not log on: {run.why()}")
            serving = re.search(r"serving http://127\.0\.0\.1:(\d+)", run.service.text()).group(1)
            deadline = time.monotonic() + RUN_SECONDS
            while time.monotonic() < deadline and run.service.process.poll() is None:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{serving}/signals",
                                                timeout=5) as reply:
                        messages += 1
                        seen |= shown_signals(scramble.read(reply.read()), MESSAGE_KEYS.values())
                except (urllib.error.URLError, OSError):
                    pass  # 503 while catching up or between bars
                if k < kills and venue_position(run.venue) >= points[k]:
                    break
                if k == kills and newest_kept(run.history) == last_minutes:
                    break
                time.sleep(MESSAGE_POLL_SECONDS)
            if run.service.process.poll() is not None or time.monotonic() >= deadline:
                return fail(f"{name}: run {k} stopped or did not reach its end: {run.why()}")
            if k < kills:
                run.service.process.send_signal(signal.SIGKILL)
                run.service.process.wait()
                kept_at_kills.append(newest_kept(run.history))
                logs.append(run.service.text())
        logs.append(run.service.text())
    finally:
        run.stop()

    got_bars, got_rows = bars_and_signals(args.service, run.history)
    venue_text = run.venue.text()
    logons = len(re.findall(r"^logon \d+$", venue_text, re.M))
    if logons != kills + 1:
        fail(f"{name}: {logons} logons for {kills + 1} runs")
    for k, text in enumerate(logs):
        for pattern in (r"MsgSeqNum too low", r"cannot write"):
            if re.search(pattern, text):
                fail(f"{name}: run {k} logged {pattern!r}")
    # 1. What a message showed is in the record.
    missing = not_recorded(seen, kept_signals(row.split(",") for row in got_rows))
    if missing:
        fail(f"{name}: signals shown that the record lacks: {missing[:5]}")
    if not seen:
        fail(f"{name}: no message showed a signal; the case shows nothing")
    # 2. Bars: those of minutes no kill cut into are the uninterrupted run's, and none is
    # missing or made up; a cut minute's bar is built from the quotes after the restart.
    cut = cut_minutes(rows, kept_at_kills, first_sent_after_logons(venue_text))
    want = {(b[0], b[1]): b for b in want_bars}
    got = {(b[0], b[1]): b for b in got_bars}
    compared = differ = 0
    for where in sorted(set(want) | set(got)):
        if in_cut(cut, *where):
            differ += want.get(where) != got.get(where)
            continue
        compared += 1
        if want.get(where) != got.get(where):
            fail(f"{name}: the bar {where} is {got.get(where)}, the uninterrupted run's "
                 f"{want.get(where)}")
            break
    # Signals settled before the first kill's cut are the uninterrupted run's; the later ones
    # follow indicators that have seen the cut bars.
    first_cut = {key: cuts[0][0] + 60 for key, cuts in cut.items()}
    # A trade is never settled by a guess: unsettled only where no run saw its price at expiry.
    unsettled = [row for row in got_rows if row.split(",")[6] == "UNSETTLED"]
    for row in unsettled:
        fields = row.split(",")
        # Without an entry: its price was due when the signal's delay had passed.
        ended = seconds(fields[5]) if fields[5] else given_at(row) + int(fields[10])
        if not unknown_exit(cut, fields[1], ended):
            fail(f"{name}: a trade whose price at expiry came to a running service is "
                 f"unsettled: {row}")
    if settled(got_rows, first_cut) != settled(want_rows, first_cut):
        fail(f"{name}: the signals settled before the first kill differ from the "
             "uninterrupted run's")
    cut_count = sum((upto - after) // 60 for c in cut.values() for after, upto, _ in c)
    resent = sum(bool(re.search(r"Sent ResendRequest", text)) for text in logs[1:])
    print(f"{name}: {kills} SIGKILLs at quotes {points}, {messages} messages read, {len(seen)} "
          f"signals shown, {len(got_rows)} kept; {compared} bars equal the uninterrupted run's, "
          f"{differ} of {cut_count} minutes cut by a kill differ; "
          f"{len(settled(got_rows, first_cut))} signals before the first kill compared; "
          f"{resent} restarts asked for a resend; {len(unsettled)} trades unsettled, their "
          f"expiry in a cut")


def main():
    class Args:
        pass
    args = Args()
    args.service, args.venue, args.dictionary, args.scramble = sys.argv[1:5]
    wanted = sys.argv[5:] or ["same", "drop", "gap", "reset", "reset-store", "passwords",
                              "password", "quiet", "reoffer", "tls", "tls-silent", "garbage",
                              "foreign-logout", "settings", "record", "kill", "kill-store"]
    seed = int(os.environ.get("ZENTRAVO_FIX_SEED", random.randrange(1 << 31)))
    rows = quotes(random.Random(seed))
    failures = []
    began = time.monotonic()

    def fail(message):
        print(f"FAIL: {message}", file=sys.stderr)
        failures.append(message)

    with tempfile.TemporaryDirectory() as work:
        quote_file = os.path.join(work, "quotes.csv")
        with open(quote_file, "w") as f:
            f.writelines(f"{symbol},{t},{bid},{offer}\n" for _, symbol, t, bid, offer in rows)
        expected = reference(args, work, rows) if {"same", "drop", "gap", "reset", "reset-store",
                                                   "kill", "kill-store"} & set(wanted) else None
        if expected and len(settled(expected[1])) < 20:
            fail(f"the stdin run gave only {len(settled(expected[1]))} settled signals")
        cases = {
            "same": lambda: case_same(args, work, quote_file, expected, fail),
            "drop": lambda: case_drop(args, work, quote_file, expected, fail, "drop",
                                      ("--drop-after", str(len(rows) // 2))),
            "gap": lambda: case_drop(args, work, quote_file, expected, fail, "gap",
                                     ("--gap-at", str(len(rows) // 3))),
            "reset": lambda: case_reset(args, work, quote_file, expected, fail, "reset"),
            "reset-store": lambda: case_reset(
                args, work, quote_file, expected, fail, "reset-store",
                ("FileStorePath=" + os.path.join(work, "reset-store"),)),
            "password": lambda: case_password(args, work, quote_file, fail),
            "passwords": lambda: case_passwords(args, work, quote_file, fail),
            "quiet": lambda: case_quiet(args, work, quote_file, fail),
            "reoffer": lambda: case_reoffer(args, work, quote_file, fail),
            "tls": lambda: case_tls(args, work, quote_file, fail),
            "tls-silent": lambda: case_tls_silent(args, work, fail),
            "garbage": lambda: case_garbage(args, work, fail),
            "foreign-logout": lambda: case_foreign_logout(args, work, fail),
            "record": lambda: case_record(args, work, quote_file, fail),
            "settings": lambda: case_settings(args, work, fail),
            "kill": lambda: case_kill(args, work, quote_file, rows, expected,
                                      random.Random(seed), fail),
            "kill-store": lambda: case_kill(
                args, work, quote_file, rows, expected, random.Random(seed + 1), fail,
                "kill-store", ("FileStorePath=" + os.path.join(work, "fix-store"),)),
        }
        timings = []

        def run_cases(names):
            for case in names:
                case_began = time.monotonic()
                if case in cases:
                    cases[case]()
                else:
                    fail(f"no case {case}")
                timings.append(f"{case} {time.monotonic() - case_began:.0f} s")

        # Each case has its own venue, service, ports and files.
        lanes = [threading.Thread(target=run_cases, args=([c for c in wanted if c in lane],))
                 for lane in LANES]
        for lane in lanes:
            lane.start()
        run_cases([c for c in wanted if not any(c in lane for lane in LANES)])
        for lane in lanes:
            lane.join()
    compared = (f", {len(expected[0])} bars and {len(settled(expected[1]))} settled signals "
                f"compared with the stdin run's" if expected else "")
    print(f"FIX source test: seed {seed}, {len(rows)} quotes{compared}, cases {' '.join(wanted)}: "
          f"{'passed' if not failures else f'{len(failures)} failures'}; "
          f"{time.monotonic() - began:.0f} s ({', '.join(timings)})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
