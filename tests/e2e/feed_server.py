"""A scripted signal service for the end-to-end tests: answers the board's GETs on 127.0.0.1
with a given sequence of messages, each scrambled by the real `zentravo-scramble`, and can
delay a reply, hold it until the test lets it go, hold a request without answering, answer
with an error status, drop the connection, or stop listening and start again.

Every request is recorded with its arrival time, so a scenario can wait for "the third
request" and check what the board sent."""

import socket
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class Reply:
    """How the server answers one request."""

    message: str = ""  # the plain message; sent scrambled
    delay: float = 0.0  # seconds to wait before answering (with `held`: at most)
    held: bool = False  # answer when the test calls release_held(), or after `delay`
    silent: bool = False  # hold the request and never answer
    status: int = 200  # an error status is sent with a short plain body, not the message
    drop: bool = False  # close the connection without answering


@dataclass
class Request:
    number: int  # 1 for the first request the server got
    arrived: float  # time.monotonic()
    path: str
    query: dict
    headers: dict
    answered: float = 0.0  # when the reply was written, 0 if never
    reply: Reply = field(default_factory=Reply)


def scrambler(tool):
    """The substitution the board and the service share, applied by the real tool."""

    def scramble(text):
        done = subprocess.run([tool], input=text.encode("latin-1"), capture_output=True,
                              check=True, timeout=10)
        return done.stdout

    return scramble


class FeedServer:
    def __init__(self, scramble_tool, port, path="/signals"):
        self._scramble = scrambler(scramble_tool)
        self._port = port
        self._path = path
        self._lock = threading.Condition()
        self._script = []
        self._default = Reply()
        self._requests = []
        self._release = threading.Event()
        self._let_go = threading.Event()
        self._httpd = None
        self._thread = None

    # Replies for the next requests, in order; after them the default reply.
    def script(self, replies, default=None):
        with self._lock:
            self._script = list(replies)
            if default is not None:
                self._default = default

    def set_default(self, reply):
        with self._lock:
            self._default = reply

    def release_held(self):
        """Lets a held reply go now."""
        self._let_go.set()

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server._serve(self)

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._release.clear()
        self._httpd = Server(("127.0.0.1", self._port), Handler)
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        """Stops listening: later connections are refused. Held requests are let go."""
        if self._httpd is None:
            return
        self._release.set()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(5)
        self._httpd = None

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def wait_request(self, number, timeout):
        """The request with this number once it has arrived, or None after `timeout` s."""
        end = time.monotonic() + timeout
        with self._lock:
            while len(self._requests) < number:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)
            return self._requests[number - 1]

    def wait_answered(self, number, timeout):
        """The request once its reply has been written, or None after `timeout` s."""
        end = time.monotonic() + timeout
        with self._lock:
            while len(self._requests) < number or not self._requests[number - 1].answered:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)
            return self._requests[number - 1]

    def wait_answered_with(self, message, timeout):
        """The first request answered with `message` once its reply has been written, or None
        after `timeout` s."""
        end = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [r for r in self._requests if r.reply.message == message and r.answered]
                if found:
                    return found[0]
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    def _serve(self, handler):
        url = urllib.parse.urlsplit(handler.path)
        with self._lock:
            reply = self._script.pop(0) if self._script else self._default
            request = Request(number=len(self._requests) + 1, arrived=time.monotonic(),
                              path=url.path, query=urllib.parse.parse_qs(url.query),
                              headers={k.lower(): v for k, v in handler.headers.items()},
                              reply=reply)
            self._requests.append(request)
            self._lock.notify_all()
        if url.path != self._path:
            handler.send_error(404)
            return
        if reply.silent:
            # Holds the connection until the server stops; the board gives up first.
            self._release.wait()
            handler.close_connection = True
            return
        if reply.held:
            self._let_go.wait(reply.delay)
            self._let_go.clear()
            if self._release.is_set():
                return
        elif reply.delay and self._release.wait(reply.delay):
            return
        if reply.drop:
            handler.close_connection = True
            self._mark_answered(request)
            return
        if reply.status != 200:
            body = f"{reply.status} scripted error\n".encode()
        else:
            body = self._scramble(reply.message)
        try:
            handler.send_response(reply.status)
            handler.send_header("Content-Type", "text/plain; charset=us-ascii")
            handler.send_header("Content-Length", str(len(body)))
            if reply.status == 503:
                handler.send_header("Retry-After", "15")
                handler.send_header("Cache-Control", "no-store")
            handler.end_headers()
            handler.wfile.write(body)
            handler.wfile.flush()
        except OSError:
            return
        self._mark_answered(request)

    def _mark_answered(self, request):
        with self._lock:
            request.answered = time.monotonic()
            self._lock.notify_all()


def wait_listening(port, timeout):
    """True once something accepts connections on 127.0.0.1:port."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False
