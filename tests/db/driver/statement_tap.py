#!/usr/bin/env python3
"""A statement tap in front of a MariaDB server's Unix socket, for tests.

Moves the server's socket aside, listens at its path and passes every
connection through. Each query a client sends (COM_QUERY) is logged; the first
one that starts with the --refuse prefix is not passed on: the client gets an
error packet whose message repeats the statement, the way a server quotes a
statement it cannot run (so a password in it reaches the client's error).

    statement_tap.py --socket PATH --log FILE [--refuse PREFIX]

Prints "ready" on standard output once it listens; runs until killed.
"""
import argparse
import os
import socket
import struct
import sys
import threading

COM_QUERY = 3


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Tap:
    def __init__(self, real, log, refuse):
        self.real = real
        self.log = log
        self.refuse = refuse.encode() if refuse is not None else None
        self.refused = False
        self.lock = threading.Lock()

    def record(self, kind, text):
        with self.lock, open(self.log, "ab") as f:
            f.write(kind + b"\t" + text.replace(b"\n", b"\\n") + b"\n")

    def should_refuse(self, text):
        with self.lock:
            if self.refuse is None or self.refused or not text.startswith(self.refuse):
                return False
            self.refused = True
            return True

    def serve(self, client):
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.connect(self.real)
        except OSError:
            client.close()
            return
        threading.Thread(target=self.copy, args=(server, client), daemon=True).start()
        try:
            while True:
                header = read_exact(client, 4)
                if header is None:
                    break
                length = header[0] | header[1] << 8 | header[2] << 16
                seq = header[3]
                payload = read_exact(client, length)
                if payload is None:
                    break
                if seq == 0 and payload[:1] == bytes([COM_QUERY]):
                    text = payload[1:]
                    if self.should_refuse(text):
                        self.record(b"refused", text)
                        message = b"refused by the statement tap: " + text
                        err = b"\xff" + struct.pack("<H", 1644) + b"#45000" + message
                        client.sendall(struct.pack("<I", len(err))[:3] + bytes([1]) + err)
                        continue
                    self.record(b"query", text)
                server.sendall(header + payload)
        except OSError:
            pass
        finally:
            for s in (client, server):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    @staticmethod
    def copy(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse")
    args = parser.parse_args()
    open(args.log, "wb").close()  # one run, one log
    real = args.socket + ".tapped"
    os.rename(args.socket, real)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    os.chmod(args.socket, 0o777)
    listener.listen(16)
    tap = Tap(real, args.log, args.refuse)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=tap.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
