#!/usr/bin/env python3
"""The board's transport over TLS against the deployment's nginx cache, for real: the real
zentravo-service behind caches that run deploy/nginx/zentravo-cache.conf and zentravo-tls.conf,
and the board's own FeedTransport (tests/deploy/board_client) fetching https:// addresses.

Everything runs in private network, process and mount namespaces. The test makes its own
certificate authority with openssl and adds it to a private copy of the system trust store
(/etc/ssl/certs, as update-ca-certificates would), mounted over the real one; Qt 6.4 reads
root certificates from that folder when it needs them and ignores SSL_CERT_FILE and
SSL_CERT_DIR. Host names come from a private /etc/hosts, each cache on a loopback address of
its own with the deployment's ports 80 and 443.

Checks: the good certificate gives the message, in every update over a full handshake of its
own (the board resumes no TLS session), and the same cache serves http:// boards on port 80; a
wrong host name, an expired certificate, an unknown authority and a server that speaks only
TLS 1.1 each give an empty result, while a client that overlooks that one flaw gets the
message from the same server (so the flaw, not a broken server, is what the board refused).

    tls_test.py --service zentravo-service --scramble zentravo-scramble
                --nginx-conf deploy/nginx/zentravo-cache.conf --board-client board_client
                --headers HEADER... [--bench SECONDS]

With --bench the checks are skipped: wrk runs flat out with a new connection per request
against one cache, over plain HTTP and over TLS with ECDSA P-256 and RSA 2048 keys, each with
and without session resumption, and prints requests/s and the cache's processor time per
request (bench/tls_cost uses it with a release build)."""

import argparse
import datetime
import http.client
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import netns  # noqa: E402
from build_constants import Constants  # noqa: E402
from cache_test import (PATH, QUERY, Cache, Failure, Messages, Origin, Tls,  # noqa: E402
                        check)

DOMAIN = "zentravo.test"
PLAIN_PORT = 80
TLS_PORT = 443
CERTIFICATE_DAYS = 2
UPDATES = 2  # one board's updates against the good certificate
BOARD_EXCHANGE_BOUND_S = 30  # the transport's own bounds end every exchange well before


