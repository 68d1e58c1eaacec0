#!/usr/bin/env python3
"""Test peers of the security-service clients: a stand-in risk-based
decision service and a stand-in WS-Trust 1.3 security token service, each
written from what the clients send and read. They are test peers of this
project, not the outside services.

One process is one service (--service decision | sts) listening on
127.0.0.1 on a port the system chooses, over plain HTTP or, with --cert and
--key, HTTPS. It prints "port N", then "ready". Every GET is a ping and is
answered "HTTP/1.1 200 OK". Every POST is a SOAP 1.1 request:

  decision: the body's "Request" element (XACML 2.0 context) is answered
            with a "Response" holding one Result whose Decision, obligation
            and transaction id the test chose.
  sts:      "RequestSecurityTokenCollection" is answered with token
            responses (binary security tokens "Token<n>", n counting from 1
            over the process, each with a wsu:Expires); "RequestSecurityToken"
            (an OAuth validation) with a validation answer: the WS-Trust
            status, the "authorized" decision, attributes and "expires".

Commands on standard input, one a line, each answered "ok" (or "error ..."):

  decision DECISION [obligation=ID] [transaction=T]
                        the next answers (Permit, Deny, Indeterminate,
                        NotApplicable, or "none" for a Result without one)
  issue [count=N] [lifetime=S] [expires=TEXT] [noexpires] [notoken] [xml]
                        how issue requests are answered: N responses
                        (default: NumberOfTokens of the request), expiring
                        S seconds from now (default 3600) or at TEXT; xml:
                        the token is an XML element, not a binary token
  validate [token=T] [authorized=V] [status=valid|invalid] [lifetime=S]
           [noexpires] [attr=NAME:VALUE]...
                        how validation requests are answered (for the access
                        token T only, when given)
  fault CODE            every operation answered by a SOAP fault
  stop                  no more answers: connections are closed unanswered
                        (pings too) until "start"
  start                 answering again
  clear                 back to the start

Values are percent-encoded. Every request is logged to --log, one line
each, tab-separated: the kind ("ping", "issue", "validate", "decision",
"other"), the method, the path, the headers and the body (both
hexadecimal). End of standard input stops the service.
"""
import argparse
import http.server
import re
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
XACML_CONTEXT = "urn:oasis:names:tc:xacml:2.0:context:schema:os"
XACML_POLICY = "urn:oasis:names:tc:xacml:2.0:policy:schema:os"
TRANSACTION_ID = "urn:corvane:security:authentication:obligation.transactionId"
WST = "http://docs.oasis-open.org/ws-sx/ws-trust/200512"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
QMVTSER = "urn:corvane:names:XRVOX:1.0:qmvtser"
OAUTH = "urn:corvane:names:XRVOX:oauth"

lock = threading.Lock()
log_file = None


class State:
    def __init__(self):
        self.clear()

    def clear(self):
        self.decision = {"decision": "Permit"}
        self.issue = {}
        self.validate_default = {"authorized": "TRUE", "status": "valid", "lifetime": "3600", "attr": []}
        self.validate_tokens = {}
        self.fault = None
        self.stopped = False
        self.issued = 0


state = State()


def parse_words(words):
    options = {"attr": []}
    for word in words:
        key, _, value = word.partition("=")
        value = urllib.parse.unquote(value)
        if key == "attr":
            options["attr"].append(value)
        else:
            options[key] = value
    return options


def envelope(content):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s">'
            '<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' % (ENVELOPE, content))


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def utc(seconds_from_now):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds_from_now))


def body_element(body):
    """The local name of the SOAP body's first element."""
    match = re.search(rb"<(?:[A-Za-z0-9_]+:)?Body[^>]*>\s*<(?:([A-Za-z0-9_.-]+):)?([A-Za-z0-9_.-]+)", body)
    return match.group(2).decode() if match else None


def decision_answer():
    d = state.decision
    decision = d.get("decision", "Permit")
    result = '<xacml-context:Result ResourceId="">'
    if decision != "none":
        result += "<xacml-context:Decision>%s</xacml-context:Decision>" % decision
    result += ('<xacml-context:Status><xacml-context:StatusCode '
               'Value="urn:oasis:names:tc:xacml:1.0:status:ok"/></xacml-context:Status>')
    if "obligation" in d:
        result += '<xacml:Obligations xmlns:xacml="%s">' % XACML_POLICY
        result += '<xacml:Obligation ObligationId="%s">' % escape(d["obligation"])
        if "transaction" in d:
            result += ('<xacml:AttributeAssignment AttributeId="%s" '
                       'DataType="http://www.w3.org/2001/XMLSchema#string">%s</xacml:AttributeAssignment>'
                       % (TRANSACTION_ID, escape(d["transaction"])))
        result += "</xacml:Obligation></xacml:Obligations>"
    result += "</xacml-context:Result>"
    return envelope('<xacml-context:Response xmlns:xacml-context="%s">%s</xacml-context:Response>'
                    % (XACML_CONTEXT, result))


