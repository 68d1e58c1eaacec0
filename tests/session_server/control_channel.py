"""The test control channel of the stand-in session management server: a
loopback HTTP port of its own through which a test reads what the service
saw (per-operation counters, the request log, sessions, registrations)
and changes what it does (results, faults, delays and dropped connections
injected for the next calls of an operation, ports stopped and started, a
restart that forgets everything, a key change).

/inject-session adds a user's session as a session client stores it.
Requests are GET for reading and POST for changes, with query-string
arguments; answers are text, one record a line, fields separated by tabs.
"""
import http.server
import socketserver
import threading
import urllib.parse


class Injections:
    """What the next calls of an operation do instead of (or besides) the
    service's answer: result=N, fault=CODE (with string= and detail=),
    drop=1, delay=SECONDS, noreturn=1, returnxml=XML, sso=1, status=N."""

    def __init__(self):
        self.lock = threading.Lock()
        self.queues = {}

    def add(self, operation, action, count):
        with self.lock:
            self.queues.setdefault(operation, []).extend([dict(action)] * max(1, count))

    def take(self, operation):
        with self.lock:
            queue = self.queues.get(operation)
            return queue.pop(0) if queue else {}

    def clear(self):
        with self.lock:
            self.queues.clear()


class RequestLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.records = []  # (member, operation, SOAPAction as sent, parameter names, body)

    def add(self, member, operation, action, names, body):
        with self.lock:
            self.records.append((member, operation, action, names, body))

    def lines(self, operation=None):
        with self.lock:
            return ["%d\t%s\t%s\t%s\t%s" % (m, op, action, ",".join(names), body.hex())
                    for (m, op, action, names, body) in self.records if operation in (None, op)]

    def count(self, operation, member=None):
        with self.lock:
            return sum(1 for (m, op, _a, _n, _b) in self.records
                       if op == operation and member in (None, m))

    def clear(self):
        with self.lock:
            self.records.clear()


class ControlChannel:
    def __init__(self, state, members, injections, log):
        self.state = state
        self.members = members
        self.injections = injections
        self.log = log
        channel = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, text):
                body = text.encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def run(self, method):
                url = urllib.parse.urlsplit(self.path)
                args = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
                length = int(self.headers.get("Content-Length", "0") or 0)
                if length:
                    self.rfile.read(length)
                try:
                    status, text = channel.dispatch(method, url.path, args)
                except (KeyError, ValueError, IndexError) as e:
                    status, text = 400, "error %s\n" % e
                self.reply(status, text)

            def do_GET(self):
                self.run("GET")

            def do_POST(self):
                self.run("POST")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def dispatch(self, method, path, a):
        state = self.state
        if method == "GET" and path == "/count":
            member = int(a["member"]) if "member" in a else None
            return 200, "%d\n" % self.log.count(a["op"], member)
        if method == "GET" and path == "/log":
            return 200, "".join(line + "\n" for line in self.log.lines(a.get("op")))
        if method == "POST" and path == "/reset-log":
            self.log.clear()
            return 200, "ok\n"
        if method == "POST" and path == "/inject":
            action = {k: v for k, v in a.items() if k not in ("op", "count")}
            self.injections.add(a["op"], action, int(a.get("count", "1")))
            return 200, "ok\n"
        if method == "POST" and path == "/clear-injections":
            self.injections.clear()
            return 200, "ok\n"
        if method == "POST" and path in ("/stop", "/start"):
            member = self.members[int(a["member"])]
            member.stop() if path == "/stop" else member.start()
            return 200, "ok\n"
        if method == "POST" and path == "/restart":
            state.restart()
            return 200, "ok\n"
        if method == "POST" and path == "/newkey":
            state.change_key(a["set"])
            return 200, "ok\n"
        if method == "POST" and path == "/inject-session":
            # A session as a session client stores one: the user's name, the
            # session index, the creation time and the concurrency key
            # naming the user's name item.
            state.add_user_session(a["set"], a["id"], a["user"], a.get("index", a["id"]),
                                   a.get("created", "0"))
            return 200, "ok\n"
        with state.lock:
            if method == "GET" and path == "/sessions":
                rs = state.sets[a["set"]]
                return 200, "".join("%s\t%d\t%d\t%s\n" % (sid, s.version, s.depth, ",".join(sorted(s.users)))
                                    for sid, s in rs.sessions.items())
            if method == "GET" and path == "/session":
                session = state.sets[a["set"]].sessions.get(a["id"])
                if session is None:
                    return 404, "no such session\n"
                return 200, "".join("%s\t%s\t%d\t%s\n" % (c, i, p, "" if v is None else v)
                                    for (c, i), (v, p) in session.top.items())
            if method == "GET" and path == "/replicas":
                return 200, "".join("%s\t%s\n" % (r, inst) for r, inst in state.sets[a["set"]].replicas.items())
            if method == "GET" and path == "/maxheld":
                return 200, "%d\n" % state.max_held.get(a["replica"], 0)
            if method == "GET" and path == "/idle":
                return 200, "".join("%s\t%s\t%s\n" % r for r in state.idle_reports)
            if method == "GET" and path == "/authfailures":
                return 200, "".join("%s\t%s\t%s\n" % r for r in state.auth_failures)
            if method == "GET" and path == "/key":
                keys = state.sets[a["set"]].keys
                return 200, "%d\t%s\n" % (keys.current_id, keys.current)
        return 404, "unknown request %s %s\n" % (method, path)
