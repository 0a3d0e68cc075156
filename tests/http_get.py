"""One HTTP request from a test, as a board or a cache would make it."""

import http.client


def http_get(port, target, headers=None, method="GET", host="127.0.0.1"):
    """(status, headers with lower-case names, body); status 0 when nothing answers."""
    connection = http.client.HTTPConnection(host, port, timeout=10)
    try:
        connection.request(method, target, headers=headers or {})
        reply = connection.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    except OSError:
        return 0, {}, b""
    finally:
        connection.close()
