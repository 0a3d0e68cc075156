#!/usr/bin/env python3
"""What the FIX price source costs, on the real program against the test venue (fix_venue):

  throughput  a recorded stream of quotes for the three instruments the venue offers, sent as
              fast as the connection takes them; the service pinned to one core, the venue to
              another. Figure: quotes turned into ticks and bars per second of the service's
              processor time (all of it: the FIX engine, the bars, indicators, messages).
  latency     quotes paced 50 ms apart, each in a new minute, so each closes the bar before it;
              a client polls the message path on keep-alive and notes when the message
              changes. Figure: from the venue's send of the quote to the new message, which
              carries the bar that quote closed.

    bench/fix_source/run.py BUILD_DIR [QUOTES]     (BUILD_DIR: e.g. build/release)
"""

import http.client
import os
import random
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

FIRST_MINUTE = 1704153600
PASSWORD = "bench-password"
LATENCY_QUOTES = 200
PACE_SECONDS = 0.05


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def metric(port, name):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", "/metrics")
        text = conn.getresponse().read().decode()
        conn.close()
    except OSError:
        return 0.0  # not listening yet
    m = re.search(rf"^{re.escape(name)} (\S+)$", text, re.M)
    return float(m.group(1)) if m else 0.0


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_quotes(path, count, paced):
    rng = random.Random(5)
    symbols = (("EURUSD", 1.085, 5), ("USDJPY", 150.0, 3), ("AAPL", 230.0, 2))
    prices = [level for _, level, _ in symbols]
    with open(path, "w") as f:
        for i in range(count):
            k = 0 if paced else i % 3
            symbol, _, decimals = symbols[k]
            prices[k] *= 1 + rng.gauss(0, 0.0002)
            # Paced: one quote a minute, each closing the bar before it. Fast: many a minute.
            t = FIRST_MINUTE + (60 * i + 1 if paced else (i // 3) * 0.05)
            half = 10 ** -decimals
            f.write(f"{symbol},{t:.3f},{prices[k] - half:.{decimals + 1}f},"
                    f"{prices[k] + half:.{decimals + 1}f}\n")


def start(build, work, name, quotes, venue_args=(), pin=True, history_dir=None):
    port, admin = free_port(), free_port()
    service_bin = os.path.join(build, "src/service/zentravo-service")
    venue_bin = os.path.join(build, "tests/service/program/fix_venue")
    with open(os.path.join(work, "pw"), "w") as f:
        f.write(PASSWORD + "\n")
    os.chmod(os.path.join(work, "pw"), 0o600)
    cfg = os.path.join(work, f"{name}.cfg")
    with open(cfg, "w") as f:
        f.write("[DEFAULT]\nConnectionType=initiator\nReconnectInterval=1\nHeartBtInt=30\n"
                "StartTime=00:00:00\nEndTime=00:00:00\nUsername=bench\nPasswordFile=pw\n"
                "[SESSION]\nBeginString=FIX.4.4\nSenderCompID=ZENTRAVO\nTargetCompID=VENUE\n"
                f"SocketConnectHost=127.0.0.1\nSocketConnectPort={port}\n")
    venue_out = open(os.path.join(work, f"{name}.venue"), "w")
    venue = subprocess.Popen((["taskset", "-c", "1"] if pin else []) +
                             [venue_bin, "--port", str(port), "--quotes", quotes, "--username",
                              "bench", "--password-file", os.path.join(work, "pw"), "--dictionary",
                              os.path.join(build, "src/service/FIX44-quotes.xml"), *venue_args],
                             stdout=venue_out)
    time.sleep(0.5)
    service = subprocess.Popen((["taskset", "-c", "0"] if pin else []) +
                               [service_bin, "serve", "--listen", "127.0.0.1:0", "--threads", "1",
                                "--metrics-listen", str(admin), "--source", "fix",
                                "--fix-settings", cfg, "--history",
                                os.path.join(history_dir or work, f"{name}.sqlite")],
                               stderr=open(os.path.join(work, f"{name}.log"), "w"))
    return venue, service, admin, os.path.join(work, f"{name}.venue"), os.path.join(work, f"{name}.log")


def throughput(build, work, count):
    quotes = os.path.join(work, "fast.csv")
    write_quotes(quotes, count, paced=False)
    venue, service, admin, _, _ = start(build, work, "fast", quotes)
    try:
        while metric(admin, "zentravo_fix_session_up") != 1:
            time.sleep(0.01)
        cpu0, wall0, ticks0 = cpu_seconds(service.pid), time.monotonic(), metric(admin, "zentravo_fix_ticks_total")
        while metric(admin, "zentravo_fix_ticks_total") < count:
            time.sleep(0.05)
        cpu1, wall1 = cpu_seconds(service.pid), time.monotonic()
        ticks = count - ticks0
        return ticks, ticks / (cpu1 - cpu0), ticks / (wall1 - wall0), cpu1 - cpu0
    finally:
        service.terminate(); service.wait(); venue.terminate(); venue.wait()


def latency(build, work, history_dir=None):
    quotes = os.path.join(work, "paced.csv")
    write_quotes(quotes, LATENCY_QUOTES, paced=True)
    venue, service, admin, venue_log, service_log = start(
        build, work, "paced", quotes, ("--pace", str(PACE_SECONDS)), history_dir=history_dir)
    try:
        while not re.search(r"serving http://127\.0\.0\.1:(\d+)", open(service_log).read()):
            time.sleep(0.01)
        port, path = re.search(r"serving http://127\.0\.0\.1:(\d+)(\S*)", open(service_log).read()).groups()
        conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=5)
        seen = []  # (wall time, etag)
        last = None
        deadline = time.monotonic() + LATENCY_QUOTES * PACE_SECONDS + 30
        while time.monotonic() < deadline:
            conn.request("GET", path)
            r = conn.getresponse()
            r.read()
            tag = r.getheader("ETag")
            if tag != last:
                seen.append((time.time(), tag))
                last = tag
            if len(re.findall(r"^sent ", open(venue_log).read(), re.M)) >= LATENCY_QUOTES and \
                    time.monotonic() > deadline - 25:
                break
        sends = [float(m) for m in re.findall(r"^sent \d+ (\S+)$", open(venue_log).read(), re.M)]
        delays = []
        for sent in sends[1:]:
            after = [t for t, _ in seen if sent <= t < sent + PACE_SECONDS * 0.9]
            if after:
                delays.append((after[0] - sent) * 1000)
        return delays, len(sends)
    finally:
        service.terminate(); service.wait(); venue.terminate(); venue.wait()


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300000
    with tempfile.TemporaryDirectory() as work:
        ticks, per_cpu, per_wall, cpu = throughput(build, work, count)
        print(f"throughput: {ticks:.0f} quotes in {cpu:.2f} s of the service's processor time: "
              f"{per_cpu:,.0f} ticks per core-second ({per_wall:,.0f} per second of wall time, "
              f"the venue on the other core)")
        # The history is written, and synced, before the bar's message is served: the same run
        # with the history file in memory (/dev/shm) shows what the sync costs.
        for where, history_dir in (("history on disk", None), ("history in /dev/shm", shm(work))):
            delays, sent = latency(build, work, history_dir)
            delays.sort()
            if delays:
                print(f"latency, {where}: {len(delays)} of {sent - 1} bar-closing quotes matched "
                      f"to a new message; median {statistics.median(delays):.3f} ms, 90th "
                      f"{delays[int(len(delays) * 0.9)]:.3f} ms, max {delays[-1]:.3f} ms (quote "
                      f"sent by the venue to the new message seen by a client polling on "
                      f"keep-alive)")
            else:
                print(f"latency, {where}: no new message matched a quote")


def shm(work):
    path = os.path.join("/dev/shm", "zentravo-bench-" + os.path.basename(work))
    os.makedirs(path, exist_ok=True)
    return path


if __name__ == "__main__":
    main()
