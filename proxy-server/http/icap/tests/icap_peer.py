#!/usr/bin/env python3
"""A small ICAP/1.0 server for the ICAP client's tests: the replies a real
ICAP server (c-icap) never sends, and a record of the bytes it received.

The service (the first segment of the ICAP URL's path) chooses the reply:
  echo     200 with the encapsulated message as received, its head given the
           header "x-icap-peer: <service>" (REQMOD: the request, RESPMOD: the
           response); the body comes back in chunks of its own
  answer   200 with an HTTP response "403 Forbidden" and a body "answered by
           the peer" (REQMOD: the client gets it instead of the back end)
  nullbody 200 with an HTTP response head "200 OK" carrying "x-replaced: 1"
           and "null-body" (the response keeps no body)
  http11   as echo, but the status line says "HTTP/1.1 200 OK"
  noencap  "ICAP/1.0 200 OK" without an Encapsulated header
  error500 "ICAP/1.0 500 Server Error"
  nochange "ICAP/1.0 204 No Content"
  bighead  an ICAP head with a header of 70000 bytes
  silent   reads the request and never answers (until the client goes)
  close    reads the request and closes without a byte

Every connection is numbered from 1; its received bytes go to
<record-dir>/conn-<n>.bin and a line "<n> <service>" is appended to
<record-dir>/connections.log once the request was read. The port is written
to --port-file (a temporary name renamed into place).
"""

import argparse
import os
import socket
import socketserver
import sys
import threading
import time

MAX_HEAD = 1 << 20


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.count = 0

    def next_id(self):
        with self.lock:
            self.count += 1
            return self.count

    def done(self, number, service, data):
        with open(os.path.join(self.directory, "conn-%d.bin" % number), "wb") as f:
            f.write(data)
        with self.lock:
            with open(os.path.join(self.directory, "connections.log"), "a") as f:
                f.write("%d %s\n" % (number, service))


class Reader:
    """Buffered reads that keep every byte received."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.received = b""

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk
        self.received += chunk

    def until(self, marker):
        while marker not in self.buffer:
            if len(self.buffer) > MAX_HEAD:
                raise EOFError
            self.fill()
        at = self.buffer.index(marker) + len(marker)
        out, self.buffer = self.buffer[:at], self.buffer[at:]
        return out

    def exactly(self, n):
        while len(self.buffer) < n:
            self.fill()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def chunked(self):
        body = b""
        while True:
            line = self.until(b"\r\n")
            size = int(line.split(b";")[0].strip(), 16)
            if size == 0:
                while self.until(b"\r\n") != b"\r\n":
                    pass
                return body
            body += self.exactly(size)
            self.exactly(2)


def encapsulated(head):
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"encapsulated:"):
            parts = {}
            for item in line.split(b":", 1)[1].split(b","):
                name, _, value = item.strip().partition(b"=")
                parts[name.decode()] = int(value)
            return parts
    return {}


def chunks(body):
    out = b""
    for at in range(0, len(body), 4000):
        piece = body[at:at + 4000]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def with_header(head, line):
    return head[:-2] + line + b"\r\n\r\n"


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        number = self.server.recorder.next_id()
        reader = Reader(self.request)
        service = "?"
        try:
            head = reader.until(b"\r\n\r\n")
            request_line = head.split(b"\r\n", 1)[0].split(b" ")
            method = request_line[0].decode()
            path = request_line[1].decode().split("://", 1)[-1]
            service = path.split("/", 2)[1] if "/" in path else ""
            parts = encapsulated(head)
            body_offset = max([v for k, v in parts.items() if k.endswith("-body")] or [0])
            heads = reader.exactly(body_offset)
            body = None
            if "req-body" in parts or "res-body" in parts:
                body = reader.chunked()
        except (EOFError, ValueError, IndexError, ConnectionError):
            self.server.recorder.done(number, service, reader.received)
            return
        self.server.recorder.done(number, service, reader.received)
        res_at = parts.get("res-hdr")
        if method == "RESPMOD" and res_at is not None:
            message = heads[res_at:]
            kind = "res"
        else:
            message = heads[:parts.get("res-hdr", body_offset)] if "req-hdr" in parts else b""
            kind = "req"
        self.reply(service, kind, message, body)

    def send(self, data):
        try:
            self.request.sendall(data)
        except OSError:
            pass

    def reply(self, service, kind, message, body):
        if service in ("echo", "http11"):
            status = b"HTTP/1.1 200 OK" if service == "http11" else b"ICAP/1.0 200 OK"
            adapted = with_header(message, b"x-icap-peer: " + service.encode())
            if body is None:
                encap = b"%s-hdr=0, null-body=%d" % (kind.encode(), len(adapted))
                tail = b""
            else:
                encap = b"%s-hdr=0, %s-body=%d" % (kind.encode(), kind.encode(), len(adapted))
                tail = chunks(body)
            self.send(status + b"\r\nConnection: close\r\nEncapsulated: " + encap + b"\r\n\r\n" + adapted + tail)
        elif service == "answer":
            page = b"answered by the peer"
            adapted = b"HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain\r\n\r\n"
            self.send(b"ICAP/1.0 200 OK\r\nEncapsulated: res-hdr=0, res-body=%d\r\n\r\n" % len(adapted) +
                      adapted + chunks(page))
        elif service == "nullbody":
            adapted = b"HTTP/1.1 200 OK\r\nx-replaced: 1\r\ncontent-length: 1234\r\n\r\n"
            self.send(b"ICAP/1.0 200 OK\r\nEncapsulated: res-hdr=0, null-body=%d\r\n\r\n" % len(adapted) + adapted)
        elif service == "noencap":
            self.send(b"ICAP/1.0 200 OK\r\nISTag: \"peer\"\r\n\r\n")
        elif service == "error500":
            self.send(b"ICAP/1.0 500 Server Error\r\nEncapsulated: null-body=0\r\n\r\n")
        elif service == "nochange":
            self.send(b"ICAP/1.0 204 No Content\r\nEncapsulated: null-body=0\r\n\r\n")
        elif service == "bighead":
            self.send(b"ICAP/1.0 200 OK\r\nX-Big: " + b"b" * 70000 + b"\r\nEncapsulated: res-hdr=0\r\n\r\n")
        elif service == "silent":
            try:
                while self.request.recv(4096):
                    pass
            except OSError:
                pass
        # "close" and unknown services: nothing at all.


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record-dir", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.recorder = Recorder(args.record_dir)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
