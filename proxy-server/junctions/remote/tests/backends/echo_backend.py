#!/usr/bin/env python3
"""A small HTTP/1.1 back end for the junction tests, the demo and the benchmark.

Every answer echoes what the server received: the request line, then each
header line exactly as sent, then the body. Answers carry
  x-backend:          the --name given on the command line
  x-connection-id:    number of the TCP connection (1 for the first accepted)
  x-connection-count: TCP connections accepted so far
  x-request-count:    requests read on this connection so far
  x-client-subject:   the client certificate's subject (TLS with a client
                      certificate only)

The answer kind is chosen by --mode:
  echo     200 with the echo (the default); keep-alive as HTTP/1.1 allows
  503      503 Service Unavailable with the echo as body
  garbage  a line that is no HTTP status line, then the connection closes
  close    the echo with "connection: close", then the connection closes
  drop     the echo without any close announcement, then the connection
           closes silently (a keep-alive peer sees a stale connection)
  hang     reads the request and never answers
  nothing  reads the request and closes without a byte of an answer
  reset    reads the request and resets the connection (no byte of an
           answer, no orderly close)
  unsized  the echo without a length, then the connection closes (the
           body ends with the connection)
  chunked  the echo in chunked coding, in pieces of 1000 bytes
  held     the echo with its length, but only its first 1024 bytes at once;
           the rest follows when the file named by the request header
           "x-echo-release-file" exists (polled every 20 ms, 30 s at most)
With --echo-head, HEAD requests are answered as in "echo" whatever the mode:
a proxy's health ping then finds the server running while its requests fail.
A request path starting with "/_mode/<mode>/" answers that one request in the
given mode instead, and "/_status/<code>/" answers it with that status code
and the echo (a test's way to vary single answers); "/_delay/<ms>/" answers
it after that many milliseconds; "/_needs/<header>/"
answers 401 unless the request carries that header. A request header
"x-echo-content-type" sets the answer's content type (an empty value: none),
"x-echo-set-cookie" adds a set-cookie header with its value, and every header
whose name starts with "x-echo-header" ("x-echo-header-2: name: value") adds
its value as a header line to the answer (a proxy joins repeated headers of
one name, so each line needs a name of its own).

With --http10 the status line says HTTP/1.0 while the connection stays open
as for HTTP/1.1: a peer must not reuse it, and reuse would show.

With --docroot DIR, GET and HEAD of a path below DIR that names a file
answer the file, with its modification time as "last-modified" (for the
demo); other paths are echoed.

The chosen port is printed on standard output as "port <n>" and, with
--port-file, written to that file once the socket listens (written to a
temporary name and renamed, so a reader never sees a partial number).
With --log, one line per request is appended: "<connection id> <request line>".
With --log-heads, each request's line and header lines are appended as well,
the headers indented by two blanks (a test's view of what a request carried).
With --log-closes, the connection id is appended as a line once the back end
has closed that connection (a test that needs the close to have happened
waits for it).
"""

import argparse
import email.utils
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time

from backend_common import (MAX_BODY, MAX_HEADERS, MAX_LINE, BadRequest, Counter, listen_and_serve,
                            read_line)


