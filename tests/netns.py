"""Runs a test program in private network and process namespaces, so fixed loopback ports
belong to that test alone and nothing it started outlives it."""

import os
import subprocess
import sys

NAMESPACE_MARK = "ZENTRAVO_TEST_NETNS"


def enter_network_namespace(who):
    """Re-runs this program in new network and process namespaces with loopback up; returns
    only inside them. Exits with a clear message, naming `who`, where the system refuses one.
    When the program ends, however it ends, the kernel ends every process it started."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        done = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{who}: cannot bring up loopback in the private network namespace: "
                     + done.stderr.strip())
        return
    command = ["unshare", "--net", "--pid", "--fork", "--kill-child"]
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
