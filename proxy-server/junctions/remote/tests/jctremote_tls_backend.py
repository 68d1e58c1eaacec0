#!/usr/bin/env python3
"""A TLS back end for the TLS junction tests.

Serves HTTPS on 127.0.0.1 at --port with --cert/--key; with --client-ca it
requires a client certificate signed by that CA. Every request is answered
with 200, "connection: close", and the headers
  x-session-reused:  1 when the handshake resumed an earlier session, else 0
  x-client-subject:  the client certificate's subject, "" without one
  x-connection-count: connections whose handshake succeeded so far
and the request line as the body; then the connection closes. Prints
"port <n>" once it listens.
"""

import argparse
import socket
import ssl
import sys
import threading

SHORT = {"commonName": "CN", "organizationName": "O", "organizationalUnitName": "OU",
         "countryName": "C", "localityName": "L", "stateOrProvinceName": "ST"}

count_lock = threading.Lock()
connections = 0


def subject_text(cert):
    if not cert:
        return ""
    parts = []
    for rdn in reversed(cert.get("subject", ())):
        for key, value in rdn:
            parts.append("%s=%s" % (SHORT.get(key, key), value))
    return ",".join(parts)


def serve(conn):
    global connections
    try:
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        with count_lock:
            connections += 1
            count = connections
        line = data.split(b"\r\n", 1)[0]
        headers = ("HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nconnection: close\r\n"
                   "x-session-reused: %d\r\nx-client-subject: %s\r\nx-connection-count: %d\r\n"
                   "content-length: %d\r\n\r\n" % (1 if conn.session_reused else 0,
                                                   subject_text(conn.getpeercert()), count, len(line)))
        conn.sendall(headers.encode() + line)
        try:
            conn.unwrap()
        except (ssl.SSLError, OSError):
            pass
    except (ssl.SSLError, OSError):
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client-ca")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.load_verify_locations(args.client_ca)
        context.verify_mode = ssl.CERT_REQUIRED

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