def read_chunked(stream):
    body = b""
    while True:
        size_line = read_line(stream)
        if not size_line:
            raise BadRequest("end of stream in chunked body")
        try:
            size = int(size_line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BadRequest("bad chunk size")
        if size < 0 or len(body) + size > MAX_BODY:
            raise BadRequest("chunk too large")
        if size == 0:
            while read_line(stream) not in (b"\r\n", b"\n", b""):
                pass
            return body
        body += stream.read(size)
        read_line(stream)


class Backend:
    def __init__(self, args):
        self.args = args
        self.connections = Counter()
        self.log_lock = threading.Lock()
        self.log_file = open(args.log, "a", buffering=1) if args.log else None
        self.heads_file = open(args.log_heads, "a", buffering=1) if args.log_heads else None
        self.closes_file = open(args.log_closes, "a", buffering=1) if args.log_closes else None

    def log_head(self, request_line, raw_headers):
        if self.heads_file is None:
            return
        text = request_line + "\n" + "".join(
            "  " + h.decode("latin-1") + "\n" for h in raw_headers)
        with self.log_lock:
            self.heads_file.write(text)

    def log(self, connection_id, request_line):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write("%d %s\n" % (connection_id, request_line))

    def file_answer(self, method, target):
        """The bytes of a file below the document root and its modification
        time, or (None, None)."""
        if not self.args.docroot or method not in ("GET", "HEAD"):
            return None, None
        path = target.split("?", 1)[0]
        root = os.path.realpath(self.args.docroot)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if full != root and not full.startswith(root + os.sep):
            return None, None
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if not os.path.isfile(full):
            return None, None
        with open(full, "rb") as f:
            return f.read(), os.stat(full).st_mtime

    def serve(self, sock, connection_id):
        subject = ""
        try:
            if self.args.tls_cert:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(self.args.tls_cert, self.args.tls_key)
                if self.args.tls_ca:
                    context.load_verify_locations(self.args.tls_ca)
                if self.args.require_client_cert:
                    context.verify_mode = ssl.CERT_REQUIRED
                elif self.args.tls_ca:
                    context.verify_mode = ssl.CERT_OPTIONAL
                sock = context.wrap_socket(sock, server_side=True)
                peer = sock.getpeercert()
                if peer:
                    subject = ",".join(
                        "%s=%s" % (k, v) for rdn in peer.get("subject", ()) for (k, v) in rdn)
            stream = sock.makefile("rb")
            requests = 0
            while True:
                request_line = read_line(stream)
                if not request_line:
                    return
                if request_line in (b"\r\n", b"\n"):
                    continue
                raw_headers = []
                while True:
                    line = read_line(stream)
                    if not line:
                        return
                    if line in (b"\r\n", b"\n"):
                        break
                    raw_headers.append(line.rstrip(b"\r\n"))
                    if len(raw_headers) > MAX_HEADERS:
                        raise BadRequest("too many headers")
                headers = {}
                for line in raw_headers:
                    name, _, value = line.partition(b":")
                    headers.setdefault(name.strip().lower(), []).append(value.strip())
                requests += 1
                text_line = request_line.rstrip(b"\r\n").decode("latin-1")
                self.log(connection_id, text_line)
                self.log_head(text_line, raw_headers)
                parts = text_line.split(" ")
                method = parts[0] if parts else ""
                target = parts[1] if len(parts) > 1 else "/"
                version = parts[2] if len(parts) > 2 else "HTTP/1.0"

                body = b""
                if b"transfer-encoding" in headers:
                    body = read_chunked(stream)
                elif b"content-length" in headers:
                    length = int(headers[b"content-length"][0])
                    if length < 0 or length > MAX_BODY:
                        raise BadRequest("bad content-length")
                    body = stream.read(length)

                mode = self.args.mode
                if target.startswith("/_mode/"):
                    mode = target.split("/")[2]

                if method == "HEAD" and self.args.echo_head:
                    mode = "echo"
                if mode == "hang":
                    # Wait for the peer to give up; never answer.
                    while stream.read(1):
                        pass
                    return
                if mode == "garbage":
                    sock.sendall(b"this is no status line\r\n\r\n")
                    return
                if mode == "nothing":
                    return
                if mode == "reset":
                    # Closed at once with a reset instead of a goodbye.
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if target.startswith("/_delay/"):
                    delay = target.split("/")[2]
                    if delay.isdigit():
                        time.sleep(int(delay) / 1000.0)

                content, modified = self.file_answer(method, target)
                content_type = b"text/html" if content is not None else b"text/plain"
                if content is None:
                    content = request_line.rstrip(b"\r\n") + b"\n"
                    content += b"".join(h + b"\n" for h in raw_headers)
                    content += b"\n" + body
                status = b"200 OK"
                if mode == "503":
                    status = b"503 Service Unavailable"
                if target.startswith("/_status/"):
                    code = target.split("/")[2]
                    if code.isdigit():
                        status = code.encode() + b" Status " + code.encode()
                if target.startswith("/_needs/"):
                    if target.split("/")[2].lower().encode() not in headers:
                        status = b"401 Unauthorized"

                client_close = any(v.lower() == b"close" for v in headers.get(b"connection", []))
                keep = version == "HTTP/1.1" and not client_close and mode not in ("close", "drop")
                if version == "HTTP/1.0":
                    keep = any(v.lower() == b"keep-alive"
                               for v in headers.get(b"connection", [])) and mode == "echo"

                if b"x-echo-content-type" in headers:
                    content_type = headers[b"x-echo-content-type"][0].strip()
                answer = [(b"HTTP/1.0 " if self.args.http10 else b"HTTP/1.1 ") + status]
                if content_type:
                    answer.append(b"content-type: " + content_type)
                if modified is not None:
                    answer.append(b"last-modified: " +
                                  email.utils.formatdate(modified, usegmt=True).encode())
                for cookie in headers.get(b"x-echo-set-cookie", []):
                    answer.append(b"set-cookie: " + cookie.strip())
                for name in sorted(n for n in headers if n.startswith(b"x-echo-header")):
                    answer += [extra.strip() for extra in headers[name]]
                if mode == "unsized":
                    keep = False
                elif mode == "chunked":
                    answer.append(b"transfer-encoding: chunked")
                else:
                    answer.append(b"content-length: " + str(len(content)).encode())
                answer += [b"x-backend: " + self.args.name.encode(),
                          b"x-connection-id: " + str(connection_id).encode(),
                          b"x-connection-count: " + str(self.connections.get()).encode(),
                          b"x-request-count: " + str(requests).encode()]
                if subject:
                    answer.append(b"x-client-subject: " + subject.encode())
                if not keep and mode not in ("drop", "unsized"):
                    answer.append(b"connection: close")
                elif keep and version == "HTTP/1.0":
                    answer.append(b"connection: keep-alive")
                out = b"\r\n".join(answer) + b"\r\n\r\n"
                if method == "HEAD":
                    sock.sendall(out)
                elif mode == "chunked":
                    for at in range(0, len(content), 1000):
                        piece = content[at:at + 1000]
                        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
                    sock.sendall(out + b"0\r\n\r\n")
                elif mode == "held":
                    sock.sendall(out + content[:1024])
                    release = headers.get(b"x-echo-release-file", [b""])[0].decode("latin-1")
                    for _ in range(1500):
                        if not release or os.path.exists(release):
                            break
                        time.sleep(0.02)
                    sock.sendall(content[1024:])
                else:
                    sock.sendall(out + content)
                if not keep:
                    return
        except (BadRequest, ValueError):
            try:
                sock.sendall(b"HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n"
                             b"connection: close\r\n\r\n")
            except OSError:
                pass
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass
            if self.closes_file is not None:
                with self.log_lock:
                    self.closes_file.write("%d\n" % connection_id)

    def run(self):
        listen_and_serve(self.args.host, self.args.port, self.args.port_file, self.connections, self.serve)


def main():
    parser = argparse.ArgumentParser(description="HTTP/1.1 echo back end for junction tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    parser.add_argument("--port-file")
    parser.add_argument("--name", default="backend")
    parser.add_argument("--mode", default="echo",
                        choices=["echo", "503", "garbage", "close", "drop", "hang", "nothing", "reset"])
    parser.add_argument("--echo-head", action="store_true",
                        help="answer HEAD requests normally whatever the mode")
    parser.add_argument("--http10", action="store_true",
                        help="answer with an HTTP/1.0 status line (the connection is kept "
                             "open all the same, so a proxy that pools it would reuse it)")
    parser.add_argument("--log")
    parser.add_argument("--log-heads")
    parser.add_argument("--log-closes")
    parser.add_argument("--docroot")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-ca", help="CA file for client certificates")
    parser.add_argument("--require-client-cert", action="store_true")
    args = parser.parse_args()
    if args.tls_cert and not args.tls_key:
        parser.error("--tls-cert needs --tls-key")
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    Backend(args).run()


if __name__ == "__main__":
    sys.exit(main())
