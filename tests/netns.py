"""Runs a test program in private network and process namespaces, so fixed loopback ports
belong to that test alone and nothing it started outlives it; optionally with a /tmp of its
own too."""

import os
import subprocess
import sys

NAMESPACE_MARK = "ZENTRAVO_TEST_NETNS"


def enter_network_namespace(who, private_tmp=False):
    """Re-runs this program in new network and process namespaces with loopback up; returns
    only inside them. Exits with a clear message, naming `who`, where the system refuses one.
    When the program ends, however it ends, the kernel ends every process it started.

    With `private_tmp` the program also gets an empty /tmp of its own. Programs that keep
    lock files there, such as X servers, cannot see each other's processes from separate
    process namespaces: two such tests would each take the other's lock for a stale one and
    choose the same display."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        done = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{who}: cannot bring up loopback in the private network namespace: "
                     + done.stderr.strip())
        if private_tmp:
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"{who}: cannot mount a private /tmp: " + done.stderr.strip())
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
