#!/usr/bin/env python3
"""The deployment on one machine: the real zentravo-service behind two nginx caches that run
deploy/nginx/zentravo-cache.conf, all on loopback in a private network namespace, so the
deployment's fixed ports clash with nothing and the service keeps its own port, 8715.

Checks, in order: the table of odd requests in tests/service/http/odd_requests.txt gets the
statuses it gives for the cache (where they differ from the service's, the table says why);
boards' requests with distinct rand values through both caches (20 000 in
about 10 s) all get a valid message while each cache asks the service about once a second;
a service stopped for 5 s is covered by the caches' stale copies and the caches take up the
restarted service's messages; a service that stays down is covered for the stale window only,
after which the caches report the failure (boards then show that their feed has stopped).

    cache_test.py --service zentravo-service --scramble zentravo-scramble
                  --nginx-conf deploy/nginx/zentravo-cache.conf --load tests/deploy/board_load.lua
                  --headers HEADER... [--bench SECONDS]

The message's form (tag, item values, the instruments) comes from the program's headers given
with --headers (tests/build_constants.py).

With --bench the checks are skipped: wrk runs flat out against the service and against one
cache, with keep-alive and with a new connection per request as boards make them, and prints
the requests/s (bench/cache_vs_direct uses it with a release build)."""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netns  # noqa: E402
from http_get import http_get  # noqa: E402
from build_constants import Constants  # noqa: E402

ORIGIN_PORT = 8715  # the service's default port, as the deployment's upstream line has it
CACHE_PORTS = (8081, 8082)
PATH = "/signals"
QUERY = "?v=1"
# The track record page and its JSON, which the caches serve by the message's rules.
RECORD_PATHS = ("/", "/record.json")
RECORD_BURST = 50

REQUESTS_PER_CACHE = 10_000
LOAD_CONNECTIONS = 10  # per cache
LOAD_PAUSE_MS = 9  # between a reply and a connection's next request: ~1000 requests/s per cache
LOAD_BOUND_S = 30
# The service's s-maxage is 1 s and nginx counts in whole seconds, so a cache asks once or
# twice every two seconds; anything near this means the cache is not caching.
MAX_ORIGIN_REQUESTS_PER_CACHE_PER_S = 3.0

OUTAGE_S = 5
POLL_S = 0.1
RECOVERY_BOUND_S = 10
# The service's stale-while-revalidate and stale-if-error windows.
STALE_WINDOW_S = 30
STALE_CHECK_BOUND_S = STALE_WINDOW_S + 15

LOG_LINE = re.compile(
    r"^(?P<time>\S+) (?P<msec>[0-9.]+) (?P<addr>\S+) \"(?P<request>[^\"]*)\" (?P<status>\d+) "
    r"(?P<bytes>\d+) cache=(?P<cache>\S+) upstream=(?P<upstream>.+?) upstream_time=(?P<utime>.+?) "
    r"tls=(?P<tls>\S+) resumed=(?P<resumed>\S+)$")


def enter_network_namespace():
    netns.enter_network_namespace("cache_test")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def get(port, target=PATH + QUERY, headers=None, method="GET", host="127.0.0.1"):
    """The message's address unless told otherwise; see http_get."""
    return http_get(port, target, headers, method, host)


def wait_until(what, predicate, bound_s, step_s=0.05):
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step_s)
    raise Failure(f"{what}: not within {bound_s} s")