def openssl(*args, cwd):
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    check(done.returncode == 0, f"openssl {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def openssl_time(when):
    return when.strftime("%Y%m%d%H%M%SZ")


class Authority:
    """A certificate authority made with openssl: a root certificate and `openssl ca` to
    issue server certificates with any validity dates."""

    def __init__(self, root, name):
        self.name = name
        self.dir = os.path.join(root, name)
        os.makedirs(os.path.join(self.dir, "issued"))
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        self.certificate = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        with open(os.path.join(self.dir, "ca.cnf"), "w") as f:
            f.write(f"""[ca]
default_ca = authority
[authority]
database = {self.dir}/index.txt
new_certs_dir = {self.dir}/issued
certificate = {self.certificate}
private_key = {self.key}
serial = {self.dir}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
""")
        make_key(self.key, "ecdsa")
        openssl("req", "-x509", "-new", "-key", self.key, "-out", self.certificate,
                "-days", str(CERTIFICATE_DAYS), "-subj", f"/CN={name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)

    def issue(self, name, dns_names, key_type, not_before, not_after):
        """A server certificate and its key: (certificate path, key path)."""
        base = os.path.join(self.dir, name)
        make_key(base + ".key", key_type)
        openssl("req", "-new", "-key", base + ".key", "-out", base + ".csr",
                "-subj", f"/CN={dns_names[0]}", cwd=self.dir)
        with open(base + ".ext", "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    f"subjectAltName={','.join('DNS:' + n for n in dns_names)}\n")
        openssl("ca", "-batch", "-notext", "-config", os.path.join(self.dir, "ca.cnf"),
                "-in", base + ".csr", "-out", base + ".pem", "-extfile", base + ".ext",
                "-startdate", openssl_time(not_before), "-enddate", openssl_time(not_after),
                cwd=self.dir)
        return base + ".pem", base + ".key"


def make_key(path, key_type):
    if key_type == "ecdsa":
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", path, cwd=os.path.dirname(path))
    else:
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                "-out", path, cwd=os.path.dirname(path))


def ticket_keys(root, name):
    """Two session ticket key files (80 bytes each, as nginx takes them)."""
    paths = []
    for which in ("current", "previous"):
        path = os.path.join(root, f"{name}-{which}.key")
        with open(path, "wb") as f:
            f.write(os.urandom(80))
        paths.append(path)
    return tuple(paths)


def trust(authority, root):
    """Adds the authority to a copy of the system trust store and mounts the copy over it,
    as update-ca-certificates would: a hash link in /etc/ssl/certs and a line in its bundle."""
    store = os.path.join(root, "trust-store")
    shutil.copytree("/etc/ssl/certs", store, symlinks=True)
    shutil.copy(authority.certificate, os.path.join(store, "zentravo-test-ca.pem"))
    subject_hash = openssl("x509", "-hash", "-noout", "-in", authority.certificate,
                           cwd=root).strip()
    suffix = 0
    while os.path.lexists(os.path.join(store, f"{subject_hash}.{suffix}")):
        suffix += 1
    os.symlink("zentravo-test-ca.pem", os.path.join(store, f"{subject_hash}.{suffix}"))
    bundle = os.path.join(store, "ca-certificates.crt")
    if os.path.exists(bundle):
        with open(authority.certificate) as f, open(bundle, "a") as out:
            out.write(f.read())
    mount_over(store, "/etc/ssl/certs")


def mount_over(source, target):
    done = subprocess.run(["mount", "--bind", source, target], capture_output=True, text=True)
    check(done.returncode == 0, f"mount --bind {source} {target}: {done.stderr.strip()}")


def use_host_names(names, root):
    hosts = os.path.join(root, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
        for name, address in names.items():
            f.write(f"{address} {name}\n")
    mount_over(hosts, "/etc/hosts")


def https_get(host, context):
    """(status, body) over TLS with `context`; (0, error text) when the handshake fails."""
    connection = http.client.HTTPSConnection(host, TLS_PORT, timeout=10, context=context)
    try:
        connection.request("GET", PATH + QUERY, headers={"User-Agent": "TC"})
        reply = connection.getresponse()
        return reply.status, reply.read()
    except (OSError, ssl.SSLError) as error:
        return 0, str(error).encode()
    finally:
        connection.close()


def strict_context():
    """A client that checks everything against the system trust store."""
    return ssl.create_default_context()


def lenient_context():
    """A client that overlooks every flaw: any certificate, any name, TLS 1.0 and up."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


class BoardClient:
    """The board's FeedTransport in a process of its own, one exchange per get()."""

    def __init__(self, binary, url):
        self.url = url
        self.process = subprocess.Popen([binary, url], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def get(self):
        self.process.stdin.write("get\n")
        self.process.stdin.flush()
        started = time.monotonic()
        line = self.process.stdout.readline()
        check(line.startswith("text "), f"board client for {self.url}: {line!r}")
        check(time.monotonic() - started < BOARD_EXCHANGE_BOUND_S,
              f"board client for {self.url}: an exchange took "
              f"{time.monotonic() - started:.1f} s")
        return bytes.fromhex(line[5:].strip())

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


class Site:
    """One cache of the deployment on a loopback address of its own, under a host name."""

    def __init__(self, name, address, authority, certificate, key, tickets, conf, root,
                 replace=()):
        self.host = f"{name}.{DOMAIN}"
        self.cache = Cache(name, PLAIN_PORT, conf, root, 1, host=address,
                           tls=Tls(TLS_PORT, certificate, key, authority.certificate, tickets,
                                   replace))

    @property
    def url(self):
        return f"https://{self.host}{PATH}{QUERY}"


def make_sites(root, conf):
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    trusted = Authority(root, "trusted-ca")
    stranger = Authority(root, "stranger-ca")
    trust(trusted, root)
    tickets = ticket_keys(root, "sites")

    def site(name, address, authority, dns_names, not_before, not_after, replace=()):
        certificate, key = authority.issue(name, dns_names, "ecdsa", not_before, not_after)
        return Site(name, address, authority, certificate, key, tickets, conf, root, replace)

    sites = {
        "good": site("signals", "127.0.0.11", trusted, [f"signals.{DOMAIN}"],
                     now - day, now + day),
        "expired": site("expired", "127.0.0.12", trusted, [f"expired.{DOMAIN}"],
                        now - 3 * day, now - day),
        "wrong host name": site("wrong-name", "127.0.0.13", trusted, [f"elsewhere.{DOMAIN}"],
                                now - day, now + day),
        "unknown authority": site("unknown-ca", "127.0.0.14", stranger,
                                  [f"unknown-ca.{DOMAIN}"], now - day, now + day),
        # OpenSSL 3 allows TLS 1.1 only at security level 0.
        "TLS 1.1 only": site("tls11", "127.0.0.15", trusted, [f"tls11.{DOMAIN}"],
                             now - day, now + day,
                             replace=((r"ssl_protocols [^;]+;", "ssl_protocols TLSv1.1;"),
                                      (r"ssl_ciphers [^;]+;",
                                       "ssl_ciphers ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0;"))),
    }
    use_host_names({s.host: s.cache.host for s in sites.values()}, root)
    return sites


def check_sites(sites, messages, board_client):
    good = sites["good"]
    status, body = https_get(good.host, strict_context())
    check(status == 200, f"{good.host}: a client checking everything got {status}: {body[:200]}")
    check(messages.problem(body) is None, f"{good.host}: {messages.problem(body)}")

    # Two updates of one board: each gets the message over a connection and a TLS session of
    # its own (a full handshake, nothing resumed).
    client = BoardClient(board_client, good.url)
    since = time.time()
    texts = [client.get() for _ in range(UPDATES)]
    client.close()
    for text in texts:
        problem = messages.text_problem(text) if text else "an empty result"
        check(problem is None, f"the board's transport from {good.url}: {problem}")
    good.cache.wait_logged(UPDATES, since)
    requests = [e for e in good.cache.lines(since) if "rand=" in e["request"]]
    protocols = {e["tls"] for e in requests}
    check(protocols <= {"TLSv1.2", "TLSv1.3"}, f"the board's requests came over {protocols}")
    # A background refresh of the cached copy is logged as a line of its own, with the
    # request line and TLS session of the request that caused it.
    resumed = [e["resumed"] for e in requests]
    check(set(resumed) == {"."}, f"the board's TLS sessions, resumed or not: {resumed}")
    print(f"good certificate: the board's transport got the message ({len(texts[0])} bytes) "
          f"in {UPDATES} updates over {', '.join(protocols)}, each a full handshake")

    # The same cache still serves boards built with an http:// address on port 80.
    plain_url = f"http://{good.host}{PATH}{QUERY}"
    client = BoardClient(board_client, plain_url)
    text = client.get()
    client.close()
    problem = messages.text_problem(text) if text else "an empty result"
    check(problem is None, f"the board's transport from {plain_url}: {problem}")

    for flaw, site in sites.items():
        if site is good:
            continue
        status, body = https_get(site.host, strict_context())
        check(status == 0, f"{flaw}: a client checking everything got {status} from "
                           f"{site.host}, so the flaw is not there")
        refusal = body.decode(errors="replace")
        status, body = https_get(site.host, lenient_context())
        check(status == 200 and messages.problem(body) is None,
              f"{flaw}: a client overlooking the flaw got {status} {body[:200]} from "
              f"{site.host}, so the server itself is broken")
        client = BoardClient(board_client, site.url)
        text = client.get()
        client.close()
        check(text == b"", f"{flaw}: the board's transport got {text[:60]!r} from {site.url}")
        print(f"{flaw}: the board's transport got an empty result (a checking client: "
              f"{refusal[:90]})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--scramble", required=True)
    parser.add_argument("--nginx-conf", required=True)
    parser.add_argument("--board-client")
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--bench", type=int, default=0)
    args = parser.parse_args()
    if not args.bench and not args.board_client:
        parser.error("--board-client is needed unless --bench is given")
    for tool in ("nginx", "openssl") + (("wrk",) if args.bench else ()):
        check(shutil.which(tool), f"{tool} is missing (scripts/deps installs it)")
    conf = os.path.abspath(args.nginx_conf)
    netns.enter_network_namespace("tls_test", private_tmp=True)

    root = tempfile.mkdtemp(prefix="zentravo-tls-")
    os.chmod(root, 0o755)
    origin = Origin(os.path.abspath(args.service), root)
    messages = Messages(os.path.abspath(args.scramble), Constants(args.headers))
    sites = {}
    try:
        if args.bench:
            import tls_bench
            return tls_bench.run(root, conf, origin, args.bench)
        sites = make_sites(root, conf)
        origin.start()
        for site in sites.values():
            site.cache.start()
        check_sites(sites, messages, os.path.abspath(args.board_client))
        for site in sites.values():
            errors = site.cache.errors()
            check(not errors, f"{site.cache.name} logged errors: {errors[:3]}")
        print("all checks passed")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        for site in sites.values():
            if os.path.exists(site.cache.error_log):
                with open(site.cache.error_log) as f:
                    sys.stderr.write(f"--- {site.cache.name} error log (end) ---\n"
                                     + f.read()[-1500:])
        return 1
    finally:
        for site in sites.values():
            site.cache.stop()
        if origin.process:
            origin.process.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
