"""A private desktop for one end-to-end test: its own network namespace (so the board's
built-in address, 127.0.0.1:8715, reaches this test's server and nobody else's), a virtual X
display whose framebuffer is a file the test reads pixels from, a PulseAudio daemon whose
default sink is a null sink, and a recorder that stands in for the desktop's URL handler."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import netns  # noqa: E402

SCREEN = (1024, 900)
SINK = "e2e"
# A window manager starts, and places its taskbar, within this many seconds.
WINDOW_MANAGER_TIMEOUT = 15


def enter_network_namespace():
    netns.enter_network_namespace("e2e", private_tmp=True)


class Desktop:
    """`screen` is the display's size in pixels; with `window_manager` a desktop's window
    manager runs on it (IceWM: window frames, and a taskbar that takes its place from the
    work area, which it announces as _NET_WORKAREA), else windows have no frame and the work
    area is the whole screen."""

    def __init__(self, artifacts, screen=SCREEN, window_manager=False):
        self.artifacts = artifacts
        self.screen = screen
        self.window_manager = window_manager
        os.makedirs(artifacts, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="zentravo-e2e-")
        self._processes = []
        self.display = None
        self.framebuffer = None
        self.pulse_server = None
        self.link_log = os.path.join(self.root, "links.txt")

    def __enter__(self):
        try:
            self._start_display()
            if self.window_manager:
                self._start_window_manager()
            self._start_sound()
            self._install_link_recorder()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def spawn(self, args, log_name, env=None, stdout=None):
        """Starts a process of this desktop; its output (or only its errors, when `stdout` is
        a pipe) goes to the artifacts folder."""
        log = open(os.path.join(self.artifacts, log_name), "wb")
        process = subprocess.Popen(args, stdout=log if stdout is None else stdout,
                                   stderr=subprocess.STDOUT if stdout is None else log, env=env)
        log.close()
        self._processes.append(process)
        return process

    def stop(self, process, timeout=5):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        for process in reversed(self._processes):
            self.stop(process)
        self._processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self):
        """The environment of a program shown on this desktop."""
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": runtime,
            "HOME": home,
            "PULSE_SERVER": self.pulse_server,
            "PATH": os.path.join(self.root, "bin") + os.pathsep + env.get("PATH", ""),
            "no_proxy": "127.0.0.1,localhost",
            "LANG": "C.UTF-8",
        })
        env.pop("DESKTOP_SESSION", None)
        env.pop("XDG_CURRENT_DESKTOP", None)
        return env

    def _start_display(self):
        fbdir = os.path.join(self.root, "fb")
        os.makedirs(fbdir)
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.artifacts, "xvfb.log"), "wb")
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten", "tcp", "-fbdir", fbdir],
            stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,))
        log.close()
        os.close(write_end)
        self._processes.append(process)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start; see xvfb.log")
        self.display = ":" + number
        # xdotool and import, run by the test itself, work on this display.
        os.environ["DISPLAY"] = self.display
        self.framebuffer = os.path.join(fbdir, "Xvfb_screen0")

    def _start_window_manager(self):
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        self.spawn(["icewm"], "icewm.log", env=dict(os.environ, HOME=home))
        end = time.monotonic() + WINDOW_MANAGER_TIMEOUT
        while self.work_area() is None:
            if time.monotonic() > end:
                raise RuntimeError("IceWM did not announce a work area; see icewm.log")
            time.sleep(0.1)

    def work_area(self):
        """The screen's work area (x, y, width, height) as the window manager announces it,
        None before it does; the whole screen where none runs."""
        if not self.window_manager:
            return (0, 0, *self.screen)
        done = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True,
                              text=True)
        values = done.stdout.partition("=")[2].replace(",", " ").split()
        if len(values) < 4:
            return None
        area = tuple(int(v) for v in values[:4])
        # The whole screen until its taskbar is placed.
        return None if area[2:] == tuple(self.screen) else area

    def _start_sound(self):
        runtime = os.path.join(self.root, "pulse")
        os.makedirs(runtime, mode=0o700)
        socket_path = os.path.join(runtime, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime)
        self.spawn(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--log-target=stderr",
                    f"--load=module-null-sink sink_name={SINK}",
                    f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
                   "pulseaudio.log", env=env)
        self.pulse_server = "unix:" + socket_path
        client_env = dict(os.environ, PULSE_SERVER=self.pulse_server)
        end = time.monotonic() + 15
        while True:
            done = subprocess.run(["pactl", "set-default-sink", SINK], env=client_env,
                                  capture_output=True)
            if done.returncode == 0:
                break
            if time.monotonic() > end:
                raise RuntimeError("PulseAudio did not start; see pulseaudio.log")
            time.sleep(0.1)

    def _install_link_recorder(self):
        # Qt opens a web address with the first `xdg-open` on PATH when no desktop environment
        # is known; this one writes the address down instead of starting a browser.
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        recorder = os.path.join(bindir, "xdg-open")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.link_log}"\n')
        os.chmod(recorder, 0o755)

    def links_opened(self):
        try:
            with open(self.link_log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []
