#!/usr/bin/env python3
"""docs/DEPLOY.md's switch from the simulated market to real prices, run as written: the
shipped unit's ExecStart with the shipped /etc/default/zentravo-service, then the file edited
to the documented replay line (a new source and a new history in one line), then a restart.
The replay must serve real prices from its own new history, the simulated record must stay
byte for byte as it was, and keeping the old history with the new source must be refused
(exit 2, the file unchanged). systemd is not run: the test reads ExecStart and the variable
as systemd does, with the state folder /var/lib/zentravo and the bar folder in a scratch
folder, the unit's credentials (the calendar file) copied into a folder that stands for
systemd's, and the ports on loopback chosen by the system.

    check_source_switch.py zentravo-service"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
UNIT = os.path.join(REPO, "deploy", "zentravo-service.service")
DEFAULTS = os.path.join(REPO, "deploy", "zentravo-service.default")
# What the package installs where the unit's LoadCredential= lines look.
INSTALLED_FILES = {"/etc/zentravo/calendar.conf": os.path.join(REPO, "deploy",
                                                               "zentravo-calendar.conf")}
DEPLOY_DOC = os.path.join(REPO, "docs", "DEPLOY.md")
STATE = "/var/lib/zentravo"
INSTALLED = "/usr/local/bin/zentravo-service"
BOUND_S = 60  # a simulated start builds a day of bars first; a busy machine is slow
BASE_TIME = 1704204000  # 2024-01-02 14:00 UTC


class Failure(Exception):
    pass


def check(ok, what, detail=""):
    if not ok:
        raise Failure(what + (f": {detail}" if detail else ""))
    print(f"ok: {what}")


def unit_lines(key):
    with open(UNIT) as f:
        return [line.strip().split("=", 1)[1] for line in f if line.startswith(key + "=")]


def exec_start():
    return unit_lines("ExecStart")[-1]


def variable_line(text):
    """NAME and its words, as systemd's EnvironmentFile= reads one assignment."""
    name, value = text.split("=", 1)
    return name.strip(), " ".join(shlex.split(value))


def shipped_variables():
    with open(DEFAULTS) as f:
        return dict(variable_line(line) for line in f
                    if line.strip() and not line.lstrip().startswith("#"))


def documented_replay_line():
    """The line DEPLOY.md tells an operator to put in the file for a replay."""
    with open(DEPLOY_DOC) as f:
        doc = f.read()
    section = doc.split("### The price source", 1)[1]
    found = re.search(r'^\s*(ZENTRAVO_SOURCE_ARGS="--source replay[^\n]*")\s*$', section, re.M)
    check(found is not None, "DEPLOY.md gives the replay line")
    return found.group(1)


class Machine:
    """The paths the steps name, mapped into a scratch folder."""

    def __init__(self, root, program):
        self.root = root
        self.program = program
        self.state = os.path.join(root, "state")
        os.makedirs(self.state)
        # LoadCredential=NAME:PATH, as systemd hands them to the service (%d).
        self.credentials = os.path.join(root, "credentials")
        os.makedirs(self.credentials)
        for credential in unit_lines("LoadCredential"):
            name, source = credential.split(":", 1)
            check(source in INSTALLED_FILES, f"the unit's credential {name} is a file of the "
                  "package", source)
            shutil.copyfile(INSTALLED_FILES[source], os.path.join(self.credentials, name))

    def path(self, word):
        return word.replace(STATE, self.state).replace("/usr/local/share/zentravo",
                                                       os.path.join(self.root, "share"))

    def command(self, variables):
        """ExecStart's words: an unquoted $VAR becomes the words of its value."""
        words = []
        for word in shlex.split(exec_start()):
            if word.startswith("$"):
                words += [self.path(w) for w in variables.get(word[1:], "").split()]
            else:
                words.append(word.replace("%d", self.credentials))
        check(words[0] == INSTALLED, "ExecStart starts the installed program", words[0])
        words[0] = self.program
        # Loopback ports of the system's choosing: other tests may hold the shipped ones.
        for option in ("--listen", "--metrics-listen"):
            if option in words:
                words[words.index(option) + 1] = "127.0.0.1:0"
        return words

    def start(self, variables):
        err = open(os.path.join(self.root, "service.err"), "w+")
        # WorkingDirectory=%S/zentravo
        process = subprocess.Popen(self.command(variables), cwd=self.state,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err)
        return process, err


def read(err):
    err.flush()
    with open(err.name, errors="replace") as f:
        return f.read()


def serve_and_stop(machine, variables):
    process, err = machine.start(variables)
    until = time.monotonic() + BOUND_S
    while time.monotonic() < until and process.poll() is None and "serving http://" not in read(err):
        time.sleep(0.05)
    log = read(err)
    check("serving http://" in log, "the service starts and serves", log[-400:])
    process.send_signal(signal.SIGTERM)
    check(process.wait(BOUND_S) == 0, "it stops cleanly on SIGTERM", read(err)[-400:])
    return log


def write_bars(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        price = 1.085
        for i in range(400):
            step = 0.0002 if (i // 25) % 2 == 0 else -0.00015
            close = price + step
            f.write(f"{BASE_TIME + 60 * i},{price:.5f},{max(price, close) + 0.0001:.5f},"
                    f"{min(price, close) - 0.0001:.5f},{close:.5f}\n")
            price = close


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        machine = Machine(root, program)
        shipped = shipped_variables()
        log = serve_and_stop(machine, shipped)
        check("SIMULATED PRICES" in log, "the shipped file serves the simulated market")
        simulated = os.path.join(machine.state, "simulated.sqlite")
        check(os.path.isfile(simulated), "with its history in the state folder")
        with open(simulated, "rb") as f:
            simulated_bytes = f.read()

        # The documented edit: the replay line in place of the shipped one.
        name, value = variable_line(documented_replay_line())
        edited = dict(shipped, **{name: value})
        words = value.split()
        write_bars(machine.path(words[words.index("--data") + 1]))

        # The mistake first: the new source with the old history.
        kept = dict(edited, **{name: re.sub(r"--history \S+", f"--history {STATE}/simulated.sqlite",
                                            value)})
        process, err = machine.start(kept)
        status = process.wait(BOUND_S)
        refused = read(err)
        check(status == 2, "a replay on the simulated record is refused with exit 2",
              f"{status}: {refused[-400:]}")
        check("holds a record of the simulated market" in refused and "a replay" in refused and
              "new history file" in refused, "and says what the file holds and what to do",
              refused.strip())

        log = serve_and_stop(machine, edited)
        check("SIMULATED PRICES" not in log and "replay source" in log,
              "the edited file serves the replay", log[-400:])
        check(os.path.isfile(machine.path(words[words.index("--history") + 1])),
              "with a new history")
        with open(simulated, "rb") as f:
            check(f.read() == simulated_bytes, "the simulated record is left byte for byte")
        for side in ("-wal", "-shm"):
            check(not os.path.exists(simulated + side), f"and nothing beside it ({side})")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
