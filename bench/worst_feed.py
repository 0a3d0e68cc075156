#!/usr/bin/env python3
"""A feed that answers the board with the worst replies it accepts, one per request.

The replies are the ones bench/board_update.cpp times (each exactly the board's 64 KiB size
bound, built to cost an update the most), then one far over the bound (a valid message whose
log is 4 million empty lines, sent without a length, so the board reads up to its bound), then
the usual message again. Before the first worst reply, and between none of them, the usual
message (a file saved from the real service, already scrambled) is served. Each request is
logged on standard output as "served <n> <name>".

    bench/worst_feed.py --listen 127.0.0.1:8715 --usual usual.bin --scramble zentravo-scramble
"""
import argparse
import http.server
import subprocess
import sys

REPLY_CAP = 64 * 1024  # the board's kMaxReplyBytes
LOG_LINE_CHARS = 1000  # the board's kMaxLogLineChars
HUGE_LOG_LINES = 4_000_000
HEADER = b"v1.7v;x;x;x;x;"
LOG_END = b";0;0;0;0;0"
CURRENCY_KEYS = [b"EURUSD", b"EURCHF", b"AUDUSD", b"USDJPY", b"GBPJPY", b"GBPUSD"]


def fill_to_cap(head, unit, pad, tail=b""):
    units = (REPLY_CAP - len(head) - len(tail)) // len(unit)
    text = head + unit * units
    return text + pad * (REPLY_CAP - len(text) - len(tail)) + tail


def worst_replies():
    log_head = HEADER + b"trade_log;"
    flipping = b"".join(k + b";1;1;1;1;1;1;" + k + b";0;0;0;0;0;2;" for k in CURRENCY_KEYS)
    logs = b"x|" * 200
    two_logs = (b"trade_log;" + logs + b"a;0;0;0;0;0;trade_log;" + logs + b"b;0;0;0;0;0;")
    return [
        ("separators", fill_to_cap(b"v1.7v", b";", b";")),
        ("log-empty-lines", fill_to_cap(log_head, b"|", b"|", LOG_END)),
        ("log-trade-lines",
         fill_to_cap(log_head, b"14:05 EUR/USD CALL 1.08452 -> 1.08460 WIN|", b"|", LOG_END)),
        ("log-one-long-line", fill_to_cap(log_head, b"x", b"x", LOG_END)),
        ("log-longest-lines", fill_to_cap(log_head, b"x" * LOG_LINE_CHARS + b"|", b"|", LOG_END)),
        ("rows-flipping", fill_to_cap(HEADER, flipping, b";")),
        ("many-logs", fill_to_cap(HEADER, two_logs, b";")),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True, help="HOST:PORT")
    parser.add_argument("--usual", required=True, help="a scrambled message of the service")
    parser.add_argument("--scramble", required=True, help="the zentravo-scramble program")
    args = parser.parse_args()

    def scrambled(plain):
        return subprocess.run([args.scramble], input=plain, capture_output=True,
                              check=True).stdout

    with open(args.usual, "rb") as f:
        usual = f.read()
    huge = scrambled(HEADER + b"trade_log;" + b"|" * HUGE_LOG_LINES + LOG_END)
    replies = ([("usual", usual, True)]
               + [(name, scrambled(plain), True) for name, plain in worst_replies()]
               + [("over-the-bound", huge, False), ("usual", usual, True)])
    served = 0

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            nonlocal served
            name, body, with_length = replies[min(served, len(replies) - 1)]
            served += 1
            print(f"served {served} {name}", flush=True)
            self.send_response(200)
            if with_length:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the board stopped reading at its bound

        def log_message(self, *_):
            pass

    host, port = args.listen.rsplit(":", 1)
    server = http.server.HTTPServer((host, int(port)), Handler)
    print(f"listening on {args.listen}, {len(replies)} replies", file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
