#!/usr/bin/env python3
"""A small HTTP proxy for the junction tests.

It serves the two ways a junction reaches a back end through a proxy:
  absolute form  "GET http://host:port/path HTTP/1.1": the request is sent
                 on to host:port in origin form ("GET /path HTTP/1.1") with
                 its headers and body unchanged, and the answer is relayed
                 back. The client connection stays open between requests as
                 HTTP/1.1 allows; each one keeps one upstream connection per
                 back end.
  CONNECT        "CONNECT host:port HTTP/1.1": answered "200 Connection
                 established", then bytes are relayed both ways until one
                 side closes.
Every answer relayed for an absolute-form request carries
  x-proxy-connection-id:  number of the client connection to the proxy
  x-proxy-request-count:  requests read on that connection so far

--map NAME=ADDRESS makes the proxy reach NAME at ADDRESS (a back end host
name that only the proxy knows). --refuse-connect CODE answers every CONNECT
with that status and closes. --drop closes the client connection silently
after each relayed answer (the answer says nothing about it), so a peer that
keeps the connection finds it stale.

The chosen port is printed on standard output as "port <n>" and, with
--port-file, written to that file once the socket listens (written to a
temporary name and renamed). With --log, one line per request is appended:
"<client connection id> <request line>".
"""

import argparse
import os
import select
import signal
import socket
import sys
import threading

from backend_common import (MAX_BODY, MAX_HEADERS, MAX_LINE, BadRequest, Counter, listen_and_serve,
                            read_line)


def read_head(stream):
    """The start line and the raw header lines, or (None, None) at the end."""
    start = read_line(stream)
    while start in (b"\r\n", b"\n"):
        start = read_line(stream)
    if not start:
        return None, None
    headers = []
    while True:
        line = read_line(stream)
        if not line:
            raise BadRequest("end of stream in headers")
        if line in (b"\r\n", b"\n"):
            return start.rstrip(b"\r\n"), headers
        headers.append(line.rstrip(b"\r\n"))
        if len(headers) > MAX_HEADERS:
            raise BadRequest("too many headers")


def header_values(headers, name):
    out = []
    for line in headers:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            out.append(value.strip())
    return out


