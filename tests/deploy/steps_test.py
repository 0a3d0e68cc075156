#!/usr/bin/env python3
"""docs/DEPLOY.md's steps for a cache, run as written: the shell block under "A cache" with the
deployment files as shipped, on Debian's own nginx configuration, in front of the real
zentravo-service at the address the shipped file names (127.0.0.1:8715). The cache must then
serve the service's message to http:// boards on port 80 and to https:// boards on port 443.

Everything runs in private network, process and mount namespaces: /etc, /var/lib/nginx,
/var/log/nginx, /var/cache and /run are the test's own copies, so the steps change nothing of
the machine. Two lines of the block are not run: installing the packages (scripts/deps has
done that) and asking the certificate authority (certbot needs the internet); in their place
the test writes a certificate where certbot writes it. `systemctl reload nginx` becomes
starting nginx, since no systemd runs here. Needs root (nginx switches to www-data).

    steps_test.py --service zentravo-service --scramble zentravo-scramble
                  --headers HEADER... (tests/build_constants.py)"""

import argparse
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import netns  # noqa: E402
from build_constants import Constants  # noqa: E402
from cache_test import (PATH, QUERY, Failure, Messages, Origin, check, get,  # noqa: E402
                        wait_until)

SKIP = 77  # CTest's SKIP_RETURN_CODE for this test
SITE = "signals.example"  # the host name the shipped files use
LOG = "/var/log/nginx/zentravo-cache.log"
START_BOUND_S = 15


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    check(done.returncode == 0, f"{' '.join(command)}: {done.stderr.strip()}")
    return done.stdout


def make_private(root):
    """Mounts the test's own copies over the folders the steps and nginx write to."""
    for folder, how in (("/etc", "copy"), ("/var/lib/nginx", "copy"),
                        ("/var/log/nginx", "empty"), ("/var/cache", "empty"), ("/run", "empty")):
        if how == "copy":
            copy = os.path.join(root, folder.strip("/").replace("/", "-"))
            run("cp", "-a", folder, copy)
            run("mount", "--bind", copy, folder)
        else:
            run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", folder)


def make_certificate():
    """What certbot certonly leaves for the site, from an ECDSA P-256 key."""
    live = f"/etc/letsencrypt/live/{SITE}"
    os.makedirs(live)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", f"{live}/privkey.pem", "-out", f"{live}/fullchain.pem",
        "-days", "2", "-subj", f"/CN={SITE}", "-addext", f"subjectAltName=DNS:{SITE}")
    shutil.copy(f"{live}/fullchain.pem", f"{live}/chain.pem")
    return f"{live}/fullchain.pem"


def documented_steps():
    """The shell block under "## A cache" in docs/DEPLOY.md, as the test runs it."""
    with open(os.path.join(REPO, "docs", "DEPLOY.md")) as f:
        text = f.read()
    m = re.search(r"^## A cache\n.*?^```sh\n(.*?)^```", text, re.S | re.M)
    check(m, "docs/DEPLOY.md has no shell block under '## A cache'")
    lines = re.sub(r"\\\n\s*", " ", m[1]).splitlines()  # one line per continued command
    steps = []
    for line in lines:
        words = line.split()
        if words[:2] == ["apt-get", "install"] or words[:2] == ["certbot", "certonly"]:
            steps.append(f"# not run here: {line}")
        elif line.strip() == "nginx -t && systemctl reload nginx":
            steps.append("nginx -t && nginx")
        else:
            steps.append(line)
    check(any(s.startswith("nginx -t && nginx") for s in steps),
          "the steps no longer end with 'nginx -t && systemctl reload nginx'")
    return "\n".join(steps) + "\n"


def https_get(authority):
    """(status, body) of a board's request over TLS to the cache on loopback, the certificate
    checked against `authority` for the site's name."""
    context = ssl.create_default_context(cafile=authority)
    with socket.create_connection(("127.0.0.1", 443), timeout=10) as plain:
        with context.wrap_socket(plain, server_hostname=SITE) as tls:
            tls.sendall(f"GET {PATH}{QUERY}&rand=1 HTTP/1.1\r\nHost: {SITE}\r\n"
                        "Connection: close\r\n\r\n".encode())
            data = b""
            while chunk := tls.recv(65536):
                data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head else 0
    return status, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--scramble", required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0 and os.environ.get(netns.NAMESPACE_MARK) != "1":
        print("skipped: the documented steps run nginx as Debian does, which needs root")
        return SKIP
    check(shutil.which("nginx"), "nginx is missing (scripts/deps installs it)")
    netns.enter_network_namespace("steps_test", private_tmp=True)

    root = tempfile.mkdtemp(prefix="zentravo-steps-")
    os.chmod(root, 0o755)
    origin = Origin(os.path.abspath(args.service), root)
    messages = Messages(os.path.abspath(args.scramble), Constants(args.headers))
    started = False
    try:
        make_private(root)
        authority = make_certificate()
        origin.start()
        script = documented_steps()
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=REPO,
                              capture_output=True, text=True)
        check(done.returncode == 0,
              f"the documented steps failed: {done.stderr.strip() or done.stdout.strip()}\n"
              f"--- the steps as run ---\n{script}")
        started = True
        wait_until("the cache answering on port 80", lambda: get(80)[0] == 200, START_BOUND_S)

        status, _, body = get(80)
        check(status == 200 and messages.problem(body) is None,
              f"port 80: status {status}, {messages.problem(body)}")
        status, body = https_get(authority)
        check(status == 200 and messages.problem(body) is None,
              f"port 443: status {status}, {messages.problem(body)}")
        check(get(80, "/elsewhere")[0] == 404, "the cache passes other paths on")
        wait_until("requests in the cache's log", lambda: os.path.exists(LOG)
                   and sum(1 for _ in open(LOG)) >= 3, START_BOUND_S, step_s=0.2)
        print("all checks passed: the documented steps give a cache that serves the message "
              "on ports 80 and 443")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        if os.path.exists("/var/log/nginx/error.log"):
            with open("/var/log/nginx/error.log") as f:
                sys.stderr.write("--- nginx error log (end) ---\n" + f.read()[-2000:])
        return 1
    finally:
        if started:
            subprocess.run(["nginx", "-s", "quit"], capture_output=True)
        if origin.process:
            origin.process.send_signal(signal.SIGTERM)
            origin.process.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
