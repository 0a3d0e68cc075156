#!/usr/bin/env python3
"""A restarted service gives the signals of one that never stopped, on the real program: a
stream of tick lines goes through zentravo-service --source stdin once from start to end (the
reference), and once with SIGKILLs at random points, each restart given the ticks again from
the first minute some instrument has not kept a bar of (ticks of minutes it has kept are late
and skipped). The history the killed and restarted runs leave must equal the reference's
signal for signal and outcome for outcome, and keep the same bars. After every kill the file
must read and hold a beginning of the reference's signals.

    check_restart_ticks.py path/to/zentravo-service [kills]

ZENTRAVO_RESTART_SEED repeats a run's ticks and kill points."""

import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

# Not about trading hours: every instrument trades around the clock, whatever the day the test
# runs on.
AROUND_THE_CLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "around-the-clock.conf")

# The stream: a few instruments over more minutes than a history keeps bars of (so that late
# restarts rebuild the indicators from the newest kept bars alone), ticks only in the first
# half of each minute so that no pause of the writer (well under 30 s) lets the clock close a
# bar early.
INSTRUMENTS = (("EURUSD", 1.0850, 5), ("USDJPY", 150.00, 3), ("AAPL", 230.00, 2))
MINUTES = 3300
FIRST_MINUTE = 1704153600  # 2024-01-02T00:00Z
TICKS_PER_MINUTE = (1, 4)
QUIET_MINUTE_CHANCE = 0.03  # a minute without ticks: no bar for it
MINUTE_VOLATILITY = 0.0004

# Bounds on what the test waits for.
START_SECONDS = 20
RUN_SECONDS = 60
STOP_SECONDS = 10
POLL_SECONDS = 0.02
# A kill falls this long after a run's last write.
KILL_DELAY_SECONDS = (0.0, 0.12)


def ticks(rng):
    lines = []
    for symbol, level, decimals in INSTRUMENTS:
        price = level
        for minute in range(MINUTES):
            if rng.random() < QUIET_MINUTE_CHANCE:
                continue
            start = FIRST_MINUTE + 60 * minute
            for second in sorted(rng.uniform(0, 29) for _ in range(rng.randint(*TICKS_PER_MINUTE))):
                price *= 1 + rng.gauss(0, MINUTE_VOLATILITY)
                lines.append((start + second, f"{symbol},{start + second:.3f},{price:.{decimals}f}\n"))
    lines.sort(key=lambda line: line[0])
    return lines


class Service:
    def __init__(self, program, history, log):
        self.log = log
        with open(log, "wb") as err:
            self.process = subprocess.Popen(
                [program, "serve", "--listen", "127.0.0.1:0", "--threads", "1", "--source",
                 "stdin", "--history", history, "--calendar", AROUND_THE_CLOCK],
                stdin=subprocess.PIPE, stderr=err)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, seconds):
        """True once the service has written `pattern` on standard error."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if re.search(pattern, self.text()):
                return True
            if self.process.poll() is not None:
                break
            time.sleep(POLL_SECONDS)
        return bool(re.search(pattern, self.text()))

    def write(self, lines):
        self.process.stdin.write("".join(lines).encode())
        self.process.stdin.flush()

    def end_input(self):
        self.process.stdin.close()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.process.stdin.close()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.kill()
            return None


def kept_bars(history):
    """Every bar the file keeps, and the newest bar's time of each instrument."""
    if not os.path.exists(history):
        return [], {}
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    try:
        rows = db.execute("SELECT instrument, time, open, high, low, close FROM bars "
                          "ORDER BY instrument, time").fetchall()
    finally:
        db.close()
    newest = {}
    for instrument, minute, *_ in rows:
        newest[instrument] = max(newest.get(instrument, minute), minute)
    return rows, newest


def agrees(line, expected):
    """Whether a history's CSV line holds the reference's signal, with the reference's entry
    unless it has not entered yet, and outcome unless it is still open."""
    fields, wanted = line.split(","), expected.split(",")
    open_now = fields[6] == "OPEN"
    # A signal killed before its entry: entry, expiry and entry time still to come.
    if fields[4] == "" and open_now:
        fields[4:6], fields[9] = wanted[4:6], wanted[9]
    return fields[:6] == wanted[:6] and fields[8:] == wanted[8:] and \
        (open_now or fields[6:8] == wanted[6:8])


def begins(lines, reference):
    """Whether a history's CSV lines hold the reference's first signals (header first)."""
    return len(lines) <= len(reference) and all(map(agrees, lines, reference))


