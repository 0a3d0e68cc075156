"""What a board sees of the service's signals, and whether the record holds it: shared by the
real-program checks that kill the service while reading its messages."""

import subprocess


class Scramble:
    """The message's byte substitution, read off the real tool once."""

    def __init__(self, tool):
        plain = bytes(range(32, 127))
        done = subprocess.run([tool], input=plain, capture_output=True, check=True)
        self.table = bytes.maketrans(done.stdout, plain)

    def read(self, body):
        return body.translate(self.table).decode("ascii", "replace")


def shown_signals(text, keys):
    """(instrument, bar close to the minute, CALL or PUT) of each signal a descrambled message
    shows for the instruments with the message keys `keys`."""
    items = text.split(";")
    found = set()
    for key in keys:
        at = items.index(key)
        if items[at + 6] in ("1", "2"):
            found.add((key, items[2], "CALL" if items[at + 6] == "1" else "PUT"))
    return found


def kept_signals(rows):
    """(instrument, time to the minute, direction) of `history --csv` rows split into fields:
    the message names a bar's close to the minute, the CSV to the second."""
    return [(row[1], row[2][:16] + "Z", row[3]) for row in rows]


def not_recorded(shown, kept):
    """The shown signals no kept signal begins. A signal is kept at the bar where it begins and
    shown as long as it lasts, so the newest kept signal of the instrument at or before the
    shown bar must be the same."""
    missing = []
    for key, minute, direction in sorted(shown):
        before = [k for k in kept if k[0] == key and k[1] <= minute]
        if not before or max(before, key=lambda k: k[1])[2] != direction:
            missing.append((key, minute, direction))
    return missing
