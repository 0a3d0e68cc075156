#!/usr/bin/env python3
"""Writes alert.wav, the chime the board plays when a shown trade signal changes.

The file: RIFF/WAVE, PCM, 2 channels (both the same), 44100 Hz, 16 bit; 100 327 frames =
2.275 s; 401 352 bytes (44-byte header + 401 308 bytes of samples). Two soft bell strikes
(B5 then E6, 0.14 s apart) with exponentially decaying partials, a 4 ms attack, faded to exact
zero at 1.975 s and followed by 0.300 s of digital silence, because the Qt sound player cuts the
last ~120 ms of a clip. Peak 16 423 = -6.0 dBFS, no clipping; the last non-zero sample is
0.304 s before the end.

Python 3 standard library only; deterministic, so a re-run rewrites the same bytes.
Run: python3 resources/make_alert_wav.py
"""

import math
import os
import struct
import wave

RATE = 44100
CHANNELS = 2
SAMPLE_BYTES = 2
FRAMES = 100327  # 2.275 s
SILENCE_FRAMES = 13230  # 0.300 s of zeros at the end
FADE_SECONDS = 0.080  # raised-cosine fade to zero before the silence
ATTACK_SECONDS = 0.004
PEAK_DBFS = -6.0
FULL_SCALE = 32768

# (start in s, fundamental in Hz, loudness)
STRIKES = [(0.0, 987.77, 1.0), (0.14, 1318.51, 0.85)]
# (frequency ratio, amplitude, decay time constant in s): a soft bell, mostly fundamental
PARTIALS = [(1.0, 1.0, 0.42), (2.0, 0.30, 0.26), (2.76, 0.12, 0.16), (5.40, 0.035, 0.07)]


def chime(frames):
    sound_frames = FRAMES - SILENCE_FRAMES
    fade_start = sound_frames - int(FADE_SECONDS * RATE)
    out = [0.0] * frames
    for start, fundamental, loudness in STRIKES:
        first = int(round(start * RATE))
        for i in range(first, sound_frames):
            t = (i - first) / RATE
            attack = 0.5 - 0.5 * math.cos(math.pi * t / ATTACK_SECONDS) if t < ATTACK_SECONDS else 1.0
            v = 0.0
            for ratio, amplitude, decay in PARTIALS:
                v += amplitude * math.exp(-t / decay) * math.sin(2 * math.pi * fundamental * ratio * t)
            out[i] += loudness * attack * v
    for i in range(fade_start, sound_frames):
        out[i] *= 0.5 + 0.5 * math.cos(math.pi * (i - fade_start) / (sound_frames - fade_start))
    return out


def main():
    signal = chime(FRAMES)
    target = FULL_SCALE * 10 ** (PEAK_DBFS / 20)
    gain = target / max(abs(v) for v in signal)
    samples = [int(round(v * gain)) for v in signal]
    assert max(abs(s) for s in samples) < FULL_SCALE
    data = b"".join(struct.pack("<hh", s, s) for s in samples)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alert.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(CHANNELS)
        w.setsampwidth(SAMPLE_BYTES)
        w.setframerate(RATE)
        w.writeframes(data)
    peak = max(abs(s) for s in samples)
    silent = len(samples) - 1 - max(i for i, s in enumerate(samples) if s != 0)
    print(
        f"{path}: {FRAMES} frames, {FRAMES / RATE:.3f} s, {os.path.getsize(path)} bytes, "
        f"peak {peak} ({20 * math.log10(peak / FULL_SCALE):.2f} dBFS), "
        f"trailing silence {silent} frames ({silent / RATE:.3f} s)"
    )


if __name__ == "__main__":
    main()