def differences(lines, reference, same=str.__eq__, shown=3):
    """The first signals of a history's CSV lines that are not `same` as the reference's,
    both sides, for a failure to show what changed."""
    out = [f"  {'':10}{reference[0]}"]
    for i in range(1, max(len(lines), len(reference))):
        ours = lines[i] if i < len(lines) else "(none)"
        theirs = reference[i] if i < len(reference) else "(none)"
        if i < len(lines) and i < len(reference) and same(ours, theirs):
            continue
        out += [f"  restarted {ours}", f"  reference {theirs}"]
        shown -= 1
        if shown == 0:
            break
    return "\n".join(out)


def csv_of(program, history):
    done = subprocess.run([program, "history", "--history", history, "--csv"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"history --csv {history}: {done.stderr.strip()}")
    return done.stdout.splitlines()


def main():
    program = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 16
    seed = int(os.environ.get("ZENTRAVO_RESTART_SEED", random.randrange(1 << 31)))
    rng = random.Random(seed)
    began = time.monotonic()
    failures = []

    def fail(message):
        print(f"FAIL: {message}", file=sys.stderr)
        failures.append(message)

    stream = ticks(rng)
    with tempfile.TemporaryDirectory() as work:
        # The reference: every tick through one run.
        reference_file = os.path.join(work, "reference.sqlite")
        service = Service(program, reference_file, os.path.join(work, "reference.err"))
        if not service.wait_for(r"serving http://", START_SECONDS):
            fail(f"the reference run did not start: {service.text()}")
            return 1
        service.write(line for _, line in stream)
        service.end_input()
        if not service.wait_for(r"stdin source has ended", RUN_SECONDS):
            fail(f"the reference run did not reach the end of its ticks: {service.text()}")
        service.stop()
        reference = csv_of(program, reference_file)
        reference_bars, _ = kept_bars(reference_file)
        signals = len(reference) - 1
        if signals < 100:
            fail(f"the reference run gave only {signals} signals")

        # Killed and restarted: each run is given the ticks from the first minute some
        # instrument has no kept bar of, a random number of them, and is killed.
        history = os.path.join(work, "restarted.sqlite")
        names = {"EURUSD": "EURUSD", "USDJPY": "USDJPY", "AAPL": "Apple"}
        cutting = 0
        kept = 0
        late = 0
        finished = False
        for k in range(kills + 1):
            _, newest = kept_bars(history)
            resume = min((newest[names[s]] + 60 if names[s] in newest else FIRST_MINUTE)
                         for s, _, _ in INSTRUMENTS)
            rest = [line for t, line in stream if t >= resume]
            last = k == kills
            service = Service(program, history, os.path.join(work, f"run{k}.err"))
            if not service.wait_for(r"serving http://", START_SECONDS):
                fail(f"run {k} did not start: {service.text()}")
                service.kill()
                break
            if last:
                service.write(rest)
                service.end_input()
                if not service.wait_for(r"stdin source has ended", RUN_SECONDS):
                    fail(f"the last run did not reach the end of its ticks: {service.text()}")
                service.stop()
                finished = True
            else:
                # Twice the average share of the stream at most, so the kills fall all along.
                service.write(rest[:rng.randint(1, 2 * len(stream) // (kills + 1))])
                time.sleep(rng.uniform(*KILL_DELAY_SECONDS))
                if service.process.poll() is not None:
                    fail(f"run {k} had stopped before its kill: {service.text()}")
                service.kill()
            late += len(re.findall(r"for a minute already closed, skipped", service.text()))

            now = csv_of(program, history)
            count = len(now) - 1
            if count > kept and not last:
                cutting += 1
            if count < kept:
                fail(f"kill {k}: {kept} signals before, {count} after")
            kept = count
            if not begins(now, reference):
                fail(f"run {k}: the kept signals are not the reference's first {count}; the "
                     f"first that differ:\n{differences(now, reference[:len(now)], agrees)}")
        restarted_bars, _ = kept_bars(history)

    if finished:
        if now != reference:
            fail(f"the restarted runs kept {len(now) - 1} signals that differ from the "
                 f"reference's {signals}; the first that differ:\n"
                 f"{differences(now, reference)}")
        if restarted_bars != reference_bars:
            fail(f"the restarted runs kept {len(restarted_bars)} bars, the reference "
                 f"{len(reference_bars)}, not the same")
    print(f"restart test: seed {seed}, {len(stream)} ticks, {kills} SIGKILLs ({cutting} after "
          f"signals were added), {late} ticks of kept minutes skipped as late; {signals} signals "
          f"and {len(reference_bars)} bars compared with an uninterrupted run: "
          f"{'equal' if not failures else 'NOT equal'}; {time.monotonic() - began:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
