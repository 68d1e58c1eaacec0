#!/usr/bin/env python3
"""An external authentication application that maps client certificates,
for the certificate tests of vortaned.

The proxy asks it, for a client's certificate, with the certificate's fields
as request headers. It looks the value of the header named by --field up in
the --map pairs ("field value=user", repeatable): a known value is answered
with the user in the header named by --user-header and a cookie
"cert-eai-app=<user>; Path=/" (and, when the request carries the header
"x-cert-eai-redirect", with its value in the header named by
--redirect-header, and with the "name: value" lines of --answers-file, read
afresh for every request, when that file exists); any other value gets a page
without either.

Every request is appended to --log as one JSON object per line: the request
line and the headers (names in lower case) exactly as received.
The port it listens on is written to --port-file (atomically) once it listens.
With --tls-cert and --tls-key it speaks HTTPS.
"""

import argparse
import http.server
import json
import os
import signal
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser(description="certificate EAI application for tests")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--field", default="x-cert-cn")
    parser.add_argument("--user-header", default="am-eai-user-id")
    parser.add_argument("--redirect-header", default="am-eai-redir-url")
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--answers-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    users = dict(pair.split("=", 1) for pair in args.map)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_GET(self):
            record = {"request": self.requestline,
                      "headers": [[name.lower(), value] for name, value in self.headers.items()]}
            with lock, open(args.log, "a") as log:
                log.write(json.dumps(record) + "\n")
            user = users.get(self.headers.get(args.field, ""))
            body = b"mapped\n" if user else b"not mapped\n"
            self.send_response(200)
            self.send_header("content-type", "text/plain")
            self.send_header("content-length", str(len(body)))
            if user:
                self.send_header(args.user_header, user)
                self.send_header("set-cookie", "cert-eai-app=%s; Path=/" % user)
                redirect = self.headers.get("x-cert-eai-redirect")
                if redirect:
                    self.send_header(args.redirect_header, redirect)
                if args.answers_file and os.path.exists(args.answers_file):
                    with open(args.answers_file) as answers:
                        for line in answers.read().splitlines():
                            if ":" in line:
                                name, value = line.split(":", 1)
                                self.send_header(name.strip(), value.strip())
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    partial = args.port_file + ".partial"
    with open(partial, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(partial, args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
