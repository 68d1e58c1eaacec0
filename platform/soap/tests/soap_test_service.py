#!/usr/bin/env python3
"""A stand-in SOAP service for the SOAP engine's and the SOAP client
library's tests: some SOAP 1.1 server, not any real service of the system.

Several members listen at once on 127.0.0.1, each on a port of its own
(chosen by the system); each is plain HTTP or HTTPS (certificate and key,
optionally requiring a client certificate signed by a CA, optionally TLS 1.0
only). It prints "port N" per member, in order, then "ready".

Every operation is answered with "<op>Response" holding "<op>Return" in the
request's namespace; what each member does is programmed through standard
input, one command a line, each answered with "ok" (or "error ...") on
standard output:

  default M ACTION   what member M does for every operation from now on
  next M ACTION      what it does for the next operation (a queue; before
                     the default)
  ping M ACTION      what it does for pings (operation "ping")
  clear M            back to the start: result 0, pings answered

ACTION is a list of words: "result=N" (the Return value), "delay=SECONDS",
"drop" (close the connection without an answer), "silence" (never answer),
"fault=CODE" with "string=", "actor=" and "detail=" (a SOAP fault, HTTP 500;
detail is XML), "together=N" (answered only once N operations of the member
have arrived, so that N calls are in progress at once; at most 60 s),
"status=N" with "body=" (that HTTP answer as it is),
"raw=FILE" (that file as a 200 answer's body), "echo" (the operation
element's content, byte for byte, as the answer element's). Values are
percent-encoded.

Every request is logged to --log, one line each, tab-separated: member,
peer port, method, path, the headers and the body (both hexadecimal), the
client certificate's subject and "ping" or "op". End of standard input
stops the service.
"""
import argparse
import http.server
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import warnings
import xml.etree.ElementTree as ET

ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"

log_lock = threading.Lock()
log_file = None
stopping = threading.Event()


class Member:
    def __init__(self, index):
        self.index = index
        self.lock = threading.Lock()
        self.gathered = threading.Condition()
        self.arrived = 0
        self.clear()

    def clear(self):
        with self.lock:
            self.default = {"result": "0"}
            self.queue = []
            self.ping = {"result": "0"}
        with self.gathered:
            self.arrived = 0

    def gather(self, n):
        with self.gathered:
            self.arrived += 1
            self.gathered.notify_all()
            self.gathered.wait_for(lambda: self.arrived >= n, 60)

    def next_action(self, is_ping):
        with self.lock:
            if is_ping:
                return dict(self.ping)
            if self.queue:
                return self.queue.pop(0)
            return dict(self.default)


def parse_action(words):
    action = {}
    for word in words:
        key, _, value = word.partition("=")
        action[key] = urllib.parse.unquote(value) if value else ""
    return action


def operation_of(body):
    """The request's operation name and namespace, or (None, None)."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None, None
    envelope_body = root.find("{%s}Body" % ENVELOPE)
    if envelope_body is None or len(envelope_body) == 0:
        return None, None
    tag = envelope_body[0].tag
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return name, ns
    return tag, ""


def echo(body, name):
    """An answer whose element carries the operation element's content as
    it came, under the request's own prefix (which that content may use)."""
    start = body.index(b"<soapenv:Body>") + len(b"<soapenv:Body>")
    tag_end = body.index(b">", start)
    qname = body[start + 1:tag_end].split(b" ")[0]
    end = body.rindex(b"</" + qname + b">")
    prefix, _, _ = qname.rpartition(b":")
    opening = body[start:tag_end + 1].replace(qname, qname + b"Response", 1)
    content = body[tag_end + 1:end]
    return envelope("").encode().replace(
        b"<soapenv:Body></soapenv:Body>",
        b"<soapenv:Body>" + opening + content + b"</" + qname + b"Response></soapenv:Body>")