def issue_answer(body):
    options = state.issue
    asked = re.search(rb'NumberOfTokens="([0-9]+)"', body)
    count = int(options.get("count", asked.group(1) if asked else b"1"))
    responses = ""
    for _ in range(count):
        state.issued += 1
        token = "Token%d" % state.issued
        response = "<wst:RequestSecurityTokenResponse>"
        if "notoken" not in options:
            if "xml" in options:
                inner = "<xrvox:Token xmlns:xrvox=\"urn:corvane:names:XRVOX\">%s</xrvox:Token>" % token
            else:
                inner = ('<wsse:BinarySecurityToken xmlns:wsse="%s" '
                         'ValueType="http://docs.oasis-open.org/wss/oasis-wss-kerberos-token-profile-1.1'
                         '#GSS_Kerberosv5_AP_REQ">%s</wsse:BinarySecurityToken>' % (WSSE, token))
            response += "<wst:RequestedSecurityToken>%s</wst:RequestedSecurityToken>" % inner
        if "noexpires" not in options:
            expires = options.get("expires") or utc(int(options.get("lifetime", "3600")))
            response += ('<wst:Lifetime><wsu:Expires xmlns:wsu="%s">%s</wsu:Expires></wst:Lifetime>'
                         % (WSU, escape(expires)))
        response += "</wst:RequestSecurityTokenResponse>"
        responses += response
    return envelope('<wst:RequestSecurityTokenResponseCollection xmlns:wst="%s">%s'
                    '</wst:RequestSecurityTokenResponseCollection>' % (WST, responses))


def access_token_of(body):
    match = re.search(rb'<qmvtser:Attribute name="access_token"[^>]*><qmvtser:Value>([^<]*)</qmvtser:Value>', body)
    return match.group(1).decode() if match else None


def validate_answer(body):
    options = state.validate_default
    token = access_token_of(body)
    if token is not None and token in state.validate_tokens:
        options = state.validate_tokens[token]
    status = "%s/status/%s" % (WST, options.get("status", "valid"))
    attributes = ('<qmvtser:Attribute name="authorized" type="%s:response:decision">'
                  "<qmvtser:Value>%s</qmvtser:Value></qmvtser:Attribute>" % (OAUTH, escape(options.get("authorized", "TRUE"))))
    for item in options.get("attr", []):
        name, _, value = item.partition(":")
        attributes += ('<qmvtser:Attribute name="%s" type="%s:response:attribute">'
                       "<qmvtser:Value>%s</qmvtser:Value></qmvtser:Attribute>" % (escape(name), OAUTH, escape(value)))
    if "noexpires" not in options:
        attributes += ('<qmvtser:Attribute name="expires" type="%s:response:attribute">'
                       "<qmvtser:Value>%s</qmvtser:Value></qmvtser:Attribute>" % (OAUTH, utc(int(options.get("lifetime", "3600")))))
    response = ("<wst:RequestSecurityTokenResponse><wst:Status><wst:Code>%s</wst:Code></wst:Status>"
                '<wst:RequestedSecurityToken><qmvtser:STSUniversalUser xmlns:qmvtser="%s">'
                "<qmvtser:AttributeList>%s</qmvtser:AttributeList></qmvtser:STSUniversalUser>"
                "</wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse>" % (status, QMVTSER, attributes))
    return envelope('<wst:RequestSecurityTokenResponseCollection xmlns:wst="%s">%s'
                    '</wst:RequestSecurityTokenResponseCollection>' % (WST, response))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.handshake_failed = False
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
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

    def log(self, kind, body):
        with lock:
            log_file.write("%s\t%s\t%s\t%s\t%s\n" % (kind, self.command, self.path,
                                                    str(self.headers).encode().hex(), body.hex()))
            log_file.flush()

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        self.log("ping", b"")
        with lock:
            stopped = state.stopped
        if stopped:
            self.drop()
            return
        self.answer(200, b"OK\n", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        name = body_element(body)
        if self.service == "decision":
            kind = "decision" if name == "Request" else "other"
        elif name == "RequestSecurityTokenCollection":
            kind = "issue"
        elif name == "RequestSecurityToken":
            kind = "validate"
        else:
            kind = "other"
        self.log(kind, body)
        with lock:
            if state.stopped:
                answer = None
            elif state.fault is not None:
                answer = ("fault", envelope("<soapenv:Fault><faultcode>%s</faultcode><faultstring>the test "
                                            "service refused</faultstring></soapenv:Fault>" % escape(state.fault)))
            elif kind == "decision":
                answer = ("ok", decision_answer())
            elif kind == "issue":
                answer = ("ok", issue_answer(body))
            elif kind == "validate":
                answer = ("ok", validate_answer(body))
            else:
                answer = ("fault", envelope("<soapenv:Fault><faultcode>soapenv:Client</faultcode>"
                                            "<faultstring>unknown operation</faultstring></soapenv:Fault>"))
        if answer is None:
            self.drop()
            return
        self.answer(500 if answer[0] == "fault" else 200, answer[1].encode(), "text/xml; charset=utf-8")

    def answer(self, status, body, content_type):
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
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def command(words):
    name = words[0]
    options = parse_words(words[1:])
    with lock:
        if name == "decision":
            if len(words) < 2:
                raise ValueError("decision needs a decision")
            options["decision"] = words[1]
            state.decision = options
        elif name == "issue":
            state.issue = options
        elif name == "validate":
            options.setdefault("authorized", "TRUE")
            options.setdefault("status", "valid")
            options.setdefault("lifetime", "3600")
            if "token" in options:
                state.validate_tokens[options["token"]] = options
            else:
                state.validate_default = options
        elif name == "fault":
            state.fault = words[1] if len(words) > 1 else "soapenv:Server"
        elif name == "stop":
            state.stopped = True
        elif name == "start":
            state.stopped = False
        elif name == "clear":
            state.clear()
        else:
            raise ValueError("unknown command " + name)


def main():
    global log_file
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", choices=["decision", "sts"], required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    log_file = open(args.log, "a")
    handler = type("ServiceHandler", (Handler,), {"service": args.service})
    server = Server(("127.0.0.1", 0), handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.tls = context
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            command(words)
            print("ok", flush=True)
        except (ValueError, IndexError) as e:
            print("error %s" % e, flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
