"""What the board plays, heard on the monitor of the desktop's null sink: parec records from
the start of a test, and every 10 ms block gets its loudest sample and the time it was
played, so a scenario can ask whether, when and for how long anything sounded."""

import array
import subprocess
import threading
import time

RATE = 44100
CHANNELS = 2
BLOCK_FRAMES = RATE // 100
BLOCK_SECONDS = BLOCK_FRAMES / RATE
# Above the null sink's digital silence, far below the alert's peak (about half full scale).
AUDIBLE_PEAK = 100
# Quiet gaps shorter than this inside one sound (between the chime's strikes) do not split it.
GAP_SECONDS = 0.25


class SoundMonitor:
    def __init__(self, desktop, sink):
        self._lock = threading.Lock()
        self._peaks = []
        self._first = None
        self._process = desktop.spawn(
            ["parec", "-d", sink + ".monitor", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--latency-msec=20", "--raw"],
            "parec.log", env=dict(desktop.env()), stdout=subprocess.PIPE)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        block_bytes = BLOCK_FRAMES * CHANNELS * 2
        pending = b""
        while True:
            data = self._process.stdout.read1(65536)
            if not data:
                return
            now = time.monotonic()
            pending += data
            whole = len(pending) // block_bytes * block_bytes
            blocks, pending = pending[:whole], pending[whole:]
            samples = array.array("h")
            samples.frombytes(blocks)
            step = BLOCK_FRAMES * CHANNELS
            with self._lock:
                if self._first is None:
                    # The first data arrived as it ended playing; time runs from its start.
                    self._first = now - (len(blocks) + len(pending)) / (CHANNELS * 2 * RATE)
                for i in range(0, len(samples), step):
                    block = samples[i:i + step]
                    self._peaks.append(max(max(block), -min(block)))

    def started(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self._lock:
                if self._first is not None:
                    return True
            time.sleep(0.05)
        return False

    def heard_until(self):
        """The time up to which the recording is in."""
        with self._lock:
            if self._first is None:
                return 0.0
            return self._first + len(self._peaks) * BLOCK_SECONDS

    def wait_heard(self, until, timeout=5):
        end = time.monotonic() + timeout
        while self.heard_until() < until and time.monotonic() < end:
            time.sleep(0.05)

    def sounds(self, start, end):
        """The sounds heard between two times, as (start, length) in seconds."""
        with self._lock:
            first, peaks = self._first, list(self._peaks)
        if first is None:
            return []
        found = []
        current = None
        for i, peak in enumerate(peaks):
            t = first + i * BLOCK_SECONDS
            if t < start or t > end or peak < AUDIBLE_PEAK:
                continue
            if current and t - current[1] <= GAP_SECONDS:
                current[1] = t + BLOCK_SECONDS
            else:
                current = [t, t + BLOCK_SECONDS]
                found.append(current)
        return [(s, e - s) for s, e in found]

    def loudest(self, start, end):
        with self._lock:
            first, peaks = self._first, list(self._peaks)
        if first is None:
            return 0
        return max((p for i, p in enumerate(peaks) if start <= first + i * BLOCK_SECONDS <= end),
                   default=0)
