#!/usr/bin/python3 -IS
"""The static file servers of the simulated host, all in one process:

  file_server.py READY_FD CERT KEY (http|https PORT DIR)...

Serves each DIR on 127.0.0.1:PORT, over HTTPS with the certificate CERT (signed by the
case's test CA) and its key where asked, and writes "ready" to the descriptor READY_FD once
every port listens. Each request is added to /var/lib/simhost/http-requests.log
as "PORT METHOD PATH STATUS". /var/lib/simhost/http-faults.json, read at every request, makes
chosen paths misbehave: {"PORT": {"/path": {"status": 404}}} answers that status,
{"cut": true} announces the whole length, sends half the body and closes the connection, and
{"hold": "/release/path"} notes the request in http-held.log and answers it only once that
path exists (two minutes at most).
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
        if "hold" in fault:
            self.hold(fault["hold"])
        if "status" in fault:
            self.send_error(fault["status"])
        elif fault.get("cut"):
            self.send_cut_short()
        else:
            super().do_GET()

    def hold(self, release):
        with open(os.path.join(STATE, "http-held.log"), "a") as f:
            f.write("%d %s\n" % (self.server.server_address[1],
                                 urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)))
        deadline = time.monotonic() + HOLD_LIMIT
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.05)

    def send_cut_short(self):
        path = self.translate_path(self.path)
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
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


def serve(scheme, port, directory, cert, key):
    """A server of its own thread, listening when this returns."""
    handler = functools.partial(Handler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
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
    threads = [serve(specs[i], int(specs[i + 1]), specs[i + 2], cert, key)
               for i in range(0, len(specs), 3)]
    os.write(ready, b"ready\n")
    os.close(ready)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