def envelope(content):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s">'
            '<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' % (ENVELOPE, content))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    member = None
    client_subject = ""
    handshake_failed = False

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
                cert = self.connection.getpeercert()
                if cert:
                    parts = []
                    for rdn in cert.get("subject", ()):
                        for key, value in rdn:
                            parts.append("%s=%s" % (key, value))
                    self.client_subject = ",".join(parts)
            except (ssl.SSLError, OSError):
                self.close_connection = True
                self.handshake_failed = True

    def handle(self):
        if self.handshake_failed:
            return
        try:
            super().handle()
        except (ssl.SSLError, OSError):
            pass

    def finish(self):
        try:
            super().finish()
        except (ssl.SSLError, OSError):
            pass

    def do_GET(self):
        self.answer(200, envelope(""), "text/xml; charset=utf-8")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        name, ns = operation_of(body)
        is_ping = name == "ping"
        with log_lock:
            log_file.write("%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n" % (
                self.member.index, self.client_address[1], self.command, self.path,
                str(self.headers).encode().hex(), body.hex(), self.client_subject,
                "ping" if is_ping else "op"))
            log_file.flush()
        action = self.member.next_action(is_ping)
        if "together" in action:
            self.member.gather(int(action["together"]))
        if "delay" in action:
            time.sleep(float(action["delay"]))
        if "drop" in action:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "silence" in action:
            stopping.wait(60)
            self.close_connection = True
            return
        if "raw" in action:
            with open(action["raw"], "rb") as f:
                self.answer(int(action.get("status", "200")), f.read(), "text/xml; charset=utf-8")
            return
        if "status" in action:
            self.answer(int(action["status"]), action.get("body", "").encode(), "text/html")
            return
        if "fault" in action:
            parts = "<faultcode>%s</faultcode><faultstring>%s</faultstring>" % (
                escape(action["fault"]), escape(action.get("string", "")))
            if "actor" in action:
                parts += "<faultactor>%s</faultactor>" % escape(action["actor"])
            if "detail" in action:
                parts += "<detail>%s</detail>" % action["detail"]
            self.answer(500, envelope("<soapenv:Fault>%s</soapenv:Fault>" % parts), "text/xml; charset=utf-8")
            return
        if name is None:
            self.answer(500, b"not a SOAP request", "text/plain")
            return
        if "echo" in action:
            self.answer(200, echo(body, name), "text/xml; charset=utf-8")
            return
        content = '<ns:%sResponse xmlns:ns="%s"><ns:%sReturn>%s</ns:%sReturn></ns:%sResponse>' % (
            name, ns, name, escape(action.get("result", "0")), name, name)
        self.answer(200, envelope(content), "text/xml; charset=utf-8")

    def answer(self, status, body, content_type):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def get_request(self):
        sock, address = self.socket.accept()
        # Headers and body go out in two writes: without this the second
        # waits for the client's delayed acknowledgement.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls is not None:
            # The handshake runs in the connection's own thread.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def tls_context(options):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options["cert"], options["key"])
    if options.get("clientca"):
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(options["clientca"])
    if options.get("tls10"):
        # Deliberately old: the clients must refuse it.
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    return context


def main():
    global log_file
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True)
    parser.add_argument("--member", action="append", default=[],
                        help="one member: '' for plain HTTP, or tls=1,cert=F,key=F[,clientca=F][,tls10=1]")
    args = parser.parse_args()
    log_file = open(args.log, "a")
    members = []
    servers = []
    for index, spec in enumerate(args.member or [""]):
        options = dict(item.partition("=")[::2] for item in spec.split(",") if item)
        member = Member(index)
        handler = type("MemberHandler%d" % index, (Handler,), {"member": member})
        server = Server(("127.0.0.1", 0), handler)
        if options.get("tls"):
            server.tls = tls_context(options)
        members.append(member)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print("port %d" % server.server_address[1], flush=True)
    print("ready", flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            command, index = words[0], int(words[1])
            member = members[index]
            if command == "clear":
                member.clear()
            elif command == "default":
                with member.lock:
                    member.default = parse_action(words[2:])
            elif command == "next":
                with member.lock:
                    member.queue.append(parse_action(words[2:]))
            elif command == "ping":
                with member.lock:
                    member.ping = parse_action(words[2:])
            else:
                raise ValueError("unknown command " + command)
            print("ok", flush=True)
        except (ValueError, IndexError) as e:
            print("error %s" % e, flush=True)
    stopping.set()
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
