#!/usr/bin/env python3
"""A stand-in session management server for the tests and the demo.

It is the project's own stand-in, written from the session client's wire
contract: no session management server is packaged for Debian, and
working with this stand-in does not show that the client works with a
real one.

One process serves the members of one server cluster: several listening
ports on 127.0.0.1 (chosen by the system), each plain HTTP or HTTPS
(optionally requiring a client certificate signed by a given CA), over one
shared state (session_state.py) and one session service
(session_service.py). A separate loopback port carries the test control
channel (control_channel.py).

Usage:
  vuruz_server.py --ns URI [--path PATH] [--fault-ns URI]
                  --replica-set NAME[=REALM] ... --member SPEC ...
                  [--admin-ns URI --admin-instance NAME ... --admin USER[:PASSWORD] ...]
SPEC is "" for plain HTTP, or tls=1,cert=FILE,key=FILE[,clientca=FILE].
With --admin-instance the members also serve the administration service
(admin_service.py) at "/NAME/services/VUruzAdmin" and ".../VUruzAdminProxy".
It prints "port N" per member in order, "control N", then "ready"; the
end of its standard input stops it.
"""
import argparse
import http.server
import socket
import socketserver
import ssl
import sys
import threading
import time

import admin_service
import control_channel
import session_service
import session_state

SOAP_TYPE = "text/xml; charset=utf-8"


class MemberServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, member):
        self.member = member
        super().__init__(address, handler)

    def get_request(self):
        sock, address = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.member.tls is not None:
            sock = self.member.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        self.member.track(sock)
        return sock, address


class Member:
    """One listening port. Stopped, it keeps the port bound but not
    listening (connections are refused, and no other program takes the
    port meanwhile) and closes the connections it had."""

    def __init__(self, index, tls, handler_class):
        self.index = index
        self.tls = tls
        self.handler_class = handler_class
        self.lock = threading.Lock()
        self.connections = set()
        self.server = None
        self.holder = None
        self.port = 0
        self.start()

    def track(self, sock):
        with self.lock:
            self.connections.add(sock)

    def forget(self, sock):
        with self.lock:
            self.connections.discard(sock)

    def start(self):
        with self.lock:
            if self.server is not None:
                return
            if self.holder is not None:
                self.holder.close()
                self.holder = None
        handler = type("MemberHandler%d" % self.index, (self.handler_class,), {"member": self})
        server = MemberServer(("127.0.0.1", self.port), handler, self)
        self.port = server.server_address[1]
        with self.lock:
            self.server = server
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self):
        with self.lock:
            server, self.server = self.server, None
            connections, self.connections = list(self.connections), set()
        if server is None:
            return
        server.shutdown()
        server.server_close()
        for sock in connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", self.port))
        with self.lock:
            self.holder = holder


