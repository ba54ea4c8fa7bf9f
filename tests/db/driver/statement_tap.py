#!/usr/bin/env python3
"""A statement tap in front of a MariaDB server's Unix socket, for tests.

Moves the server's socket aside, listens at its path and passes every
connection through. Each query a client sends (COM_QUERY) is logged; the first
one that starts with the --refuse prefix is not passed on: the client gets an
error packet whose message repeats the statement, the way a server quotes a
statement it cannot run (so a password in it reaches the client's error).

    statement_tap.py --socket PATH --log FILE [--refuse PREFIX]
                     [--stall PREFIX --signal N --signal-log FILE]

With --stall, the first statement that starts with that prefix is neither passed
on nor answered (logged as "stalled"), as by a server that stalls; the client
that sent it gets signal N, noted in the signal log as "<CLOCK_MONOTONIC ns> <N>".

Prints "ready" on standard output once it listens; runs until killed.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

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
    def __init__(self, real, log, refuse, stall=None, signal=0, signal_log=None):
        self.real = real
        self.log = log
        self.refuse = refuse.encode() if refuse is not None else None
        self.stall = stall.encode() if stall is not None else None
        # The faults that have acted: each acts on one statement only.
        self.acted = set()
        self.signal = signal
        self.signal_log = signal_log
        self.lock = threading.Lock()

    def record(self, kind, text):
        with self.lock, open(self.log, "ab") as f:
            f.write(kind + b"\t" + text.replace(b"\n", b"\\n") + b"\n")

    def acts_once(self, fault, prefix, text):
        """True for the first statement that starts with prefix, for the fault named."""
        with self.lock:
            if prefix is None or fault in self.acted or not text.startswith(prefix):
                return False
            self.acted.add(fault)
            return True

    def should_refuse(self, text):
        return self.acts_once("refuse", self.refuse, text)

    def should_stall(self, text):
        return self.acts_once("stall", self.stall, text)

    def stall_client(self, client):
        """Holds the client's statement unanswered; signals the client."""
        creds = client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        pid = struct.unpack("3i", creds)[0]
        if self.signal:
            with open(self.signal_log, "a") as f:
                f.write("%d %d\n" % (time.monotonic_ns(), self.signal))
            os.kill(pid, self.signal)
        while client.recv(65536):
            pass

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
                    if self.should_stall(text):
                        self.record(b"stalled", text)
                        self.stall_client(client)
                        break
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
    parser.add_argument("--stall")
    parser.add_argument("--signal", type=int, default=0)
    parser.add_argument("--signal-log")
    args = parser.parse_args()
    open(args.log, "wb").close()  # one run, one log
    real = args.socket + ".tapped"
    os.rename(args.socket, real)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    os.chmod(args.socket, 0o777)
    listener.listen(16)
    tap = Tap(real, args.log, args.refuse, args.stall, args.signal, args.signal_log)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=tap.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
