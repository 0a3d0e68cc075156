#!/usr/bin/env python3
"""Every signal a board can see is in the record, across SIGKILLs and restarts of the real
program: a replay of three instruments at high speed is read by a board's request all along
and killed at random points, each restart going on from the history; at the end every CALL or
PUT any message carried must be a signal of the history, at its instrument and bar time. The
simulated market, its clock set (under faketime) two seconds before a minute ends, is read
message by message from its start to its first live bar and killed there, while the signals
that bar gives wait for their entry, then restarted on its history a few minutes on: no message
shows a signal of the day it makes up before serving (the record does not take that day), a
CALL or PUT running on from that day is given at the first live bar, and every one shown is in
the record from that bar on, settled without an entry after the kill. Also the catch-up: a
replay at --speed 60 restarted after it has played for a while must serve its next new bar (the
message 200 and /health "ok") within a bound, and until then answer 503 with /health saying it
is catching up. Where a run ends on its own, `history --csv` on its file gives the figures of
its /record.json.

    check_shown_signals.py zentravo-service zentravo-scramble

ZENTRAVO_SHOWN_SEED repeats a run's kill points."""

import calendar
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True
from shown_signals import (  # noqa: E402
    Scramble, faked_clock, kept_signals, not_recorded, shown_signals)

# Not about trading hours: every instrument trades around the clock, whatever the day the test
# runs on.
AROUND_THE_CLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "around-the-clock.conf")

FIRST_MINUTE = 1704153600  # 2024-01-02T00:00Z
INSTRUMENTS = (("EURUSD", 1.0850, 5), ("USDJPY", 150.00, 3), ("AAPL", 230.00, 2))
MINUTES = 3000
FAST_SPEED = 3000  # fifty minutes of bars a second
KILLS = 6
RUN_SECONDS = (0.3, 1.5)  # how long a run serves before its kill
START_SECONDS = 30
POLL_SECONDS = 0.01
# The catch-up: a replay at the documented speed 60 (a minute of bars a second), killed after
# it has played this long past its warm start; the restart must be serving new bars within
# CATCH_UP_BOUND_SECONDS (it used to take as long as the run before had played).
CATCH_UP_PLAYED_SECONDS = 8
CATCH_UP_BOUND_SECONDS = 5
# The simulated market's seeds, and its clock at each run's start: two seconds before a minute
# ends, so that its first live bar comes at once; each restart a few minutes on.
SIMULATED_SEEDS = (3, 5, 8)
SIMULATED_START = "2024-01-02 14:00:58"
SIMULATED_RESTART_MINUTES = 3
SIMULATED_BAR_SECONDS = 20  # the longest the first live bar may take on a busy machine


class Failure(Exception):
    pass


def write_bars(folder, rng):
    paths = []
    for symbol, level, decimals in INSTRUMENTS:
        path = os.path.join(folder, f"{symbol}.csv")
        price = level
        with open(path, "w") as f:
            for m in range(MINUTES):
                close = price * (1 + rng.gauss(0, 0.0006))
                high, low = max(price, close) * 1.0001, min(price, close) * 0.9999
                f.write(f"{FIRST_MINUTE + 60 * m},{price:.{decimals}f},{high:.{decimals}f},"
                        f"{low:.{decimals}f},{close:.{decimals}f}\n")
                price = close
        paths.append(path)
    return paths


