"""The cost of TLS at a cache, run by tls_test.py --bench inside its namespaces: wrk with a new
connection per request (as boards make them) against a fresh cache for every run, over plain
HTTP and over TLS with an ECDSA P-256 and an RSA 2048 certificate, each with every handshake a
full one (the cache's session tickets off) and with resumption (tickets on: wrk offers the
session of a connection's previous request, as a board carrying its ticket would). The cache's
processor time comes from wait4 when it stops, workers included."""

import datetime
import os
import re
import subprocess

from cache_test import PATH, QUERY, Cache, Tls, check
from tls_test import (DOMAIN, PLAIN_PORT, TLS_PORT, Authority, ticket_keys, trust,
                      use_host_names)

HOST = f"bench.{DOMAIN}"
ADDRESS = "127.0.0.21"
WRK = ["wrk", "-t2", "-c50", "-H", "Connection: close"]
ROUNDS = int(os.environ.get("ZENTRAVO_BENCH_ROUNDS", "3"))
TICKETS_OFF = ((r"ssl_session_tickets on;", "ssl_session_tickets off;"),)


def wrk(url, seconds):
    """(requests/s, socket errors, wrk's processor seconds)."""
    process = subprocess.Popen([*WRK, f"-d{seconds}s", url], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    check(process.returncode == 0, f"wrk: {out}")
    rps = float(re.search(r"Requests/sec:\s+([0-9.]+)", out)[1])
    check("Non-2xx" not in out, f"wrk: {out}")
    errors = re.search(r"Socket errors:.*", out)
    return rps, errors[0] if errors else "", usage.ru_utime + usage.ru_stime


def measure(name, root, conf, issuer, certificate, key, tickets, replace, url, seconds):
    cache = Cache(name, PLAIN_PORT, conf, root, "auto", host=ADDRESS,
                  tls=Tls(TLS_PORT, certificate, key, issuer, tickets, replace))
    cache.start()
    try:
        rps, errors, client_cpu = wrk(url, seconds)
    finally:
        cpu = cache.stop()
    lines = [e for e in cache.lines() if "rand=" in e["request"]]
    resumed = sum(e["resumed"] == "r" for e in lines)
    protocols = sorted({e["tls"] for e in lines})
    return {"rps": rps, "errors": errors, "requests": len(lines), "resumed": resumed,
            "protocols": protocols, "cpu": cpu, "client_cpu": client_cpu}


def run(root, conf, origin, seconds):
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    authority = Authority(root, "bench-ca")
    trust(authority, root)
    use_host_names({HOST: ADDRESS}, root)
    keys = {kind: authority.issue(f"bench-{kind}", [HOST], kind, now - day, now + day)
            for kind in ("ecdsa", "rsa")}
    tickets = ticket_keys(root, "bench")
    origin.start()

    target = f"{PATH}{QUERY}&rand=1"
    runs = [("plain HTTP", "ecdsa", (), f"http://{HOST}{target}")]
    for kind, label in (("ecdsa", "ECDSA P-256"), ("rsa", "RSA 2048")):
        runs.append((f"TLS {label}, full handshakes", kind, TICKETS_OFF, f"https://{HOST}{target}"))
        runs.append((f"TLS {label}, resumed", kind, (), f"https://{HOST}{target}"))

    print(f"bench: {' '.join(WRK)} -d{seconds}s, {os.cpu_count()} cores shared by wrk, the "
          f"service and one cache (one nginx worker per core), {ROUNDS} rounds")
    print(f"{'run':38} {'requests/s':>10} {'resumed':>8} {'cache CPU':>10} {'per request':>12} "
          f"{'wrk CPU':>8}  protocol")
    results = {}
    count = 0
    for round_ in range(ROUNDS):
        for label, kind, replace, url in runs:
            count += 1
            certificate, key = keys[kind]
            r = measure(f"bench{count}", root, conf, authority.certificate, certificate, key,
                        tickets, replace, url, seconds)
            results.setdefault(label, []).append(r)
            print(f"{label:38} {r['rps']:10.0f} {r['resumed'] / r['requests']:8.1%} "
                  f"{r['cpu']:9.2f}s {r['cpu'] / r['requests'] * 1e6:10.0f}us "
                  f"{r['client_cpu']:7.2f}s  {','.join(r['protocols'])} {r['errors']}",
                  flush=True)

    print("medians over the rounds:")
    plain = None
    for label, _, _, _ in runs:
        rs = sorted(results[label], key=lambda r: r["cpu"] / r["requests"])
        mid = rs[len(rs) // 2]
        per = mid["cpu"] / mid["requests"] * 1e6
        rps = sorted(r["rps"] for r in results[label])[len(rs) // 2]
        plain = plain or per
        print(f"  {label:38} {rps:8.0f} requests/s, cache {per:5.0f} us CPU per request "
              f"({per - plain:+5.0f} us over plain)")
    return 0
