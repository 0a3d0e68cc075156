#!/usr/bin/env python3
"""The track record page in a real browser, from the real service.

The service replays a day of made-up bars for all twelve instruments into a fresh history
file; once the replay has ended its record no longer changes. Headless Chromium (Debian's
`chromium`) then loads the page from the service: the DOM it builds must name the twelve
instruments and show, per instrument and overall, the figures that `zentravo-service history
--summary` prints for the same file. The page must need no script, carry its security
headers, and a screenshot is taken at a desktop's and at a phone's width.

    record_page_browser.py --service zentravo-service --headers src/feed/instruments.h
                           --artifacts DIR [--chromium chromium]
"""

import argparse
import html.parser
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from build_constants import Constants  # noqa: E402
from http_get import http_get  # noqa: E402

# Not about trading hours: every instrument trades around the clock, whatever the day the test
# runs on.
AROUND_THE_CLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "around-the-clock.conf")

MINUTES = 20 * 60  # of bars; the replay reads half ahead and plays the rest ...
SPEED = 36000  # ... in a second
START = 1797292800  # 2026-12-15 00:00 UTC
SEED = 16
# A regime of drift lasts this many minutes: long enough for trends the rules can see.
REGIME_MINUTES = 90
START_BOUND_S = 20
BROWSER_BOUND_S = 60
SCREENS = {"desktop": (1280, 2200), "phone": (390, 2600)}
# Chromium with a profile of its own and nothing that reaches out: the network is closed
# here, and lookups it would wait for make it hang.
CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-extensions", "--hide-scrollbars"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, bound_s, step_s=0.05):
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step_s)
    raise Failure(f"{what}: not within {bound_s} s")


def write_bars(path, keys):
    """A random walk per instrument with drifting regimes, one-minute bars."""
    rng = random.Random(SEED)
    with open(path, "w") as f:
        f.write("symbol,time,open,high,low,close\n")
        for key in keys:
            price = 100.0
            drift = 0.0
            for m in range(MINUTES):
                if m % REGIME_MINUTES == 0:
                    drift = rng.choice((-1, 1)) * rng.uniform(0.0002, 0.0006)
                close = price * math.exp(drift + rng.gauss(0, 0.0008))
                high = max(price, close) * (1 + abs(rng.gauss(0, 0.0003)))
                low = min(price, close) * (1 - abs(rng.gauss(0, 0.0003)))
                f.write(f"{key},{START + 60 * m},{price:.5f},{high:.5f},{low:.5f},{close:.5f}\n")
                price = close


class Tables(html.parser.HTMLParser):
    """Every table by id: its rows as (data-key, [cell texts]); also the elements' ids and
    whether any script element is in the document."""

    def __init__(self):
        super().__init__()
        self.tables, self.ids, self.scripts = {}, {}, 0
        self._table = None
        self._row = None
        self._cell = None
        self._id_text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag == "table":
            self._table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self._table is not None:
            self._row = (a.get("data-key"), [])
        elif tag in ("td", "th") and self._row is not None:
            self._cell = []
        if "id" in a:
            self._id_text.append([a["id"], tag, []])

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row[1].append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self._table.append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None
        for entry in reversed(self._id_text):
            if entry[1] == tag:
                self.ids[entry[0]] = "".join(entry[2]).strip()
                self._id_text.remove(entry)
                break

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)
        for entry in self._id_text:
            entry[2].append(data)