class Service:
    def __init__(self, program, folder, args, clock=None):
        self.log = os.path.join(folder, "service.err")
        # `clock`: where the program's clock starts (UTC), and goes on from.
        env = faked_clock(clock) if clock else None
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen(
                [program, "serve", "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                 "--threads", "1", "--calendar", AROUND_THE_CLOCK] + args,
                stdin=subprocess.DEVNULL, stderr=err, env=env)
        self.port = self.admin = None
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            text = self.text()
            serving = re.search(r"serving http://127\.0\.0\.1:(\d+)/", text)
            admin = re.search(r"admin listener on http://127\.0\.0\.1:(\d+)", text)
            if serving and admin:
                self.port, self.admin = int(serving.group(1)), int(admin.group(1))
                return
            time.sleep(POLL_SECONDS)
        raise Failure(f"no start: {self.text()[-500:]}")

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def get(self, port, path):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except (urllib.error.URLError, ConnectionError):
            return None, b""

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(20)


def shown_in(text):
    """The signals a descrambled message shows for the replayed instruments."""
    keys = [{"AAPL": "Apple"}.get(symbol, symbol) for symbol, *_ in INSTRUMENTS]
    return shown_signals(text, keys)


def rows_of(program, history):
    """The rows of `history --csv`: id, instrument, time, direction, entry, expiry, outcome,
    exit, source, entry_time, entry_delay."""
    done = subprocess.run([program, "history", "--history", history, "--csv"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"history: {done.stderr}")
    return [line.split(",") for line in done.stdout.splitlines()[1:]]


def recorded(program, history):
    return kept_signals(rows_of(program, history))


def figures_agree(program, service, history, what):
    """The page's overall figures are those `history --csv` gives of the service's file."""
    names = {"WIN": "won", "LOSS": "lost", "TIE": "ties", "OPEN": "open", "UNSETTLED": "unsettled"}
    for _ in range(5):  # a record built between the two reads is read again
        before = json.loads(service.get(service.port, "/record.json")[1])["overall"]
        rows = rows_of(program, history)
        after = json.loads(service.get(service.port, "/record.json")[1])["overall"]
        if before == after:
            break
    tally = {"signals": len(rows), "won": 0, "lost": 0, "ties": 0, "open": 0, "unsettled": 0}
    for row in rows:
        tally[names[row[6]]] += 1
    served = {k: after[k] for k in tally}
    if served != tally:
        raise Failure(f"{what}: the page says {served}, history --csv {tally}")


def check_replay(program, scramble, folder, rng):
    paths = write_bars(folder, rng)
    history = os.path.join(folder, "replay.sqlite")
    args = ["--data"] + paths + ["--speed", str(FAST_SPEED), "--history", history]
    seen, messages = set(), 0
    for run in range(KILLS + 1):
        service = Service(program, folder, args)
        until = time.monotonic() + rng.uniform(*RUN_SECONDS)
        while run == KILLS or time.monotonic() < until:
            status, body = service.get(service.port, "/signals")
            if status == 200:
                messages += 1
                seen |= shown_in(scramble.read(body))
            if run == KILLS and "replay source has ended" in service.text():
                figures_agree(program, service, history, "replay")
                break
            time.sleep(POLL_SECONDS)
        if run < KILLS:
            service.kill()
        else:
            service.stop()
    kept = recorded(program, history)
    missing = not_recorded(seen, kept)
    print(f"replay: {KILLS} SIGKILLs, {messages} messages read, {len(seen)} signals seen, "
          f"{len(kept)} kept")
    if not seen:
        raise Failure("replay: no signal was ever seen; the test shows nothing")
    if missing:
        raise Failure(f"replay: signals shown that the record never holds: {missing[:5]}")


def shown_all(text):
    """The signals a descrambled message shows for every instrument."""
    items = text.split(";")
    return shown_signals(text, [items[k] for k in range(5, 5 + 12 * 7, 7)])


def criteria_met(text, key):
    """The signal the criteria of `key` in a descrambled message make (c1, c2, c5 with a trend),
    whether or not the message gives it."""
    items = text.split(";")
    at = items.index(key)
    c1, c2, c3, c4, c5 = items[at + 1:at + 6]
    if c1 == "1" and c2 == "1" and c5 == "1":
        return "CALL" if c3 == "1" else "PUT" if c4 == "1" else None
    return None


def simulated_run(program, scramble, folder, history, seed, clock):
    """Reads every message of a simulated run from its start to its first live bar, and kills
    it there, while that bar's signals wait for their entry. Returns the messages' texts."""
    service = Service(program, folder,
                      ["--source", "simulated", "--history", history, "--seed", str(seed)], clock)
    texts = []
    deadline = time.monotonic() + SIMULATED_BAR_SECONDS
    while time.monotonic() < deadline:
        status, body = service.get(service.port, "/signals")
        if status == 200:
            texts.append(scramble.read(body))
            if texts[-1].split(";")[2] != texts[0].split(";")[2]:
                break
        time.sleep(POLL_SECONDS)
    service.kill()
    if len(texts) < 2 or texts[-1].split(";")[2] == texts[0].split(";")[2]:
        raise Failure(f"simulated: no live bar within {SIMULATED_BAR_SECONDS} s: "
                      f"{service.text()[-500:]}")
    return texts


def check_simulated(program, scramble, folder):
    """Runs of the simulated market with their clock set: a start reads every message up to its
    first live bar and is killed there; a restart on its history does the same. No message may
    show a signal before the first live bar, and each one shown must be a signal the record
    holds from that bar on (none of the made-up day's, nor of the run before)."""
    shown_count = continuing = waiting = 0
    for seed in SIMULATED_SEEDS:
        history = os.path.join(folder, f"simulated-{seed}.sqlite")
        minute = time.strptime(SIMULATED_START, "%Y-%m-%d %H:%M:%S")
        for run in range(2):
            start = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(
                calendar.timegm(minute) + 60 * SIMULATED_RESTART_MINUTES * run))
            texts = simulated_run(program, scramble, folder, history, seed, start)
            live_bar = texts[-1].split(";")[2]
            before = [t for t in texts if t.split(";")[2] != live_bar]
            early = set().union(*(shown_all(t) for t in before))
            if early:
                raise Failure(f"simulated: seed {seed} run {run}: messages before the first live "
                              f"bar show {sorted(early)}, signals the record does not take")
            rows = rows_of(program, history)
            kept = kept_signals(rows)
            shown = set().union(*(shown_all(t) for t in texts))
            shown_count += len(shown)
            for key, minute_, direction in shown:
                # Given at the first live bar (or later): a row of this run's.
                mine = [k for k in kept if k[0] == key and live_bar <= k[1] <= minute_]
                if not mine or max(mine, key=lambda k: k[1])[2] != direction:
                    raise Failure(f"simulated: seed {seed} run {run}: {key} {direction} shown at "
                                  f"{minute_}, not in the record from the first live bar "
                                  f"{live_bar} on ({[k for k in kept if k[0] == key][-3:]})")
                if run == 0 and criteria_met(before[-1], key) == direction:
                    continuing += 1
                row = next(r for r in rows if (r[1], r[2][:16] + "Z", r[3]) ==
                           (key, minute_, direction))
                if row[4] or row[5] or row[9] or row[6] != "OPEN":
                    raise Failure(f"simulated: a signal killed before its entry reads {row}")
                waiting += 1
        # After the last run's kill: the signals that never entered are settled without one at
        # the next start.
        again = Service(program, folder, ["--source", "simulated", "--history", history,
                                          "--seed", str(seed)],
                        time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(
                            calendar.timegm(minute) + 60 * SIMULATED_RESTART_MINUTES * 2)))
        figures_agree(program, again, history, f"simulated: seed {seed}")
        again.stop()
        for row in rows_of(program, history):
            if not row[4] and row[6] != "UNSETTLED":
                raise Failure(f"simulated: a signal that never entered reads {row} after a "
                              "restart (UNSETTLED without an entry)")
    print(f"simulated: {len(SIMULATED_SEEDS)} seeds, a start and a restart each read message by "
          f"message: {shown_count} signals shown, {continuing} running on from the made-up day, "
          f"{waiting} killed while waiting for their entry, all in the record from the first live "
          "bar")
    if continuing == 0 or shown_count == 0:
        raise Failure("simulated: no signal ran on from the made-up day into the first live bar: "
                      "pick other seeds, the test shows nothing")