def make_handler(service, injections, log, path, fault_ns, admin=None, admin_paths=()):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        member = None
        handshake_failed = False

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            if isinstance(self.connection, ssl.SSLSocket):
                try:
                    self.connection.do_handshake()
                except (ssl.SSLError, OSError):
                    self.handshake_failed = True
                    self.close_connection = True

        def handle(self):
            try:
                if not self.handshake_failed:
                    super().handle()
            except (ssl.SSLError, OSError):
                pass
            finally:
                self.member.forget(self.connection)

        def finish(self):
            try:
                super().finish()
            except (ssl.SSLError, OSError):
                pass

        def answer(self, status, body, content_type=SOAP_TYPE):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def do_GET(self):
            self.answer(405, "POST only\n", "text/plain")

        def administer(self, body):
            try:
                operation, request, attributes = admin_service.parse_request(body, admin.ns)
            except session_service.BadRequest as e:
                self.answer(500, session_service.fault("soapenv:Client", str(e), None, fault_ns))
                return
            # Logged and injected by request name ("getVersion" for the
            # other operation).
            name = request if operation == "execute" else operation
            log.add(self.member.index, name, self.headers.get("SOAPAction", ""),
                    [n for n, _ in attributes], body)
            action = injections.take(name)
            if "delay" in action:
                time.sleep(float(action["delay"]))
            if "drop" in action:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if "status" in action:
                self.answer(int(action["status"]), action.get("body", ""), "text/plain")
                return
            if "fault" in action:
                self.answer(500, session_service.fault(action["fault"], action.get("string", "injected"),
                                                       action.get("detail"), fault_ns))
                return
            if "rawbody" in action:
                self.answer(200, action["rawbody"])
                return
            if "noreturn" in action:
                self.answer(200, admin_service.answer(operation, None, admin.ns))
                return
            if "returnxml" in action:
                self.answer(200, admin_service.answer(operation, action["returnxml"], admin.ns))
                return
            if "result" in action:
                content = admin_service.execute_return_xml([], int(action["result"], 0))
                self.answer(200, admin_service.answer(operation, content, admin.ns))
                return
            self.answer(200, admin_service.answer(operation, admin.handle(operation, request, attributes), admin.ns))

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length)
            if admin is not None and self.path in admin_paths:
                self.administer(body)
                return
            if self.path != path:
                self.answer(404, "no service at %s\n" % self.path, "text/plain")
                return
            try:
                operation, parameters = session_service.parse_request(body, service.ns)
            except session_service.BadRequest as e:
                self.answer(500, session_service.fault("soapenv:Client", str(e), None, fault_ns))
                return
            log.add(self.member.index, operation, self.headers.get("SOAPAction", ""),
                    [name for name, _ in parameters], body)
            action = injections.take(operation)
            if "delay" in action:
                time.sleep(float(action["delay"]))
            if "drop" in action:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if "status" in action:
                self.answer(int(action["status"]), action.get("body", ""), "text/plain")
                return
            if "fault" in action:
                self.answer(500, session_service.fault(action["fault"], action.get("string", "injected"),
                                                       action.get("detail"), fault_ns))
                return
            if "noreturn" in action:
                self.answer(200, session_service.answer(operation, None, service.ns))
                return
            if "returnxml" in action:
                self.answer(200, session_service.answer(operation, action["returnxml"], service.ns))
                return
            if "result" in action:
                result = int(action["result"], 0)
                content = str(result) if operation in session_service.INT_OPERATIONS else \
                    session_service.write_fields([("result", result)])
                self.answer(200, session_service.answer(operation, content, service.ns))
                return
            try:
                content = service.handle(operation, parameters, sso="sso" in action)
            except session_service.BadRequest as e:
                self.answer(500, session_service.fault("soapenv:Client", str(e), None, fault_ns))
                return
            self.answer(200, session_service.answer(operation, content, service.ns))

    return Handler


def tls_context(options):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options["cert"], options["key"])
    if options.get("clientca"):
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(options["clientca"])
    return context


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ns", required=True, help="the service namespace")
    parser.add_argument("--path", default="/VUruz/services/VUruz", help="the service path")
    parser.add_argument("--fault-ns", default="http://localhost:9080/VUruz/services/VUruz",
                        help="namespace of the Fault detail of SOAP faults")
    parser.add_argument("--replica-set", action="append", default=[], help="NAME or NAME=REALM")
    parser.add_argument("--member", action="append", default=[], help="'' or tls=1,cert=F,key=F[,clientca=F]")
    parser.add_argument("--admin-ns", help="the administration service namespace")
    parser.add_argument("--admin-instance", action="append", default=[], help="an instance of the administration service")
    parser.add_argument("--admin", action="append", default=[], help="an administrator: NAME or NAME:PASSWORD")
    args = parser.parse_args()

    sets = [(spec.partition("=")[0], spec.partition("=")[2]) for spec in args.replica_set or ["default"]]
    state = session_state.State(sets)
    service = session_service.Service(state, args.ns)
    injections = control_channel.Injections()
    log = control_channel.RequestLog()
    admin = None
    admin_paths = set()
    if args.admin_instance:
        if not args.admin_ns:
            parser.error("--admin-instance needs --admin-ns")
        admin = admin_service.AdminService(state, args.admin_ns, args.admin)
        for instance in args.admin_instance:
            admin_paths.add("/%s/services/VUruzAdmin" % instance)
            admin_paths.add("/%s/services/VUruzAdminProxy" % instance)
    handler = make_handler(service, injections, log, args.path, args.fault_ns, admin, admin_paths)
    members = []
    for index, spec in enumerate(args.member or [""]):
        options = dict(item.partition("=")[::2] for item in spec.split(",") if item)
        member = Member(index, tls_context(options) if options.get("tls") else None, handler)
        members.append(member)
        print("port %d" % member.port, flush=True)
    control = control_channel.ControlChannel(state, members, injections, log)
    print("control %d" % control.port, flush=True)
    print("ready", flush=True)
    for _ in sys.stdin:
        pass
    with state.lock:
        for events in state.events.values():
            events.wake = True
        state.changed.notify_all()


if __name__ == "__main__":
    main()
