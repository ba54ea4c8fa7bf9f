#!/usr/bin/python3 -IS
"""The static file servers of the simulated host, all in one process:

  file_server.py READY_FD CERT KEY (http|https PORT DIR LISTENER_FD)...

Serves each DIR on 127.0.0.1:PORT, over HTTPS with the certificate CERT (signed by the
case's test CA) and its key where asked, and writes "ready" to the descriptor READY_FD once
every port is served. The sandbox listens on each port before it starts this server and
hands it the listening descriptor LISTENER_FD, so requests made while it starts wait in the
socket's queue. Each request is added to /var/lib/simhost/http-requests.log
as "PORT METHOD PATH STATUS". /var/lib/simhost/http-faults.json, read at every request, makes
chosen paths misbehave: {"PORT": {"/path": {"status": 404}}} answers that status,
{"cut": true} announces the whole length, sends half the body and closes the connection, and
{"hold": "/release/path"} notes the request in http-held.log and answers it only once that
path exists (two minutes at most). {"signal": N} sends signal N to the program that asked:
with {"drip": BYTES} once the body has begun, which then goes BYTES at a time every tenth
of a second, or with {"signal_when": "/path"} once the whole body was sent and that path
exists; each signal sent is noted in signals-sent.log as "<CLOCK_MONOTONIC ns> <N>".
Every connection is bounded in time; the server ends with the simulated host."""

import functools
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

STATE = "/var/lib/simhost"
# Seconds a connection may stay silent before the server drops it.
CONNECTION_TIMEOUT = 30
# Seconds a held request waits at most for its release.
HOLD_LIMIT = 120


class Handler(http.server.SimpleHTTPRequestHandler):
    timeout = CONNECTION_TIMEOUT

    def fault(self):
        try:
            with open(os.path.join(STATE, "http-faults.json")) as f:
                faults = json.load(f)
        except FileNotFoundError:
            return {}
        # The file's own path: a client may send some of its characters escaped (dnf
        # sends the "+" of a package's name as "%2B").
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        return faults.get(str(self.server.server_address[1]), {}).get(path, {})

    def do_GET(self):
        fault = self.fault()
        # Looked up while the connection stands.
        asker = client_pid(self.client_address[1]) if "signal" in fault else None
        if "hold" in fault:
            self.hold(fault["hold"])
        if "status" in fault:
            self.send_error(fault["status"])
        elif fault.get("cut"):
            self.send_cut_short()
        elif "drip" in fault:
            self.send_dripping(fault["drip"], lambda: send_signal(asker, fault["signal"]))
        else:
            super().do_GET()
            if "signal_when" in fault:
                threading.Thread(target=signal_when, daemon=True,
                                 args=(asker, fault["signal"], fault["signal_when"])).start()

    def send_whole_head(self):
        """Sends the head of a 200 answer with the file's whole length; its body, or None
        after a 404 when there is no such file."""
        path = self.translate_path(self.path)
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return None
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return body

    def send_dripping(self, step, begun):
        body = self.send_whole_head()
        for at in range(0, len(body or b""), step):
            try:
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
            except OSError:
                return
            if at == 0:
                begun()
            time.sleep(0.1)

    def hold(self, release):
        with open(os.path.join(STATE, "http-held.log"), "a") as f:
            f.write("%d %s\n" % (self.server.server_address[1],
                                 urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)))
        deadline = time.monotonic() + HOLD_LIMIT
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.05)

    def send_cut_short(self):
        body = self.send_whole_head()
        if body is None:
            return
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def log_request(self, code="-", size="-"):
        code = getattr(code, "value", code)
        with open(os.path.join(STATE, "http-requests.log"), "a") as f:
            f.write("%d %s %s %s\n" % (self.server.server_address[1], self.command,
                                       urllib.parse.urlsplit(self.path).path, code))

    def log_message(self, format, *args):
        sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))


def client_pid(port):
    """The process holding the loopback connection whose own port is `port`, or None."""
    inode = None
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in list(f)[1:]:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inode = fields[9]
        except OSError:
            pass
    if inode is None:
        return None
    target = "socket:[%s]" % inode
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == target:
                    return int(pid)
            except OSError:
                pass
    return None


def send_signal(pid, signum):
    if pid is None:
        return
    with open(os.path.join(STATE, "signals-sent.log"), "a") as f:
        f.write("%d %d\n" % (time.monotonic_ns(), signum))
    try:
        os.kill(pid, signum)
    except OSError:
        pass


def signal_when(pid, signum, path):
    deadline = time.monotonic() + HOLD_LIMIT
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.005)
    send_signal(pid, signum)


def serve(scheme, port, directory, listener, cert, key):
    """A server of its own thread on the listening descriptor `listener`."""
    handler = functools.partial(Handler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler,
                                             bind_and_activate=False)
    server.socket.close()
    server.socket = socket.socket(fileno=listener)
    server.server_name, server.server_port = "127.0.0.1", port
    server.daemon_threads = True
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    ready, cert, key, specs = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    threads = [serve(specs[i], int(specs[i + 1]), specs[i + 2], int(specs[i + 3]), cert, key)
               for i in range(0, len(specs), 4)]
    os.write(ready, b"ready\n")
    os.close(ready)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