def summary_rows(text):
    """The history summary's rows by name: [signals, wins, losses, ties, open, unsettled,
    hit rate, interval]."""
    rows = {}
    row = re.compile(r"^(.{14}) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+) +(\S+)   (.+)$")
    for line in text.splitlines():
        m = row.match(line)
        if m:
            rows[m[1].strip()] = [m[i] for i in range(2, 10)]
    return rows


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def chromium(binary, profile, *args):
    command = [binary, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *args]
    try:
        done = subprocess.run(command, capture_output=True, timeout=BROWSER_BOUND_S)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"chromium did not finish within {BROWSER_BOUND_S} s: "
                      f"{(e.stderr or b'')[-1500:].decode(errors='replace')}")
    check(done.returncode == 0, f"chromium ended with {done.returncode}: "
          f"{done.stderr[-1500:].decode(errors='replace')}")
    return done.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--chromium", default="chromium")
    args = parser.parse_args()
    args.service = os.path.abspath(args.service)
    binary = shutil.which(args.chromium)
    check(binary, f"{args.chromium} is missing (scripts/deps installs it)")
    constants = Constants(args.headers)
    instruments = [(key, name) for key, _, _, name in constants.instruments]
    check(len(instruments) == 12, f"{len(instruments)} instruments in the headers")

    root = tempfile.mkdtemp(prefix="zentravo-page-")
    os.makedirs(args.artifacts, exist_ok=True)
    bars = os.path.join(root, "bars.csv")
    history = os.path.join(root, "history.sqlite")
    write_bars(bars, [key for key, _ in instruments])
    log = open(os.path.join(root, "service.log"), "w+")
    service = subprocess.Popen(
        [args.service, "serve", "--listen", "127.0.0.1:0", "--data", bars,
         "--speed", str(SPEED), "--history", history, "--stale-after", "86400",
         "--threads", "2", "--calendar", AROUND_THE_CLOCK],
        cwd=root, stdout=subprocess.DEVNULL, stderr=log)

    def logged():
        log.seek(0)
        return log.read()

    try:
        port = int(wait_until("the service serving",
                              lambda: (re.search(r"serving http://127\.0\.0\.1:(\d+)/", logged())
                                       or [None, None])[1], START_BOUND_S))
        # Once the replay has ended, neither the page nor the history changes.
        wait_until("the replay's end", lambda: "replay source has ended" in logged(),
                   START_BOUND_S)

        status, headers, body = http_get(port, "/")
        check(status == 200, f"/ answered {status}")
        check(headers.get("content-type", "").startswith("text/html"), f"{headers}")
        policy = headers.get("content-security-policy", "")
        check(policy.startswith("default-src 'none'") and "script-src" not in policy,
              f"policy '{policy}'")
        check(headers.get("x-content-type-options") == "nosniff", "no nosniff")
        check(headers.get("referrer-policy") == "no-referrer", "no referrer policy")
        status, _, json_body = http_get(port, "/record.json")
        check(status == 200 and json_body.startswith(b"{"), f"/record.json answered {status}")

        summary = subprocess.run([args.service, "history", "--history", history, "--summary"],
                                 capture_output=True, text=True, timeout=30)
        check(summary.returncode == 0, f"history --summary: {summary.stderr}")
        expected = summary_rows(summary.stdout)
        check("Overall" in expected and int(expected["Overall"][0]) > 0,
              f"the replay gave no signal:\n{summary.stdout}")

        url = f"http://127.0.0.1:{port}/"
        started = time.monotonic()
        dom = chromium(binary, os.path.join(root, "profile-dom"), "--dump-dom", url)
        with open(os.path.join(args.artifacts, "record-page-dom.html"), "w") as f:
            f.write(dom)
        page = Tables()
        page.feed(dom)
        check(page.scripts == 0, "the page has a script")
        for table in ("signals", "record"):
            names = [cells[0] for key, cells in page.tables.get(table, []) if key]
            want = [name for _, name in instruments] + (["Overall"] if table == "record" else [])
            check(names == want, f"table {table}: {names}, not {want}")
        record = {cells[0]: cells for key, cells in page.tables["record"] if key}
        for name, figures in expected.items():
            shown = record[name][1:9]
            check(shown == figures, f"{name}: the page shows {shown}, history --summary "
                  f"{figures}")
        for _, name in instruments:
            if name not in expected:
                check(record[name][1] == "0", f"{name}: signals on the page, none in the history")
        overall = expected["Overall"]
        check(page.ids.get("hit-rate") == overall[6] and page.ids.get("interval") == overall[7],
              f"the summary box shows {page.ids.get('hit-rate')} {page.ids.get('interval')}, "
              f"history --summary {overall[6]} {overall[7]}")
        check("entry" in page.ids.get("terms", "") and "15 s" in page.ids["terms"],
              f"the entry delay is not stated: {page.ids.get('terms')}")

        for screen, (width, height) in SCREENS.items():
            shot = os.path.join(args.artifacts, f"record-page-{screen}.png")
            if os.path.exists(shot):
                os.remove(shot)
            chromium(binary, os.path.join(root, f"profile-{screen}"), f"--screenshot={shot}",
                     f"--window-size={width},{height}", url)
            check(os.path.exists(shot), f"no {screen} screenshot")
            check(png_size(shot) == (width, height), f"{screen}: {png_size(shot)}")
        print(f"{len(expected) - 1} instruments with signals, overall {overall}; "
              f"browser {time.monotonic() - started:.1f} s; screenshots in {args.artifacts}")
        print("all checks passed")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}\n--- service log ---\n{logged()[-2000:]}", file=sys.stderr)
        return 1
    finally:
        service.terminate()
        try:
            service.wait(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
