"""Runs a test program in private network and process namespaces, so fixed loopback ports
belong to that test alone and nothing it started outlives it; optionally with a /tmp of its
own too, which still shows the checkout and the build the test runs from."""

import os
import subprocess
import sys

NAMESPACE_MARK = "ZENTRAVO_TEST_NETNS"
TMP = "/tmp"
# The checkout this file belongs to.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _entries_of_tmp(paths):
    """The names of the entries of /tmp that hold any of `paths` (a checkout or build under
    /tmp, for a quick clone)."""
    entries = set()
    for path in paths:
        relative = os.path.relpath(os.path.realpath(path), TMP)
        if relative != "." and not relative.startswith(".."):
            entries.add(relative.split(os.sep)[0])
    return sorted(entries)


def _paths_in_use():
    """What the program runs from and is given: the checkout, the working folder, the
    interpreter and every existing absolute path on the command line (`--opt=PATH` too)."""
    paths = [CHECKOUT, os.getcwd(), sys.executable]
    for arg in sys.argv:
        for part in (arg, arg.partition("=")[2]):
            if os.path.isabs(part) and os.path.exists(part):
                paths.append(part)
    return paths


def _private_tmp(who):
    """Mounts an empty /tmp, then binds back the entries of the old one that hold what the
    program runs from: a checkout under /tmp would vanish with it. The old /tmp stays reachable
    through an open descriptor while the new one covers it."""
    keep = _entries_of_tmp(_paths_in_use())
    old = os.open(TMP, os.O_RDONLY | os.O_DIRECTORY)
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", TMP],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{who}: cannot mount a private /tmp: " + done.stderr.strip())
        for name in keep:
            source = f"/proc/self/fd/{old}/{name}"
            target = os.path.join(TMP, name)
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "w").close()
            # Not canonicalized: mount would resolve the descriptor's link to the text "/tmp",
            # which now names the new, empty folder.
            done = subprocess.run(["mount", "--no-canonicalize", "--bind", source, target],
                                  capture_output=True, text=True, pass_fds=(old,))
            if done.returncode != 0:
                sys.exit(f"{who}: cannot show {target} in the private /tmp: "
                         + done.stderr.strip())
    finally:
        os.close(old)


def enter_network_namespace(who, private_tmp=False):
    """Re-runs this program in new network and process namespaces with loopback up; returns
    only inside them. Exits with a clear message, naming `who`, where the system refuses one.
    When the program ends, however it ends, the kernel ends every process it started.

    With `private_tmp` the program also gets a /tmp of its own, empty but for the entries that
    hold its checkout, build and arguments. Programs that keep lock files there, such as X
    servers, cannot see each other's processes from separate process namespaces: two such
    tests would each take the other's lock for a stale one and choose the same display."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        done = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{who}: cannot bring up loopback in the private network namespace: "
                     + done.stderr.strip())
        if private_tmp:
            _private_tmp(who)
        return
    command = ["unshare", "--net", "--pid", "--fork", "--kill-child"]
    if private_tmp:
        command.append("--mount")
    if os.geteuid() != 0:
        command.append("--map-root-user")
    probe = subprocess.run(command + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        sys.exit(f"{who}: this test runs in a private network namespace and this system "
                 f"refuses one ({' '.join(command)}: {probe.stderr.strip()}). Run it as root or "
                 "allow unprivileged user namespaces.")
    os.environ[NAMESPACE_MARK] = "1"
    sys.stdout.flush()
    os.execvp(command[0], command + [sys.executable] + sys.argv)
