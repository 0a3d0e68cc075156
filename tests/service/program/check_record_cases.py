#!/usr/bin/env python3
"""What the record counts, through the real program: only what a trader could have traded,
under one set of terms, in a file nothing can swap. Each case runs zentravo-service as an
operator would and reads what it serves and what `history` reads from its file:

  recorded   ticks stamped in the past make a record of a recorded tick stream, labelled as
             such with its span, which then refuses live ticks (and a stop right after the
             first tick keeps the kind it told); a live feed refuses ticks stamped behind the
             clock, and its page says what "live" guarantees
  swap       a history copied over a running service's file: a second service refuses it (the
             log beside it is in use), the first stops with exit 1, and the file passes
             SQLite's integrity_check and goes on
  terms      a payout above the stake is refused; a file made under one expiry and entry delay
             refuses a start under others, naming both; the page states the kept terms
  settle     ticks with repeated whole-second stamps: every exit is the last tick stamped at or
             before the expiry, checked against a plain recomputation from the ticks
  first-tick a first tick in pence for pounds, a staircase of just-allowed jumps, a misprint sent
             twice and, after a restart, a first tick far from the kept close reach no bar
  warm-up    a fresh history on the simulated market, and on a replay, holds no signal at start

Wherever a service serves, `history --csv` on its file gives the figures of its /record.json.

    check_record_cases.py zentravo-service zentravo-scramble [case ...]

ZENTRAVO_RECORD_SEED repeats a run's random prices."""

import calendar
import json
import math
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
from shown_signals import Scramble, faked_clock  # noqa: E402

FIRST_MINUTE = 1704153600  # 2024-01-02T00:00Z
START_SECONDS = 20
STATE_SECONDS = 30  # the longest a state waited for may take on a busy machine
POLL_SECONDS = 0.02
LIVE_LAG_SECONDS = 10  # a live feed's tick comes within this long of its stamp
# Not about trading hours: every instrument trades around the clock, whatever the day the test
# runs on and the prices' stamps, unless a case asks for the standard hours.
AROUND_THE_CLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "around-the-clock.conf")


class Failure(Exception):
    pass


class Service:
    """The real program, its standard input on a pipe when it reads ticks."""

    started = []  # every one, to be ended after its case whatever happened

    def __init__(self, program, folder, name, args, expect_start=True, clock=None,
                 hours=AROUND_THE_CLOCK):
        Service.started.append(self)
        self.log = os.path.join(folder, f"{name}.err")
        # `clock`: where the program's clock starts (UTC), and goes on from; `hours`: the
        # calendar file, the standard hours if none.
        env = faked_clock(clock) if clock else None
        calendar = ["--calendar", hours] if hours else []
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen(
                [program, "serve", "--listen", "127.0.0.1:0", "--threads", "1"] + calendar + args,
                stdin=subprocess.PIPE, stderr=err, env=env)
        self.port = None
        if expect_start:
            self.port = self.wait_for_port()

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait_for_port(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            found = re.search(r"serving http://127\.0\.0\.1:(\d+)/", self.text())
            if found:
                return int(found.group(1))
            time.sleep(POLL_SECONDS)
        raise Failure(f"{self.log}: no start: {self.text()[-800:]}")

    def wait_for(self, pattern, seconds=STATE_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.text()):
                return True
            if self.process.poll() is not None:
                break
            time.sleep(POLL_SECONDS)
        return bool(re.search(pattern, self.text()))

    def wait_for_exit(self, seconds=STATE_SECONDS):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def write(self, lines):
        """False once the program no longer reads its input."""
        try:
            self.process.stdin.write("".join(lines).encode())
            self.process.stdin.flush()
            return True
        except BrokenPipeError:
            return False

    def end_input(self):
        self.process.stdin.close()

    def get(self, path):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=5) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def record(self):
        status, body = self.get("/record.json")
        if status != 200:
            raise Failure(f"/record.json answered {status}")
        return json.loads(body)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        status = self.wait_for_exit(20)
        if status is None:
            self.process.kill()
        return status


