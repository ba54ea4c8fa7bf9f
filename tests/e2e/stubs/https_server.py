#!/usr/bin/python3 -IS
"""A static HTTPS file server for the simulated host: https_server.py PORT DIR CERT KEY.
Serves DIR on 127.0.0.1:PORT with the certificate CERT (signed by the case's test CA)."""

import functools
import http.server
import ssl
import sys


def main():
    port, directory, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
