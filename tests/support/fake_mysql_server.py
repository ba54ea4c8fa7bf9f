#!/usr/bin/env python3
"""A hostile MySQL-protocol server on a Unix socket, for the client's tests.

  fake_mysql_server.py MODE SOCKET LOG [FILE]

Listens at SOCKET, prints "ready" once it does, and serves each connection
the way MODE says:
  silent          accepts and never sends a byte (no greeting)
  stall-in-result greets, takes any login, and answers a query with the
                  column count of a result, then nothing more
  local-infile    greets, takes any login, and answers a query by asking for
                  the local file FILE, then records what the client sends back

LOG gets one line per fact: "capabilities 0x........" from each login,
"received <hex>" for each packet sent in answer to the file request, and
"file-bytes <n>" for the file content received in all. Ends by itself after
LIFETIME seconds.
"""

import signal
import socket
import struct
import sys
import threading

LIFETIME = 60
# Long password, found rows, long flag, connect with db, local files,
# protocol 4.1, transactions, secure connection, multi results, plugin auth.
SERVER_CAPABILITIES = 0x1 | 0x2 | 0x4 | 0x8 | 0x80 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000
COM_QUIT = 0x01
COM_QUERY = 0x03


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        open(path, "w").close()

    def write(self, line):
        with self.lock, open(self.path, "a") as f:
            f.write(line + "\n")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(conn):
    header = read_exact(conn, 4)
    if header is None:
        return None, None
    length = header[0] | header[1] << 8 | header[2] << 16
    payload = read_exact(conn, length)
    if payload is None:
        return None, None
    return header[3], payload


def send_packet(conn, seq, payload):
    conn.sendall(struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload)


def ok(conn, seq):
    send_packet(conn, seq, b"\x00\x00\x00\x02\x00\x00\x00")


def greeting():
    return (
        b"\x0a"
        + b"5.5.5-10.11.0-MariaDB-fake\x00"
        + struct.pack("<I", 7)
        + b"abcdefgh\x00"
        + struct.pack("<H", SERVER_CAPABILITIES & 0xFFFF)
        + b"\x21"
        + struct.pack("<H", 0x0002)
        + struct.pack("<H", SERVER_CAPABILITIES >> 16)
        + bytes([21])
        + b"\x00" * 10
        + b"ijklmnopqrst\x00"
        + b"mysql_native_password\x00"
    )


def wait_for_close(conn):
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def answer_file_request(conn, log, path):
    """Asks for the file, records every packet up to the empty one that ends
    a file (or the connection's end), then answers OK."""
    send_packet(conn, 1, b"\xfb" + path.encode())
    received = 0
    last = 1
    while True:
        seq, payload = read_packet(conn)
        if payload is None:
            break
        last = seq
        log.write("received " + payload.hex())
        if not payload:
            break
        received += len(payload)
    log.write(f"file-bytes {received}")
    ok(conn, last + 1)


def serve(conn, mode, log, path):
    with conn:
        if mode == "silent":
            wait_for_close(conn)
            return
        send_packet(conn, 0, greeting())
        seq, login = read_packet(conn)
        if login is None:
            return
        capabilities = struct.unpack("<I", login[:4])[0]
        log.write(f"capabilities 0x{capabilities:08x}")
        ok(conn, seq + 1)
        while True:
            seq, payload = read_packet(conn)
            if payload is None or payload[:1] == bytes([COM_QUIT]):
                return
            if payload[:1] != bytes([COM_QUERY]):
                ok(conn, seq + 1)
            elif mode == "stall-in-result":
                send_packet(conn, seq + 1, b"\x01")
                wait_for_close(conn)
                return
            else:
                answer_file_request(conn, log, path)


def main():
    mode, path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    wanted = sys.argv[4] if len(sys.argv) > 4 else "/etc/shadow"
    signal.alarm(LIFETIME)
    log = Log(log_path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, log, wanted), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
