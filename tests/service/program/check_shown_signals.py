#!/usr/bin/env python3
"""Every signal a board can see is in the record, across SIGKILLs and restarts of the real
program: a replay of three instruments at high speed is read by a board's request all along
and killed at random points, each restart going on from the history; at the end every CALL or
PUT any message carried must be a signal of the history, at its instrument and bar time. A
simulated market killed while a signal its message shows waits for its entry must hold that
signal, settled without an entry, and restarted on its history must show no signal of the day
it makes up anew (the record does not take that day). Also the catch-up: a replay at --speed 60
restarted after it has played for a while must serve its next new bar (the message 200 and
/health "ok") within a bound, and until then answer 503 with /health saying it is catching up.

    check_shown_signals.py zentravo-service zentravo-scramble

ZENTRAVO_SHOWN_SEED repeats a run's kill points."""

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
from shown_signals import Scramble, kept_signals, not_recorded, shown_signals  # noqa: E402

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
# Whether a run's newest bar gave a signal depends on the seed and on the time of day (the
# simulated day ends now): runs go on seed after seed until one such signal has been seen, at
# least SIMULATED_RUNS_AT_LEAST of them and at most SIMULATED_RUNS_AT_MOST (about one run in
# eight shows one, so the bound is never reached by chance).
SIMULATED_RUNS_AT_LEAST = 8
SIMULATED_RUNS_AT_MOST = 150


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
    def __init__(self, program, folder, args):
        self.log = os.path.join(folder, "service.err")
        with open(self.log, "wb") as err:
            self.process = subprocess.Popen(
                [program, "serve", "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                 "--threads", "1", "--calendar", AROUND_THE_CLOCK] + args,
                stdin=subprocess.DEVNULL, stderr=err)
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


def check_simulated(program, scramble, folder):
    """Runs killed as soon as their first message is out: a signal of the warm-up's last bar
    waits for its entry (the next bar, a minute away) and must be in the record all the same.
    Seeds repeat the market's path, so these runs show such signals on every machine."""
    waiting = 0
    runs = 0
    for seed in range(1, SIMULATED_RUNS_AT_MOST + 1):
        if waiting > 0 and runs >= SIMULATED_RUNS_AT_LEAST:
            break
        runs += 1
        history = os.path.join(folder, f"simulated-{seed}.sqlite")
        args = ["--source", "simulated", "--history", history, "--seed", str(seed)]
        first = Service(program, folder, args)
        status, body = first.get(first.port, "/signals")
        first.kill()
        if status != 200:
            raise Failure(f"simulated: the first message answered {status}")
        text = scramble.read(body)
        shown = shown_in(text)
        kept = recorded(program, history)
        missing = not_recorded(shown, kept)
        newest = text.split(";")[2]
        fresh = [s for s in shown if s[1] == newest and s in kept]
        waiting += len(fresh)
        if missing:
            raise Failure(f"simulated: killed during an entry delay (seed {seed}), signals shown "
                          f"that the record never holds: {missing}")
        rows = rows_of(program, history)
        for key, time_, direction in fresh:
            row = next(r for r in rows if (r[1], r[2][:16] + "Z", r[3]) == (key, time_, direction))
            if row[4] or row[5] or row[9] or row[6] != "OPEN":
                raise Failure(f"simulated: a signal killed before its entry reads {row}")
        again = Service(program, folder, args)
        status, body = again.get(again.port, "/signals")
        shown = shown_in(scramble.read(body))
        again.stop()
        rows = rows_of(program, history)
        missing = not_recorded(shown, recorded(program, history))
        if status != 200 or missing:
            raise Failure(f"simulated: after a restart, signals not in the record: {missing}")
        for key, time_, direction in fresh:
            row = next(r for r in rows if (r[1], r[2][:16] + "Z", r[3]) == (key, time_, direction))
            if row[4] or row[5] or row[9] or row[6] != "UNSETTLED":
                raise Failure(f"simulated: a signal that never entered reads {row} after the "
                              "restart (UNSETTLED without an entry)")
    print(f"simulated: {runs} runs killed during an entry delay, {waiting} "
          "signals shown while waiting for their entry, all in the record")
    if waiting == 0:
        raise Failure("simulated: no signal shown at a run's newest bar is in the record at that "
                      "bar: either none waited for its entry (pick other seeds) or the record "
                      "takes a signal only when its trade enters")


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