def read_chunked_raw(stream):
    """A chunked body as it was sent, chunk lines and trailer included."""
    raw = b""
    total = 0
    while True:
        size_line = read_line(stream)
        if not size_line:
            raise BadRequest("end of stream in chunked body")
        raw += size_line
        try:
            size = int(size_line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BadRequest("bad chunk size")
        total += size
        if size < 0 or total > MAX_BODY:
            raise BadRequest("chunk too large")
        if size == 0:
            while True:
                line = read_line(stream)
                raw += line
                if line in (b"\r\n", b"\n", b""):
                    return raw
        raw += stream.read(size)
        raw += read_line(stream)


def read_body(stream, headers, until_close):
    """The body bytes as framed by the headers (raw chunks when chunked)."""
    if header_values(headers, b"transfer-encoding"):
        return read_chunked_raw(stream), True
    lengths = header_values(headers, b"content-length")
    if lengths:
        length = int(lengths[0])
        if length < 0 or length > MAX_BODY:
            raise BadRequest("bad content-length")
        return stream.read(length), True
    if until_close:
        return stream.read(MAX_BODY), False
    return b"", True


class Proxy:
    def __init__(self, args):
        self.args = args
        self.connections = Counter()
        self.log_lock = threading.Lock()
        self.log_file = open(args.log, "a", buffering=1) if args.log else None
        self.map = {}
        for entry in args.map or []:
            name, _, address = entry.partition("=")
            self.map[name.lower()] = address

    def log(self, connection_id, line):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write("%d %s\n" % (connection_id, line))

    def resolve(self, host):
        return self.map.get(host.lower(), host)

    @staticmethod
    def split_authority(authority):
        host, _, port = authority.rpartition(":")
        if not host or not port.isdigit():
            raise BadRequest("bad authority")
        return host, int(port)

    def tunnel(self, client, target):
        host, port = self.split_authority(target)
        if self.args.refuse_connect:
            code = self.args.refuse_connect
            body = b"tunnel refused\n"
            client.sendall(b"HTTP/1.1 %d Refused\r\ncontent-length: %d\r\n"
                           b"connection: close\r\n\r\n" % (code, len(body)) + body)
            return
        try:
            upstream = socket.create_connection((self.resolve(host), port), timeout=30)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n"
                           b"connection: close\r\n\r\n")
            return
        upstream.settimeout(None)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [])
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is client else client).sendall(data)
        finally:
            upstream.close()

    def serve(self, client, connection_id):
        upstreams = {}
        try:
            stream = client.makefile("rb")
            requests = 0
            while True:
                start, headers = read_head(stream)
                if start is None:
                    return
                requests += 1
                text = start.decode("latin-1")
                self.log(connection_id, text)
                parts = text.split(" ")
                if len(parts) != 3:
                    raise BadRequest("bad request line")
                method, target, version = parts
                if method == "CONNECT":
                    # What was read ahead of the tunnel belongs to it: there
                    # is none, the client waits for the answer first.
                    self.tunnel(client, target)
                    return
                if not target.lower().startswith("http://"):
                    raise BadRequest("not an absolute URL")
                rest = target[len("http://"):]
                slash = rest.find("/")
                authority = rest if slash < 0 else rest[:slash]
                path = "/" if slash < 0 else rest[slash:]
                host, port = self.split_authority(authority)
                body, _ = read_body(stream, headers, False)

                key = (host.lower(), port)
                upstream = upstreams.get(key)
                if upstream is None:
                    sock = socket.create_connection((self.resolve(host), port), timeout=60)
                    upstream = (sock, sock.makefile("rb"))
                    upstreams[key] = upstream
                sock, upstream_stream = upstream
                out = ("%s %s %s\r\n" % (method, path, version)).encode("latin-1")
                out += b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body
                sock.sendall(out)

                status_line, answer_headers = read_head(upstream_stream)
                if status_line is None:
                    raise BadRequest("no answer from the back end")
                status = status_line.split(b" ")[1] if b" " in status_line else b""
                no_body = method == "HEAD" or status in (b"204", b"304")
                answer_body, framed = (b"", True) if no_body else read_body(
                    upstream_stream, answer_headers, True)
                upstream_close = any(v.lower() == b"close"
                                     for v in header_values(answer_headers, b"connection"))
                if upstream_close or not framed:
                    sock.close()
                    del upstreams[key]
                relayed = [h for h in answer_headers
                           if not h.lower().startswith(b"connection:")] if self.args.drop \
                    else list(answer_headers)
                if not framed:
                    relayed.append(b"connection: close")
                relayed.append(b"x-proxy-connection-id: %d" % connection_id)
                relayed.append(b"x-proxy-request-count: %d" % requests)
                client.sendall(status_line + b"\r\n" +
                               b"".join(h + b"\r\n" for h in relayed) + b"\r\n" + answer_body)
                if self.args.drop or not framed:
                    return
                client_close = any(v.lower() == b"close"
                                   for v in header_values(headers, b"connection"))
                if version != "HTTP/1.1" or client_close or upstream_close:
                    return
        except (BadRequest, ValueError):
            try:
                client.sendall(b"HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n"
                               b"connection: close\r\n\r\n")
            except OSError:
                pass
        except OSError:
            pass
        finally:
            for sock, _ in upstreams.values():
                try:
                    sock.close()
                except OSError:
                    pass
            try:
                client.close()
            except OSError:
                pass

    def run(self):
        listen_and_serve(self.args.host, self.args.port, self.args.port_file, self.connections, self.serve)


def main():
    parser = argparse.ArgumentParser(description="HTTP proxy for junction tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0: any free port")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--map", action="append", metavar="NAME=ADDRESS")
    parser.add_argument("--refuse-connect", type=int, metavar="CODE")
    parser.add_argument("--drop", action="store_true",
                        help="close the client connection silently after each answer")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    Proxy(args).run()


if __name__ == "__main__":
    sys.exit(main())