def history_rows(program, history):
    done = subprocess.run([program, "history", "--history", history, "--csv"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"history --csv {history}: {done.stderr.strip()}")
    lines = done.stdout.splitlines()
    return [dict(zip(lines[0].split(","), line.split(","))) for line in lines[1:]], done.stderr


def tally_of(rows):
    counts = {"signals": len(rows), "won": 0, "lost": 0, "ties": 0, "open": 0, "unsettled": 0}
    names = {"WIN": "won", "LOSS": "lost", "TIE": "ties", "OPEN": "open",
             "UNSETTLED": "unsettled"}
    for row in rows:
        counts[names[row["outcome"]]] += 1
    return counts


def figures_agree(program, service, history, what):
    """The page's figures, overall and per instrument, are those `history --csv` gives."""
    for _ in range(5):  # a record built between the two reads is read again
        before = service.record()
        rows, _ = history_rows(program, history)
        after = service.record()
        if before["overall"] == after["overall"]:
            break
    fields = ("signals", "won", "lost", "ties", "open", "unsettled")
    served = {k: after["overall"][k] for k in fields}
    if served != tally_of(rows):
        raise Failure(f"{what}: the page says {served}, history --csv {tally_of(rows)}")
    for instrument in after["instruments"]:
        mine = [r for r in rows if r["instrument"] == instrument["key"]]
        if {k: instrument["record"][k] for k in fields} != tally_of(mine):
            raise Failure(f"{what}: {instrument['key']}: the page says {instrument['record']}, "
                          f"history --csv {tally_of(mine)}")
    return served


def walk(rng, symbol, level, decimals, minutes, per_minute, first=FIRST_MINUTE, step=0.0004):
    """(time, line) of a random walk's ticks, `per_minute` a minute at random seconds."""
    price, ticks = level, []
    for minute in range(minutes):
        start = first + 60 * minute
        for second in sorted(rng.uniform(0, 59) for _ in range(per_minute)):
            price *= 1 + rng.gauss(0, step)
            ticks.append((start + second, f"{symbol},{start + second:.3f},{price:.{decimals}f}\n"))
    return ticks


def kept(history, sql):
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def case_recorded(program, tool, folder, rng):
    history = os.path.join(folder, "recorded.sqlite")
    stream = []
    for symbol, level, decimals in (("EURUSD", 1.085, 5), ("USDJPY", 150.0, 3)):
        stream += walk(rng, symbol, level, decimals, 150, 3)
    stream.sort()
    # Only the two instruments of the stream are covered, so no "No new bar" note of the
    # others heads the trade log.
    service = Service(program, folder, "recorded", ["--source", "stdin", "--history", history,
                                                    "--instruments", "EURUSD,USDJPY"])
    service.write(line for _, line in stream)
    service.end_input()
    if not service.wait_for("stdin source has ended"):
        raise Failure(f"recorded: the stream did not end: {service.text()[-800:]}")
    record = service.record()
    if record.get("record_kind") != "recorded" or not record.get("recorded_prices"):
        raise Failure(f"recorded: 2024 ticks piped in made a record of kind "
                      f"{record.get('record_kind')!r}, recorded_prices "
                      f"{record.get('recorded_prices')!r}")
    if not record["span"]["from"].startswith("2024-01-02T0"):
        raise Failure(f"recorded: the span is {record['span']}")
    _, page = service.get("/")
    if b"RECORDED PRICES: these signals and outcomes come from a recorded tick stream" not in page:
        raise Failure("recorded: the page does not say its prices are recorded")
    _, body = service.get("/signals")
    log = Scramble(tool).read(body).split(";")[-6].split("|")[0]
    if not log.startswith("RECORDED PRICES of 2024-01-02T0"):
        raise Failure(f"recorded: the trade log begins {log!r}")
    figures = figures_agree(program, service, history, "recorded")
    service.stop()
    _, said = history_rows(program, history)
    if "RECORDED PRICES: a record of a recorded tick stream" not in said:
        raise Failure(f"recorded: history --csv says {said!r}")

    # The same file then given ticks stamped now: refused, one by one; its bars stay in 2024.
    newest = kept(history, "SELECT max(time) FROM bars")[0][0]
    again = Service(program, folder, "recorded-then-live",
                    ["--source", "stdin", "--history", history])
    now = time.time()
    again.write(f"EURUSD,{now - 0.5 + k * 0.1:.3f},1.0851\n" for k in range(5))
    if not again.wait_for(r"is live \(within 10 s of the clock\), and this record is of a "
                          r"recorded tick stream"):
        raise Failure(f"recorded: a live tick on the recorded record: {again.text()[-800:]}")
    again.stop()
    if kept(history, "SELECT max(time) FROM bars")[0][0] != newest or \
            kept(history, "SELECT kind FROM record") != [("recorded",)]:
        raise Failure("recorded: live ticks reached the recorded record")

    # A stop at once after the first tick told the kind keeps it.
    brief_file = os.path.join(folder, "brief.sqlite")
    brief = Service(program, folder, "recorded-brief", ["--source", "stdin", "--history",
                                                        brief_file])
    brief.write([f"EURUSD,{FIRST_MINUTE},1.085\n"])
    if not brief.wait_for("its ticks are stamped in the past"):
        raise Failure(f"recorded: one 2024 tick told no kind: {brief.text()[-800:]}")
    brief.stop()
    if kept(brief_file, "SELECT kind FROM record") != [("recorded",)]:
        raise Failure(f"recorded: stopped after its first tick, the history keeps the kind "
                      f"{kept(brief_file, 'SELECT kind FROM record')}")

    # A live feed: ticks stamped now; one stamped behind the clock is refused.
    live_file = os.path.join(folder, "live.sqlite")
    live = Service(program, folder, "live", ["--source", "stdin", "--history", live_file])
    now = time.time()
    live.write(f"GBPUSD,{now - 1 + k * 0.2:.3f},1.2700\n" for k in range(4))
    live.write([f"GBPUSD,{now - 60:.3f},1.2701\n"])
    if not live.wait_for(r"s behind the clock \(a live feed's at most 10 s\), skipped"):
        raise Failure(f"recorded: a live feed took a tick a minute old: {live.text()[-800:]}")
    status, page = live.get("/")
    deadline = time.monotonic() + STATE_SECONDS
    while b"Live prices: every tick was stamped within 10 s" not in page and \
            time.monotonic() < deadline:
        time.sleep(0.2)
        status, page = live.get("/")
    if b"Live prices: every tick was stamped within 10 s" not in page:
        raise Failure("recorded: a live record's page does not say what live guarantees")
    live.stop()
    print(f"recorded: a stream stamped in 2024 made a recorded record ({figures['signals']} "
          f"signals, span {record['span']['from']} to {record['span']['to']}), refused live "
          "ticks after; a live feed refused a tick a minute behind")


def case_swap(program, folder, rng):
    history = os.path.join(folder, "swap.sqlite")
    stream = walk(rng, "EURUSD", 1.085, 5, 400, 2)
    first = Service(program, folder, "swap-first", ["--source", "stdin", "--history", history])
    first.write(line for _, line in stream[:300])
    deadline = time.monotonic() + STATE_SECONDS
    while time.monotonic() < deadline and kept(history, "SELECT count(*) FROM bars")[0][0] < 100:
        time.sleep(POLL_SECONDS)
    # Held still while the file is replaced, so that the second service meets it running.
    first.process.send_signal(signal.SIGSTOP)
    shutil.copyfile(history, history + ".copy")
    os.replace(history + ".copy", history)
    second = Service(program, folder, "swap-second", ["--source", "stdin", "--history", history],
                     expect_start=False)
    status = second.wait_for_exit()
    said = second.text()
    first.process.send_signal(signal.SIGCONT)
    if status != 1 or f"in use by another zentravo-service (pid {first.process.pid})" not in said \
            or "serving" in said:
        second.stop()
        first.stop()
        raise Failure(f"swap: a second service on the replaced file ended {status}: {said[-800:]}")
    # The first one finds its path names another file: it stops writing, saves the record it
    # held beside the path, and ends with 1.
    first.write(line for _, line in stream[300:])
    status = first.wait_for_exit()
    saved = f"{history}.replaced-{first.process.pid}"
    if status != 1 or "its path no longer names the file this service opened" not in \
            first.text() or f"the record it held is saved as {saved}" not in first.text():
        first.stop()
        raise Failure(f"swap: the first service went on with status {status}: "
                      f"{first.text()[-800:]}")
    # What the path names is the copy: as much of the record as the copy took (a copy of the
    # file alone leaves out what its log held), whole and readable, with nothing of the other
    # file's log to be read into it.
    check = kept(history, "PRAGMA integrity_check")
    log = os.path.getsize(history + "-wal") if os.path.exists(history + "-wal") else 0
    if check != [("ok",)] or log != 0:
        raise Failure(f"swap: the file after the swap: integrity_check {check}, its log beside it "
                      f"{log} bytes")
    rows, _ = history_rows(program, history)
    # The first service's own record, whole.
    saved_rows, _ = history_rows(program, saved)
    saved_bars = kept(saved, "SELECT count(*) FROM bars")[0][0]
    if kept(saved, "PRAGMA integrity_check") != [("ok",)] or saved_bars < 100:
        raise Failure(f"swap: the saved record holds {saved_bars} bars")
    # The file the path names goes on with a service of its own, whose page and file agree.
    third = Service(program, folder, "swap-third", ["--source", "stdin", "--history", history])
    third.write(line for _, line in stream)
    third.end_input()
    if not third.wait_for("stdin source has ended"):
        raise Failure(f"swap: the service after the swap: {third.text()[-800:]}")
    figures = figures_agree(program, third, history, "swap")
    if third.stop() != 0 or kept(history, "PRAGMA integrity_check") != [("ok",)]:
        raise Failure(f"swap: a service on the file after the swap: {third.text()[-800:]}")
    print(f"swap: a second service refused the replaced file, the first stopped with exit 1 and "
          f"saved its record ({len(saved_rows)} signals, {saved_bars} bars); the file passes "
          f"integrity_check ({len(rows)} signals in the copy) and serves on "
          f"({figures['signals']} signals)")


def case_terms(program, folder, rng):
    refused = Service(program, folder, "payout", ["--payout", "1.5", "--history",
                                                  os.path.join(folder, "payout.sqlite")],
                      expect_start=False)
    status = refused.wait_for_exit()
    if status != 2 or "at most 1 (0.80 pays 80 %; a binary option's win pays at most its " \
            "stake)" not in refused.text():
        refused.stop()
        raise Failure(f"terms: --payout 1.5 ended {status}: {refused.text()[-500:]}")

    bars = os.path.join(folder, "EURUSD.csv")
    with open(bars, "w") as f:
        price = 1.085
        for m in range(600):
            close = price * (1 + rng.gauss(0, 0.0006))
            f.write(f"{FIRST_MINUTE + 60 * m},{price:.5f},{max(price, close) * 1.0001:.5f},"
                    f"{min(price, close) * 0.9999:.5f},{close:.5f}\n")
            price = close
    history = os.path.join(folder, "terms.sqlite")
    replay = ["--data", bars, "--speed", "1000000", "--history", history]
    first = Service(program, folder, "terms-first", replay + ["--expiry", "1", "--entry-delay", "0"])
    if not first.wait_for("replay source has ended"):
        raise Failure(f"terms: the replay did not end: {first.text()[-500:]}")
    _, page = first.get("/")
    if b"The terms kept with this record, under which every trade is made" not in page or \
            b"it runs 1 min from its entry" not in page:
        raise Failure("terms: the page does not state the kept terms")
    figures = figures_agree(program, first, history, "terms")
    first.stop()
    second = Service(program, folder, "terms-second", replay, expect_start=False)
    status = second.wait_for_exit()
    said = second.text()
    wanted = ("holds a record made under expiry 1 min, entry 0 s after signal, payout 0.80, "
              "1 min bars, and this start asks for expiry 5 min, entry 15 s after signal, "
              "payout 0.80, 1 min bars")
    if status != 2 or wanted not in said:
        second.stop()
        raise Failure(f"terms: a start under other terms ended {status}: {said[-800:]}")
    print(f"terms: --payout 1.5 refused; a record of {figures['signals']} signals of 1 min "
          "refused a start of 5 min, naming both")


def case_settle(program, folder, rng):
    """Ticks stamped to the whole second, two or three a second at times."""
    history = os.path.join(folder, "settle.sqlite")
    ticks = []
    for symbol, level, decimals in (("EURUSD", 1.07267, 5), ("GBPUSD", 1.27, 5)):
        price = level
        for second in range(0, 300 * 60, 4):
            for _ in range(rng.choice((1, 1, 2, 3))):
                price *= 1 + rng.gauss(0, 0.00008)
                ticks.append((FIRST_MINUTE + second, symbol, round(price, decimals)))
    ticks.sort(key=lambda t: t[0])
    service = Service(program, folder, "settle", ["--source", "stdin", "--history", history])
    service.write(f"{s},{t},{p}\n" for t, s, p in ticks)
    service.end_input()
    if not service.wait_for("stdin source has ended"):
        raise Failure(f"settle: the stream did not end: {service.text()[-500:]}")
    figures = figures_agree(program, service, history, "settle")
    service.stop()
    rows, _ = history_rows(program, history)
    checked = repeated = 0
    wrong = []
    for row in rows:
        if row["outcome"] not in ("WIN", "LOSS", "TIE"):
            continue
        expiry = calendar.timegm(time.strptime(row["expiry"], "%Y-%m-%dT%H:%M:%SZ"))
        mine = [p for t, s, p in ticks if s == row["instrument"] and t <= expiry]
        at_expiry = [p for t, s, p in ticks if s == row["instrument"] and t == expiry]
        exit_ = mine[-1]
        entry = float(row["entry"])
        outcome = "TIE" if exit_ == entry else \
            "WIN" if (exit_ > entry) == (row["direction"] == "CALL") else "LOSS"
        checked += 1
        repeated += len(at_expiry) > 1
        if float(row["exit"]) != exit_ or row["outcome"] != outcome:
            wrong.append(f"{','.join(row.values())}: the ticks give {exit_} {outcome}")
    if checked < 20 or repeated == 0:
        raise Failure(f"settle: {checked} settled trades, {repeated} with several ticks at the "
                      "expiry second: the test shows nothing")
    if wrong:
        raise Failure(f"settle: {len(wrong)} of {checked} exits differ from the ticks': "
                      f"{wrong[:3]}")
    print(f"settle: {checked} settled trades ({figures['signals']} signals), {repeated} with "
          "several ticks stamped at their expiry second: every exit the last tick by the expiry")


def case_first_tick(program, folder, rng):
    history = os.path.join(folder, "first.sqlite")
    lines = []
    t = FIRST_MINUTE + 1
    # Barclays' first tick in pence for pounds, then the right ones.
    for price in [240.50] + [2.405 + 0.001 * k for k in range(20)]:
        lines.append(f"BARC,{t},{price}\n")
        t += 6
    # EUR/USD: its level, then thirty ticks each 4.9 % above the one before, in 30 s.
    base = FIRST_MINUTE + 180
    lines += [f"EURUSD,{base + k},1.085\n" for k in range(3)]
    lines += [f"EURUSD,{base + 3 + k},{1.085 * 1.049 ** (k + 1):.5f}\n" for k in range(30)]
    lines += [f"EURUSD,{base + 60 + k * 10},1.085\n" for k in range(12)]
    # GBP/USD: a misprint sent twice between good ticks.
    base = FIRST_MINUTE + 360
    for k, price in enumerate([1.27, 1.2701, 1.2702, 1.60, 1.60, 1.2703] +
                              [1.2703 + 0.0001 * j for j in range(10)]):
        lines.append(f"GBPUSD,{base + 10 * k},{price}\n")
    lines.sort(key=lambda line: float(line.split(",")[1]))
    service = Service(program, folder, "first-tick", ["--source", "stdin", "--history", history])
    service.write(lines)
    service.end_input()
    if not service.wait_for("stdin source has ended"):
        raise Failure(f"first-tick: the stream did not end: {service.text()[-500:]}")
    figures_agree(program, service, history, "first-tick")
    service.stop()
    highs = dict(kept(history, "SELECT instrument, max(high) FROM bars GROUP BY instrument"))
    bounds = {"Barclays": 2.5, "EURUSD": 1.085 * 1.05, "GBPUSD": 1.30}
    over = {k: v for k, v in highs.items() if v > bounds[k]}
    if over or set(highs) != set(bounds):
        raise Failure(f"first-tick: kept bars reach {highs} (at most {bounds})")

    # After a restart the first tick is judged by the kept close.
    newest = kept(history, "SELECT max(time) FROM bars WHERE instrument = 'GBPUSD'")[0][0]
    again = Service(program, folder, "first-tick-again",
                    ["--source", "stdin", "--history", history])
    t = newest + 120
    again.write([f"GBPUSD,{t},1.60\n"] + [f"GBPUSD,{t + 20 * k},1.2705\n" for k in range(1, 8)])
    again.end_input()
    if not again.wait_for("stdin source has ended"):
        raise Failure(f"first-tick: the restart did not end: {again.text()[-500:]}")
    again.stop()
    high = kept(history, "SELECT max(high) FROM bars WHERE instrument = 'GBPUSD'")[0][0]
    if high > 1.30:
        raise Failure(f"first-tick: after a restart GBP/USD's bars reach {high}")
    print(f"first-tick: kept bars stay at their level ({highs}); after a restart a first tick of "
          "1.60 against a kept close of 1.27 reached no bar")


def case_warm_up(program, folder, rng):
    shown = []
    for name, args in (("simulated", ["--seed", "3"]), ("replay", None)):
        # The simulated market's clock ten seconds into a minute: no live bar for fifty.
        clock = "2024-01-02 14:00:10" if name == "simulated" else None
        history = os.path.join(folder, f"warm-{name}.sqlite")
        if args is None:
            bars = os.path.join(folder, "USDJPY.csv")
            with open(bars, "w") as f:
                price = 150.0
                for m in range(3000):
                    close = price * (1 + rng.gauss(0, 0.0006))
                    f.write(f"{FIRST_MINUTE + 60 * m},{price:.3f},{max(price, close) * 1.0001:.3f},"
                            f"{min(price, close) * 0.9999:.3f},{close:.3f}\n")
                    price = close
            args = ["--data", bars, "--speed", "1"]
        # The simulated market keeps the standard hours on its clock: a Tuesday afternoon.
        service = Service(program, folder, f"warm-{name}", args + ["--history", history],
                          clock=clock, hours=None if name == "simulated" else AROUND_THE_CLOCK)
        record = service.record()
        figures = figures_agree(program, service, history, f"warm-up {name}")
        service.stop()
        if record["overall"]["signals"] != 0:
            raise Failure(f"warm-up: a fresh {name} history shows {record['overall']['signals']} "
                          "signals at start")
        shown.append(f"{name} {figures['signals']}")
    print(f"warm-up: signals at start on a fresh history: {', '.join(shown)}")


CASES = {
    "recorded": lambda p, t, f, r: case_recorded(p, t, f, r),
    "swap": lambda p, t, f, r: case_swap(p, f, r),
    "terms": lambda p, t, f, r: case_terms(p, f, r),
    "settle": lambda p, t, f, r: case_settle(p, f, r),
    "first-tick": lambda p, t, f, r: case_first_tick(p, f, r),
    "warm-up": lambda p, t, f, r: case_warm_up(p, f, r),
}


def main():
    sys.stdout.reconfigure(line_buffering=True)
    program, tool = (os.path.abspath(p) for p in sys.argv[1:3])
    wanted = sys.argv[3:] or list(CASES)
    seed = int(os.environ.get("ZENTRAVO_RECORD_SEED", random.randrange(2**31)))
    print(f"seed {seed} (ZENTRAVO_RECORD_SEED repeats it)")
    failures = 0
    for name in wanted:
        began = time.monotonic()
        with tempfile.TemporaryDirectory() as folder:
            try:
                CASES[name](program, tool, folder, random.Random(seed))
                print(f"  {name}: passed in {time.monotonic() - began:.1f} s")
            except Failure as failure:
                print(f"FAIL: {failure}", file=sys.stderr)
                failures += 1
            finally:
                for service in Service.started:
                    if service.process.poll() is None:
                        service.process.send_signal(signal.SIGCONT)
                        service.process.kill()
                        service.process.wait()
                Service.started.clear()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
