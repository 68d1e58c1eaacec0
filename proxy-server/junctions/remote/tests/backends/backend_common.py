"""What the python helpers of the junction tests share: bounded line
reading, a thread-safe counter, and the accept loop that announces the
port ("port N" on standard output, and atomically in a port file)."""

import os
import socket
import threading

MAX_LINE = 16384
MAX_HEADERS = 200
MAX_BODY = 16 * 1024 * 1024


class BadRequest(Exception):
    pass


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.value = 0

    def next(self):
        with self.lock:
            self.value += 1
            return self.value

    def get(self):
        with self.lock:
            return self.value


def read_line(stream):
    line = stream.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise BadRequest("line too long")
    return line


def listen_and_serve(host, port, port_file, connections, serve):
    """Accepts forever; each connection runs serve(sock, connection_id) on
    a thread of its own, its id taken from the connections counter."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A restarted helper takes its old port back at once.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(128)
    port = listener.getsockname()[1]
    if port_file:
        partial = port_file + ".partial"
        with open(partial, "w") as f:
            f.write("%d\n" % port)
        os.rename(partial, port_file)
    print("port %d" % port, flush=True)
    while True:
        try:
            sock, _ = listener.accept()
        except InterruptedError:
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection_id = connections.next()
        threading.Thread(target=serve, args=(sock, connection_id), daemon=True).start()