def check_catch_up(program, folder, rng):
    paths = write_bars(folder, rng)
    history = os.path.join(folder, "catch-up.sqlite")
    args = ["--data"] + paths + ["--speed", "60", "--history", history]
    service = Service(program, folder, args)
    time.sleep(CATCH_UP_PLAYED_SECONDS)  # the run's length, not a wait for a state
    service.kill()
    restarted = time.monotonic()
    service = Service(program, folder, args)
    health, seen = [], []
    while time.monotonic() - restarted < CATCH_UP_BOUND_SECONDS * 4:
        status, _ = service.get(service.port, "/signals")
        _, said = service.get(service.admin, "/health")
        health.append(said.decode(errors="replace").strip())
        seen.append((status, health[-1]))
        if status == 200 and health[-1] == "ok":
            break
        time.sleep(POLL_SECONDS)
    took = time.monotonic() - restarted
    service.stop()
    print(f"catch-up at --speed 60 after {CATCH_UP_PLAYED_SECONDS} s played: serving new bars "
          f"{took:.2f} s after the restart; /health said {sorted(set(health))}")
    if took > CATCH_UP_BOUND_SECONDS:
        raise Failure(f"catch-up took {took:.1f} s: {health[-3:]}")
    if health[0] == "ok" or any(h and not (h.startswith("ok") or h.startswith("catching up"))
                                for h in health):
        raise Failure(f"/health during the catch-up said: {sorted(set(health))}")
    # The replay covers three instruments, all catching up: the message path answers 503 (the
    # message is read before /health, so a 200 while /health still says catching up is a 200
    # served on kept bars).
    if seen[0][0] != 503 or any(status == 200 and said.startswith("catching up")
                                for status, said in seen):
        raise Failure(f"the message during the catch-up: {seen[:3]}")


def main():
    program, tool = (os.path.abspath(p) for p in sys.argv[1:3])
    seed = int(os.environ.get("ZENTRAVO_SHOWN_SEED", random.randrange(2**31)))
    print(f"seed {seed} (ZENTRAVO_SHOWN_SEED repeats it)")
    rng = random.Random(seed)
    scramble = Scramble(tool)
    with tempfile.TemporaryDirectory() as folder:
        check_simulated(program, scramble, folder)
        check_replay(program, scramble, folder, rng)
        check_catch_up(program, folder, rng)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
