#!/usr/bin/env python3
"""Hostile and slow HTTP servers for the download tests, one behaviour per run.

  hostile_server.py MODE

Listens on 127.0.0.1 at a port the kernel picks, prints the port on a line of
its own, and answers every connection the way MODE says, one connection after
the other. Everything is bounded: no connection sends more than SEND_LIMIT
bytes, and the process ends by itself after LIFETIME seconds.
"""

import signal
import socket
import sys
import time

LIFETIME = 60
SEND_LIMIT = 64 << 20
PIECE = 64 << 10


def chunked_head():
    return b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"


def endless(first, filler):
    """first, then filler again and again, up to SEND_LIMIT bytes in all."""
    yield first
    sent = len(first)
    while sent < SEND_LIMIT:
        yield filler
        sent += len(filler)


def paced(head, piece, count, pause, tail=b""):
    yield head
    for _ in range(count):
        time.sleep(pause)
        yield piece
    yield tail


# Each mode yields the bytes to send, in pieces; a None piece means: stay
# silent until the client goes away.
MODES = {
    # One header field of 70 KB, well under the 1 MiB header limit.
    "big-header": lambda: [
        b"HTTP/1.1 200 OK\r\nX-Padding: " + b"p" * 70000 + b"\r\nContent-Length: 2\r\n\r\nok"
    ],
    # A redirect whose Location is 70 KB long.
    "long-location": lambda: [
        b"HTTP/1.1 302 Found\r\nLocation: /" + b"l" * 70000 + b"\r\nContent-Length: 0\r\n\r\n"
    ],
    # A chunked body whose trailer field is 70 KB long.
    "long-trailer": lambda: [
        chunked_head() + b"5\r\nhello\r\n0\r\nX-Trailer: " + b"t" * 70000 + b"\r\n\r\n"
    ],
    # Small trailer fields without end.
    "endless-trailers": lambda: endless(
        chunked_head() + b"5\r\nhello\r\n0\r\n", b"X-Trailer: " + b"t" * 100 + b"\r\n"
    ),
    # A chunk extension without end: 5;aaaa...
    "endless-chunk-extension": lambda: endless(chunked_head() + b"5;", b"a" * PIECE),
    # Chunks of one byte, each with a long extension: framing, hardly any body.
    "chunk-extension-flood": lambda: endless(
        chunked_head(), b"1;" + b"e" * 4000 + b"\r\nx\r\n"
    ),
    # A length of 2^40 and a body as fast as the connection takes it.
    "huge-length": lambda: endless(
        b"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n", b"\0" * PIECE
    ),
    # A body without a length that goes on past any small limit.
    "no-length": lambda: endless(
        b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", b"\0" * PIECE
    ),
    # Headers, then nothing.
    "silent-headers": lambda: [None],
    # Headers and three bytes of the body, then nothing.
    "stall": lambda: [b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc", None],
    # One byte of the body every 20 ms: a transfer, but no real progress.
    "drip": lambda: paced(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", b"d", 3000, 0.02),
    # 16 KiB in pieces of 2 KiB every 150 ms: slow, but real progress.
    "trickle": lambda: paced(
        b"HTTP/1.1 200 OK\r\nContent-Length: 16384\r\n\r\n", b"t" * 2048, 8, 0.15
    ),
    # The same as a chunked body.
    "trickle-chunked": lambda: paced(
        chunked_head(), b"800\r\n" + b"t" * 2048 + b"\r\n", 8, 0.15, b"0\r\n\r\n"
    ),
}


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        piece = conn.recv(4096)
        if not piece:
            return False
        data += piece
    return True


def serve(conn, mode):
    if not read_request(conn):
        return
    for piece in MODES[mode]():
        if piece is None:
            conn.recv(1)  # until the client closes
            return
        conn.sendall(piece)


def main():
    mode = sys.argv[1]
    if mode not in MODES:
        sys.exit("unknown mode " + mode)
    signal.alarm(LIFETIME)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, mode)
        except OSError:
            pass  # the client went away, as it should
        finally:
            conn.close()


if __name__ == "__main__":
    main()