def docs_failing_pattern():
    """The pattern docs/DEPLOY.md tells operators to grep the cache's log for when the
    service fails, so the test holds the docs to what nginx really logs."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                        "DEPLOY.md")
    with open(path) as f:
        text = f.read()
    m = re.search(r"# the service failing.*?\ngrep -E '([^']+)' \$log", text, re.S)
    check(m, "docs/DEPLOY.md has no 'the service failing' grep line")
    return re.compile(m[1])


ODD_REQUESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service",
                            "http", "odd_requests.txt")
ODD_REQUEST_ROW = re.compile(r"^(\S+)\s+(\d+)\s+(\d+)\s+(.*\S)\s*$")
ODD_REPLY_BOUND_S = 5


def odd_requests():
    """(name, the service's status, the cache's status, bytes) of each row of the table."""
    def unescaped(text):
        text = re.sub(r"\{(.)\*(\d+)\}", lambda m: m[1] * int(m[2]), text)
        return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m[1], m[1]),
                      text).encode("latin-1")

    with open(ODD_REQUESTS) as f:
        return [(m[1], int(m[2]), int(m[3]), unescaped(m[4]))
                for line in f if not line.startswith("#")
                and (m := ODD_REQUEST_ROW.match(line.rstrip("\n")))]


def raw_status(port, data):
    """The status of the first reply to `data` sent on a new connection; 0 for none."""
    with socket.create_connection(("127.0.0.1", port), timeout=ODD_REPLY_BOUND_S) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # answered and closed before it read everything: the answer counts
        received = b""
        try:
            while b"\r\n" not in received:
                chunk = s.recv(4096)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", received)
    return int(m[1]) if m else 0


def check_odd_requests(cache):
    """The cache's and the service's answers to the table of odd requests."""
    rows = odd_requests()
    check(len(rows) > 20, f"{ODD_REQUESTS}: {len(rows)} rows")
    # The cache answers a GET from its copy (some rows say so): it holds one from now on.
    check(cache.get()[0] == 200, f"{cache.name} has no copy of the message")
    wrong = []
    for name, service, via_cache, data in rows:
        seen = (raw_status(ORIGIN_PORT, data), raw_status(cache.port, data))
        if seen != (service, via_cache):
            wrong.append(f"{name}: service {seen[0]}, cache {seen[1]}; the table says "
                         f"{service}, {via_cache}")
    check(not wrong, "odd requests: " + "; ".join(wrong))
    differ = [name for name, service, via_cache, _ in rows if service != via_cache]
    print(f"odd requests: {len(rows)} as the table says, the cache answering "
          f"{len(differ)} of them otherwise than the service ({', '.join(differ)})")


def read_through(cache, bound_s=10):
    """The service's message, the cache's GET and HEAD, read again until all three are the
    same message: a bar can close between two reads, and the cache may still hold the message
    before for its second. After `bound_s` the last reads, whatever they hold."""
    deadline = time.monotonic() + bound_s
    while True:
        origin = get(ORIGIN_PORT)
        via = get(cache.port)
        head = get(cache.port, method="HEAD")
        etag = origin[1].get("etag")
        if (via[2] == origin[2] and via[1].get("etag") == etag and head[1].get("etag") == etag
                or time.monotonic() > deadline):
            return origin, via, head
        time.sleep(0.2)


class Origin:
    def __init__(self, binary, root):
        self.binary = binary
        self.root = root
        self.process = None
        self.starts = 0

    def start(self):
        self.starts += 1
        # The working folder is the test's own: whatever the service keeps there stays there.
        self.process = subprocess.Popen(
            [self.binary, "serve", "--listen", f"127.0.0.1:{ORIGIN_PORT}", "--threads", "2"],
            cwd=self.root, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, f"service-{self.starts}.log"), "w"))
        wait_until("the service answering", lambda: get(ORIGIN_PORT)[0] == 200, 15)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        check(self.process.returncode == 0, f"the service ended with {self.process.returncode}")
        self.process = None


class Tls:
    """A cache's TLS site settings: the files zentravo-tls.conf names, the port, and any of
    the file's own lines replaced (a test's deliberately weak server)."""

    def __init__(self, port, certificate, key, issuer, ticket_keys, replace=()):
        self.port = port
        self.certificate = certificate
        self.key = key
        self.issuer = issuer  # the issuer's certificate, for stapled OCSP answers
        self.ticket_keys = ticket_keys  # (current, previous)
        self.replace = replace  # (pattern, replacement) pairs for zentravo-cache.conf


class Cache:
    """One nginx running the deployment's file, with this test's addresses and folders put
    into the lines the file marks as the site's. Without `tls` the file's TLS lines are left
    out; with it, zentravo-tls.conf beside the file gets the test's certificate and keys."""

    def __init__(self, name, port, conf_path, root, workers, tls=None, host="127.0.0.1"):
        self.name = name
        self.host = host
        self.port = port
        self.tls = tls
        self.prefix = os.path.join(root, name)
        os.makedirs(os.path.join(self.prefix, "temp"))
        self.log = os.path.join(self.prefix, "access.log")
        self.error_log = os.path.join(self.prefix, "error.log")
        with open(conf_path) as f:
            site = f.read()
        site = self._put(site, r"proxy_cache_path \S+", f"proxy_cache_path {self.prefix}/store")
        site = self._put(site, r"listen 80 default_server;", f"listen {host}:{port} default_server;")
        site = self._put(site, r"listen \[::\]:80 default_server;", "")
        site = self._put(site, r"listen \[::\]:443 ssl default_server;", "")
        if tls:
            site = self._put(site, r"listen 443 ssl default_server;",
                             f"listen {host}:{tls.port} ssl default_server;")
            site = self._put(site, r"include zentravo-tls\.conf;",
                             f"include {self._tls_settings(conf_path)};")
            for pattern, replacement in tls.replace:
                site = self._put(site, pattern, replacement)
        else:
            site = self._put(site, r"listen 443 ssl default_server;", "")
            site = self._put(site, r"include zentravo-tls\.conf;", "")
        site = self._put(site, r"access_log \S+", f"access_log {self.log}")
        self.webroot = os.path.join(self.prefix, "webroot")
        site = self._put(site, r"root \S+; # site: certbot's --webroot-path",
                         f"root {self.webroot};")
        flush = re.search(r"access_log .* flush=(\d+)s", site)
        self.log_delay_s = int(flush[1]) if flush else 0
        # The upstream line already says 127.0.0.1:8715, the service's port here too.
        check(f"server 127.0.0.1:{ORIGIN_PORT};" in site, "the upstream line has changed")
        with open(os.path.join(self.prefix, "site.conf"), "w") as f:
            f.write(site)
        temp = os.path.join(self.prefix, "temp")
        main = [
            "daemon off;",
            f"worker_processes {workers};",
            "user root;" if os.geteuid() == 0 else "",
            f"pid {self.prefix}/nginx.pid;",
            f"error_log {self.error_log} warn;",
            "events { worker_connections 4096; }",
            "http {",
            *(f"  {kind}_temp_path {temp}/{kind};"
              for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")),
            f"  include {self.prefix}/site.conf;",
            "}",
        ]
        self.conf = os.path.join(self.prefix, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(main) + "\n")
        self.process = None

    def _tls_settings(self, conf_path):
        with open(os.path.join(os.path.dirname(conf_path), "zentravo-tls.conf")) as f:
            settings = f.read()
        settings = self._put(settings, r"ssl_certificate \S+;",
                             f"ssl_certificate {self.tls.certificate};")
        settings = self._put(settings, r"ssl_certificate_key \S+;",
                             f"ssl_certificate_key {self.tls.key};")
        settings = self._put(settings, r"ssl_trusted_certificate \S+;",
                             f"ssl_trusted_certificate {self.tls.issuer};")
        current, previous = self.tls.ticket_keys
        settings = self._put(settings, r"ssl_session_ticket_key \S+current\.key;",
                             f"ssl_session_ticket_key {current};")
        settings = self._put(settings, r"ssl_session_ticket_key \S+previous\.key;",
                             f"ssl_session_ticket_key {previous};")
        path = os.path.join(self.prefix, "tls.conf")
        with open(path, "w") as f:
            f.write(settings)
        return path

    @staticmethod
    def _put(text, pattern, replacement):
        new, count = re.subn(pattern, replacement, text)
        check(count == 1, f"deployment file: '{pattern}' found {count} times, wanted once")
        return new

    def command(self, *extra):
        return ["nginx", "-p", self.prefix, "-c", self.conf, "-e", self.error_log, *extra]

    def start(self):
        tested = subprocess.run(self.command("-t"), capture_output=True, text=True)
        check(tested.returncode == 0, f"{self.name}: nginx -t: {tested.stderr.strip()}")
        self.process = subprocess.Popen(self.command(), stderr=subprocess.DEVNULL)
        wait_until(f"{self.name} answering", lambda: self.get()[0] == 200, 10)

    def get(self, *args, **kwargs):
        return get(self.port, *args, host=self.host, **kwargs)

    def stop(self):
        """Stops nginx; returns the processor seconds (user and system) that it and its
        workers used since it started."""
        if not self.process:
            return 0.0
        self.process.send_signal(signal.SIGQUIT)
        deadline = time.monotonic() + 10
        # wait4 counts the workers in: nginx has waited for them before it ends.
        while (ended := os.wait4(self.process.pid, os.WNOHANG))[0] == 0:
            if time.monotonic() > deadline:
                self.process.kill()
                ended = os.wait4(self.process.pid, 0)
                break
            time.sleep(0.02)
        self.process.returncode = os.waitstatus_to_exitcode(ended[1])
        self.process = None
        return ended[2].ru_utime + ended[2].ru_stime

    def wait_logged(self, count, since):
        """Waits until the log holds `count` requests made since `since`: nginx writes its
        buffered lines at least every `flush` interval."""
        wait_until(f"{self.name}: {count} requests in the access log",
                   lambda: len(self.lines(since)) >= count, self.log_delay_s + 10, step_s=0.2)

    def lines(self, since=0.0, until=float("inf")):
        entries = []
        with open(self.log) as f:
            for line in f:
                if not line.endswith("\n"):
                    break  # nginx is writing it now
                m = LOG_LINE.match(line.rstrip("\n"))
                check(m, f"{self.name}: unexpected log line: {line!r}")
                if since <= float(m["msec"]) <= until:
                    entries.append(m)
        return entries

    def raw_lines(self, since=0.0, until=float("inf")):
        """The log's lines as written, within the time range."""
        return [m.string for m in self.lines(since, until)]

    def origin_requests(self, since=0.0, until=float("inf")):
        """(time, cache status, service's status) of the requests that went to the service,
        background refreshes included, one per attempt (a line lists each: "502, 304")."""
        return [(float(e["msec"]), e["cache"], status) for e in self.lines(since, until)
                for status in re.split(r"\s*[,:]\s*", e["upstream"]) if status != "-"]

    def errors(self):
        with open(self.error_log) as f:
            return [line.strip() for line in f
                    if re.search(r"\[(error|crit|alert|emerg)\]", line)
                    and "Connection refused" not in line]


class Messages:
    """Decides whether a body is a valid message, once per distinct body."""

    def __init__(self, scramble, constants):
        self.scramble = scramble
        self.c = constants
        self.symbols = [key for key, _, _, _ in constants.instruments]
        check(len(self.symbols) == 12, f"instrument list: {self.symbols}")
        self.valid = {}

    def problem(self, body):
        if body not in self.valid:
            plain = subprocess.run([self.scramble], input=body, capture_output=True,
                                   check=True).stdout
            self.valid[body] = self.text_problem(plain)
        return self.valid[body]

    def text_problem(self, plain):
        """What is wrong with a descrambled message, as the board reads it; None if nothing."""
        c = self.c
        text = plain.decode("ascii", errors="replace")
        if not text.startswith(c.kVersionTag + c.kItemSeparator):
            return f"no version tag: {text[:40]!r}"
        items = text.split(c.kItemSeparator)
        size, count = c.kRecordItems, len(self.symbols)
        records = [items[i:i + size] for i in range(c.kHeaderItems, len(items) - size + 1, size)]
        if len(items) != c.kHeaderItems + (count + 1) * size or len(records) != count + 1:
            return f"{len(items)} items"
        if [r[0] for r in records[:count]] != self.symbols:
            return f"instruments {[r[0] for r in records[:count]]}"
        criteria = (c.kMetItem, c.kNotMetItem)
        signals = (c.kCallItem, c.kPutItem, c.kNoTradeItem)
        for r in records[:count]:
            if any(item not in criteria for item in r[1:size - 1]) or r[size - 1] not in signals:
                return f"record {r}"
        log = records[count]
        if (log[0] != c.kTradeLogSymbol or log[2:] != [c.kUnusedItem] * (size - 2)
                or "hit rate" not in log[1]):
            return f"trade log record {log[0]!r} {log[2:]}"
        return None


def check_record_through(cache, path):
    """The record page (or its JSON) through a cache: the service's bytes and headers, and
    a burst of readers answered from the cache's copy, not each by the service."""
    # The service builds the page anew every second (its ages move on) and the cache keeps a
    # copy for a second or two: the cache's reply must be one the service gave meanwhile.
    deadline = time.monotonic() + 10
    given = {}
    while True:
        origin = get(ORIGIN_PORT, path)
        given[origin[1].get("etag")] = origin
        via = get(cache.port, path)
        origin = given.get(via[1].get("etag"), origin)
        if via[1].get("etag") == origin[1].get("etag") or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    check(origin[0] == 200 and via[0] == 200 and via[2] == origin[2],
          f"{cache.name} {path}: {via[0]}, not the service's {origin[0]} reply")
    for name in ("content-type", "cache-control", "etag", "last-modified",
                 "content-security-policy", "x-content-type-options", "referrer-policy"):
        check(via[1].get(name) == origin[1].get(name),
              f"{cache.name} {path}: {name} '{via[1].get(name)}', the service sent "
              f"'{origin[1].get(name)}'")
    check("script-src" not in origin[1].get("content-security-policy", "") and
          origin[1].get("content-security-policy", "").startswith("default-src 'none'"),
          f"{path}: policy '{origin[1].get('content-security-policy')}'")
    # nginx stamps its log lines with the time of its event loop's last wake-up, which may
    # lie a little before a request that arrives on a connection it is already reading.
    start = time.time() - 0.5
    for _ in range(RECORD_BURST):
        check(get(cache.port, path)[0] == 200, f"{cache.name} {path}: a reader got no page")
    cache.wait_logged(RECORD_BURST, start)
    asked = [r for r in cache.origin_requests(start) if r[0] >= start]
    check(len(asked) <= 2 + MAX_ORIGIN_REQUESTS_PER_CACHE_PER_S * (time.time() - start),
          f"{cache.name} {path}: {len(asked)} of {RECORD_BURST} readers went to the service")


def check_acme_challenge(cache):
    """The renewal's challenge files are served from the webroot, and nothing else is."""
    challenges = os.path.join(cache.webroot, ".well-known", "acme-challenge")
    os.makedirs(challenges, exist_ok=True)
    with open(os.path.join(challenges, "token-1"), "w") as f:
        f.write("token-1.thumbprint")
    with open(os.path.join(cache.webroot, "index.html"), "w") as f:
        f.write("not for boards")
    status, _, body = cache.get("/.well-known/acme-challenge/token-1")
    check(status == 200 and body == b"token-1.thumbprint",
          f"{cache.name}: the challenge file gave {status} {body[:80]!r}")
    check(cache.get("/index.html")[0] == 404, f"{cache.name} serves its webroot beyond the "
                                              "challenge files")


def run_load(caches, load_script, root, requests_per_cache, pause_ms, bound_s):
    """Paced board requests through every cache at once; returns (start, end, replies)."""
    out = os.path.join(root, "load")
    os.makedirs(out, exist_ok=True)
    start = time.time()
    runs = [subprocess.Popen(
        ["wrk", "-t1", f"-c{LOAD_CONNECTIONS}", f"-d{bound_s}s", "--timeout", "5s",
         "-s", load_script, f"http://127.0.0.1:{c.port}{PATH}{QUERY}",
         "--", c.name, str(requests_per_cache), str(pause_ms), out],
        stdout=open(os.path.join(out, f"{c.name}.wrk"), "w"), stderr=subprocess.STDOUT)
        for c in caches]
    done = [os.path.join(out, f"{c.name}-0.done") for c in caches]
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline and not all(map(os.path.exists, done)):
        time.sleep(0.05)
    end = time.time()
    for run in runs:
        run.send_signal(signal.SIGINT)  # wrk reports and runs the script's done() at once
        run.wait(timeout=10)
    check(all(map(os.path.exists, done)), f"the load did not finish within {bound_s} s")
    return start, end, {c.name: read_replies(os.path.join(out, f"{c.name}.replies")) for c in caches}


def read_replies(path):
    with open(path, "rb") as f:
        data = f.read()
    replies = {"answered": 0, "kinds": {}, "bodies": {}}
    pos = 0
    while pos < len(data):
        eol = data.index(b"\n", pos)
        words = data[pos:eol].decode().split(" ", 2)
        pos = eol + 1
        if words[0] == "answered":
            replies["answered"] = int(words[1])
        elif words[0] == "kind":
            replies["kinds"][words[2]] = int(words[1])
        elif words[0] == "body":
            length = int(words[2])
            replies["bodies"][data[pos:pos + length]] = int(words[1])
            pos += length + 1
    return replies


def check_load(caches, origin_headers, messages, start, end, replies):
    seconds = end - start
    print(f"load: {2 * REQUESTS_PER_CACHE} requests in {seconds:.1f} s over {len(caches)} caches")
    want_kind = f"200 {origin_headers['cache-control']}"
    for c in caches:
        c.wait_logged(replies[c.name]["answered"], start)
    for c in caches:
        r = replies[c.name]
        check(r["answered"] == REQUESTS_PER_CACHE,
              f"{c.name}: {r['answered']} replies, wanted {REQUESTS_PER_CACHE}")
        check(r["kinds"] == {want_kind: REQUESTS_PER_CACHE},
              f"{c.name}: replies {r['kinds']}, wanted all '{want_kind}'")
        for body, count in r["bodies"].items():
            problem = messages.problem(body)
            check(problem is None, f"{c.name}: {count} replies are no valid message: {problem}")
        fetched = c.origin_requests(start, end)
        rate = len(fetched) / seconds
        kinds = sorted({f"{cache}/{status}" for _, cache, status in fetched})
        print(f"  {c.name}: {len(r['bodies'])} distinct messages in {REQUESTS_PER_CACHE} valid "
              f"replies; the service was asked {len(fetched)} times ({rate:.2f}/s: "
              f"{', '.join(kinds)})")
        check(rate <= MAX_ORIGIN_REQUESTS_PER_CACHE_PER_S,
              f"{c.name} asked the service {rate:.2f} times a second")
        check(any(status == "304" for _, _, status in fetched),
              f"{c.name} never revalidated its copy with a 304")
        check(not c.errors(), f"{c.name} logged errors: {c.errors()[:3]}")
        failing = [line for line in c.raw_lines(start, end) if docs_failing_pattern().search(line)]
        check(not failing, f"{c.name}: the docs' check for a failing service matches a healthy "
                           f"run: {failing[:2]}")


def check_outage(origin, caches, messages):
    """A short outage is covered by stale copies; the restarted service is taken up."""
    before = {c.name: get(c.port)[2] for c in caches}
    last = get(ORIGIN_PORT)[2]
    origin.stop()
    stopped = time.time()
    polls = 0
    while time.time() - stopped < OUTAGE_S:
        for c in caches:
            status, _, body = get(c.port)
            polls += 1
            check(status == 200, f"{c.name}: {status} while the service was stopped "
                                 f"{time.time() - stopped:.1f} s")
            check(body in (before[c.name], last),
                  f"{c.name} served a message other than its last while the service was stopped")
        time.sleep(POLL_S)
    origin.start()
    restarted = time.time()
    current = get(ORIGIN_PORT)[2]
    check(messages.problem(current) is None, "the restarted service's message")

    # Boards keep asking: every cache gets a request each poll until it serves the restarted
    # service's message and its log shows the fetch.
    def fresh(c):
        return [t for t, _, s in c.origin_requests(restarted) if s in ("200", "304")]

    waiting = set(caches)
    deadline = time.monotonic() + RECOVERY_BOUND_S
    while waiting and time.monotonic() < deadline:
        for c in list(waiting):
            status, _, body = get(c.port)
            if status == 200 and body == get(ORIGIN_PORT)[2] and fresh(c):
                waiting.discard(c)
        time.sleep(POLL_S)
    check(not waiting, f"{', '.join(c.name for c in waiting)} did not take up the restarted "
                       f"service within {RECOVERY_BOUND_S} s")
    print("recovery: the caches fetched from the restarted service "
          + ", ".join(f"{min(fresh(c)) - restarted:.1f} s" for c in caches)
          + " after it was back, and serve its message")

    stale = {c.name: {e["cache"] for e in c.lines(stopped, restarted)} for c in caches}
    print(f"outage: {OUTAGE_S} s, {polls} requests, all answered with the last message "
          f"({', '.join(f'{n}: {sorted(s)}' for n, s in stale.items())})")
    for c in caches:
        check(stale[c.name] & {"STALE", "UPDATING"},
              f"{c.name} logged no stale replies during the outage: {stale[c.name]}")


def check_stale_window(origin, caches):
    """A service that stays down is covered for the stale window only."""
    for c in caches:
        get(c.port)
    origin.stop()
    stopped = time.time()
    last_good = {c.name: 0.0 for c in caches}
    first_failure = {}
    while len(first_failure) < len(caches) and time.time() - stopped < STALE_CHECK_BOUND_S:
        for c in caches:
            if c.name in first_failure:
                continue
            status = get(c.port)[0]
            now = time.time() - stopped
            if status == 200:
                check(c.name not in first_failure, f"{c.name}: a stale copy after a failure")
                last_good[c.name] = now
            else:
                first_failure[c.name] = (now, status)
        time.sleep(0.5)
    for c in caches:
        check(c.name in first_failure, f"{c.name} still served the stopped service's message "
                                       f"after {STALE_CHECK_BOUND_S} s")
        at, status = first_failure[c.name]
        print(f"stale window: {c.name} served the last message for {last_good[c.name]:.1f} s, "
              f"then {status}")
        check(at >= STALE_WINDOW_S - 5,
              f"{c.name} stopped serving stale copies after {at:.1f} s")
        pattern = docs_failing_pattern()
        wait_until(f"{c.name}: the docs' check for a failing service finding the outage",
                   lambda: any(pattern.search(line) for line in c.raw_lines(stopped)),
                   c.log_delay_s + 10, step_s=0.2)
    origin.start()


def bench(origin, caches, seconds):
    cache = caches[0]
    target = f"{PATH}{QUERY}&rand=1"

    def rate(port, extra):
        out = subprocess.run(["wrk", "-t2", "-c50", f"-d{seconds}s", *extra,
                              f"http://127.0.0.1:{port}{target}"],
                             capture_output=True, text=True, check=True).stdout
        rps = float(re.search(r"Requests/sec:\s+([0-9.]+)", out)[1])
        total = int(re.search(r"(\d+) requests in", out)[1])
        errors = re.search(r"(Socket errors:.*|Non-2xx.*)", out)
        return rps, total, errors[1] if errors else ""

    print(f"bench: wrk -t2 -c50 -d{seconds}s, {os.cpu_count()} cores shared by wrk, the "
          "service (2 threads) and one cache (one nginx worker per core)")
    for label, extra in (("keep-alive", []), ("new connection per request",
                                              ["-H", "Connection: close"])):
        for who, port in (("service direct", ORIGIN_PORT), ("through a cache", cache.port)):
            start = time.time()
            rps, total, errors = rate(port, extra)
            asked = None
            if port == cache.port:
                cache.wait_logged(total, start)
                asked = len(cache.origin_requests(start))
            note = f", the service asked {asked} times" if asked is not None else ""
            print(f"  {label:27} {who:16} {rps:10.0f} requests/s{note} {errors}")
    check(not cache.errors(), f"{cache.name} logged errors: {cache.errors()[:3]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--scramble", required=True)
    parser.add_argument("--nginx-conf", required=True)
    parser.add_argument("--load", required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--bench", type=int, default=0)
    args = parser.parse_args()
    for tool in ("nginx", "wrk"):
        check(shutil.which(tool), f"{tool} is missing (scripts/deps installs it)")
    enter_network_namespace()

    root = tempfile.mkdtemp(prefix="zentravo-cache-")
    os.chmod(root, 0o755)
    origin = Origin(os.path.abspath(args.service), root)
    workers = "auto" if args.bench else 1
    caches = [Cache(f"cache{i + 1}", port, args.nginx_conf, root, workers)
              for i, port in enumerate(CACHE_PORTS)]
    messages = Messages(os.path.abspath(args.scramble), Constants(args.headers))
    try:
        origin.start()
        for c in caches:
            c.start()
        status, origin_headers, body = get(ORIGIN_PORT)
        check(messages.problem(body) is None, f"the service's message: {messages.problem(body)}")
        check_odd_requests(caches[0])
        for c in caches:
            (_, origin_headers, body), (status, headers, via), (head_status, head_headers,
                                                                nothing) = read_through(c)
            check(status == 200 and via == body, f"{c.name} does not pass the message through")
            for name in ("content-type", "cache-control", "etag", "last-modified"):
                check(headers.get(name) == origin_headers.get(name),
                      f"{c.name}: {name} '{headers.get(name)}', the service sent "
                      f"'{origin_headers.get(name)}'")
            check(head_status == 200 and nothing == b"" and
                  head_headers.get("etag") == origin_headers["etag"], f"{c.name}: HEAD")
            check(get(c.port, "/elsewhere")[0] == 404, f"{c.name} passes other paths on")
            check_acme_challenge(c)
            for path in RECORD_PATHS:
                check_record_through(c, path)
        if args.bench:
            bench(origin, caches, args.bench)
        else:
            check_load(caches, origin_headers, messages,
                       *run_load(caches, args.load, root, REQUESTS_PER_CACHE, LOAD_PAUSE_MS,
                                 LOAD_BOUND_S))
            check_outage(origin, caches, messages)
            check_stale_window(origin, caches)
        print("all checks passed")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        for c in caches:
            if os.path.exists(c.error_log):
                with open(c.error_log) as f:
                    sys.stderr.write(f"--- {c.name} error log (end) ---\n" + f.read()[-2000:])
        return 1
    finally:
        for c in caches:
            c.stop()
        if origin.process:
            origin.process.kill()
        if os.environ.get("ZENTRAVO_KEEP_CACHE_TEST"):
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
