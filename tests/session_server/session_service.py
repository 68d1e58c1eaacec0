"""The session service of the stand-in session management server: the
eleven operations of the client's protocol over the shared State, and the
SOAP 1.1 envelopes they are read from and answered in (document/literal,
one namespace for the operations and every message type, answers in the
"<operation>Response"/"<operation>Return" form, arrays as repeated
elements). Nothing here knows the test control channel.
"""
import time
import xml.etree.ElementTree as ET

import session_state as st

ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"

INT_OPERATIONS = {"ping", "idleTimeout", "replicaShutdown", "registerAuthFailure"}
OPERATIONS = INT_OPERATIONS | {"getRealmName", "changeSession", "getSession", "joinReplicaSet", "getUpdates",
                               "createSession", "terminateSession"}


class BadRequest(Exception):
    pass


def local(tag):
    return tag.rpartition("}")[2] if tag.startswith("{") else tag


def namespace(tag):
    return tag[1:].partition("}")[0] if tag.startswith("{") else ""


def parse_request(body, ns):
    """(operation, parameters in order as (name, value) pairs). A value is
    its text, None for xsi:nil, or for "data" a dict of the item's fields."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise BadRequest("not XML: %s" % e)
    if root.tag != "{%s}Envelope" % ENVELOPE:
        raise BadRequest("not a SOAP 1.1 envelope")
    body_element = root.find("{%s}Body" % ENVELOPE)
    if body_element is None or len(body_element) == 0:
        raise BadRequest("no body")
    operation_element = body_element[0]
    if namespace(operation_element.tag) != ns:
        raise BadRequest("operation outside the service namespace: %s" % operation_element.tag)
    operation = local(operation_element.tag)
    parameters = []
    for child in operation_element:
        name = local(child.tag)
        if namespace(child.tag) != ns:
            raise BadRequest("parameter %s outside the service namespace" % child.tag)
        nil = child.get("{%s}nil" % XSI) in ("true", "1")
        if name == "data":
            item = {}
            for field in child:
                fnil = field.get("{%s}nil" % XSI) in ("true", "1")
                item[local(field.tag)] = None if fnil else (field.text or "")
            parameters.append((name, None if nil else item))
        else:
            parameters.append((name, None if nil else (child.text or "")))
    return operation, parameters


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_fields(fields):
    """The XML of (name, value) pairs: None leaves a field out, lists repeat
    their element, dicts or pair lists nest."""
    out = []
    for name, value in fields:
        if value is None:
            continue
        if isinstance(value, list) and (not value or not isinstance(value[0], tuple)):
            for element in value:
                out.append(element_xml(name, element))
        else:
            out.append(element_xml(name, value))
    return "".join(out)


def element_xml(name, value):
    tag = "ns:" + name
    if value is None:
        return '<%s xsi:nil="true"/>' % tag
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, int):
        text = str(value)
    elif isinstance(value, str):
        text = escape(value)
    elif isinstance(value, dict):
        text = write_fields(list(value.items()))
    else:
        text = write_fields(value)
    return "<%s>%s</%s>" % (tag, text, tag)


def envelope(content, ns):
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s" xmlns:xsi="%s" '
            'xmlns:ns="%s"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' % (ENVELOPE, XSI, ns, content))


def answer(operation, return_xml, ns):
    """The answer envelope; return_xml None leaves the Return element out."""
    inner = "" if return_xml is None else "<ns:%sReturn>%s</ns:%sReturn>" % (operation, return_xml, operation)
    return envelope("<ns:%sResponse>%s</ns:%sResponse>" % (operation, inner, operation), ns)


def fault(code, string, detail, detail_ns):
    parts = "<faultcode>%s</faultcode><faultstring>%s</faultstring>" % (escape(code), escape(string))
    if detail is not None:
        parts += '<detail><f:Fault xmlns:f="%s">%s</f:Fault></detail>' % (detail_ns, escape(detail))
    return ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>'
            '<soapenv:Fault>%s</soapenv:Fault></soapenv:Body></soapenv:Envelope>' % (ENVELOPE, parts))


def to_int(text, default=0):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def data_items(parameters):
    """(class, instance) -> (value, policy) of the request's data items."""
    items = {}
    for name, item in parameters:
        if name != "data" or item is None:
            continue
        items[(item.get("dataClass") or "", item.get("instance") or "")] = (
            item.get("value"), to_int(item.get("changePolicy")))
    return items


def session_data(items):
    return [{"value": value, "dataClass": cls, "instance": inst} for (cls, inst), (value, _p) in items.items()]


class Service:
    def __init__(self, state, ns):
        self.state = state
        self.ns = ns

    def handle(self, operation, parameters, sso=False):
        """The Return element's content (None: no Return element) for one
        request."""
        if operation not in OPERATIONS:
            raise BadRequest("unknown operation %s" % operation)
        values = {}
        for name, value in parameters:
            values.setdefault(name, value)
        method = getattr(self, "op_" + operation)
        if operation == "getSession":
            result = method(values, parameters, sso)
        else:
            result = method(values, parameters)
        if operation in INT_OPERATIONS:
            return str(result)
        return write_fields(result)

    # --- registration ------------------------------------------------------

    def op_joinReplicaSet(self, v, _p):
        replica, instance, set_name = v.get("replica"), v.get("instance"), v.get("replicaSet")
        with self.state.lock:
            rs = self.state.sets.get(set_name)
            if to_int(v.get("capabilities"), -1) != st.CAPABILITIES:
                return [("result", st.BAD_CAPABILITIES)]
            if rs is None:
                return [("result", st.UNKNOWN_REPLICA_SET)]
            result = st.ALREADY_REGISTERED if replica in rs.replicas else st.SUCCESS
            rs.replicas[replica] = instance
            rs.joined[replica] = time.time()
            keys = rs.keys
            return [("result", result), ("currentKey", keys.current), ("oldKey", keys.old),
                    ("currentKeyID", keys.current_id), ("oldKeyID", keys.old_id if keys.old else None),
                    ("currentKeyAge", keys.age())]

    def op_getRealmName(self, v, _p):
        with self.state.lock:
            if not self.state.joined(v.get("replica"), v.get("replicaSet")):
                return [("result", st.NOT_REGISTERED)]
            return [("result", st.SUCCESS), ("realm", self.state.sets[v["replicaSet"]].realm or None)]

    def op_ping(self, _v, _p):
        return st.SUCCESS

    def op_replicaShutdown(self, v, _p):
        with self.state.lock:
            self.state.events_of(v.get("replica")).wake = True
            self.state.changed.notify_all()
        return st.SUCCESS

    def op_registerAuthFailure(self, v, _p):
        with self.state.lock:
            if not self.state.joined(v.get("replica"), v.get("replicaSet")):
                return st.NOT_REGISTERED
            self.state.auth_failures.append((v.get("replicaSet"), v.get("userID"), v.get("reason")))
        return st.SUCCESS

    # --- sessions ------------------------------------------------------------

    def session_of(self, v):
        """(replica set, session, error result)."""
        replica, set_name = v.get("replica"), v.get("replicaSet")
        if not self.state.joined(replica, set_name):
            return None, None, st.NOT_REGISTERED
        rs = self.state.sets[set_name]
        session = rs.sessions.get(v.get("sessionID"))
        return rs, session, None if session is not None else st.NOT_FOUND

    def update_answer(self, result, session=None):
        if session is None:
            return [("result", result), ("version", 0), ("stackDepth", 0), ("clearOnReadDataPresent", False)]
        return [("result", result), ("version", session.version), ("stackDepth", session.depth),
                ("clearOnReadDataPresent", session.clear_on_read_present())]

    def op_createSession(self, v, p):
        replica, session_id = v.get("replica"), v.get("sessionID")
        with self.state.lock:
            if not self.state.joined(replica, v.get("replicaSet")):
                return self.update_answer(st.NOT_REGISTERED)
            rs = self.state.sets[v["replicaSet"]]
            if session_id in rs.sessions:
                return self.update_answer(st.ID_IN_USE)
            session = st.Session(data_items(p))
            limited = self.state.apply_limit(rs, session_id, session.concurrency_key(),
                                             to_int(v.get("sessionLimit")), replica)
            if limited != st.SUCCESS:
                return self.update_answer(limited)
            session.users.add(replica)
            rs.sessions[session_id] = session
            return self.update_answer(st.SUCCESS, session)

    def op_getSession(self, v, _p, sso):
        with self.state.lock:
            rs, session, error = self.session_of(v)
            if error is not None:
                return [("result", error), ("version", 0), ("stackDepth", 0)]
            session.users.add(v.get("replica"))
            answer_fields = [("result", st.SSO_MAPPING if sso else st.SUCCESS), ("version", session.version),
                             ("data", session_data(session.top)), ("stackDepth", session.depth)]
            for key in [k for k, (_v, policy) in session.top.items() if policy == st.CLEAR_ON_READ_POLICY]:
                del session.top[key]
            return answer_fields

    def op_changeSession(self, v, p):
        replica = v.get("replica")
        with self.state.lock:
            rs, session, error = self.session_of(v)
            if error is not None:
                return self.update_answer(error)
            if to_int(v.get("version"), -1) != session.version:
                return self.update_answer(st.OUT_OF_DATE, session)
            items = data_items(p)
            if not items:
                return self.update_answer(st.NO_CHANGES, session)
            push = (v.get("push") or "").strip() in ("true", "1")
            before = session.concurrency_key()
            if push:
                merged = dict(items)
            else:
                merged = dict(session.top)
                merged.update(items)
            candidate = st.Session(merged)
            key = candidate.concurrency_key()
            if key is not None and key != before:
                limited = self.state.apply_limit(rs, v.get("sessionID"), key, to_int(v.get("sessionLimit")), replica)
                if limited != st.SUCCESS:
                    return self.update_answer(limited, session)
            if push:
                session.levels.append(merged)
            else:
                session.levels[-1] = merged
            session.version += 1
            session.users.add(replica)
            changed = merged if push else items
            self.state.broadcast(rs, replica, update=(rs.name, v.get("sessionID"), session.version, session.depth,
                                                      push, session_data(changed)))
            return self.update_answer(st.SUCCESS, session)

    def op_terminateSession(self, v, _p):
        replica = v.get("replica")
        with self.state.lock:
            rs, session, error = self.session_of(v)
            if error is not None:
                return self.update_answer(error)
            level = to_int(v.get("level"))
            if level == -1:
                # The top level goes: a pushed level is popped, a plain
                # session ends.
                if to_int(v.get("version"), -1) != session.version:
                    return self.update_answer(st.OUT_OF_DATE, session)
                if session.depth > 1:
                    session.levels.pop()
                    session.version += 1
                    self.state.broadcast(rs, replica, update=(rs.name, v.get("sessionID"), session.version,
                                                              session.depth, True, session_data(session.top)))
                    return self.update_answer(st.SUCCESS, session)
            self.state.end_session(rs, v.get("sessionID"), replica)
            return [("result", st.SUCCESS), ("version", session.version), ("stackDepth", 0),
                    ("clearOnReadDataPresent", False)]

    def op_idleTimeout(self, v, _p):
        # A replica stops using the session; the session ends once no
        # replica uses it any more.
        replica = v.get("replica")
        with self.state.lock:
            rs, session, error = self.session_of(v)
            if error is not None:
                return error
            self.state.idle_reports.append((rs.name, v.get("sessionID"), replica))
            session.users.discard(replica)
            if not session.users:
                rs.sessions.pop(v.get("sessionID"), None)
            return st.SUCCESS

    # --- broadcasts ------------------------------------------------------------

    def op_getUpdates(self, v, _p):
        replica = v.get("replica")
        response_by = max(0, to_int(v.get("responseBy")))
        state = self.state
        with state.lock:
            if not any(replica in rs.replicas for rs in state.sets.values()):
                return [("result", st.NOT_REGISTERED)]
            events = state.events_of(replica)
            state.held[replica] = state.held.get(replica, 0) + 1
            state.max_held[replica] = max(state.max_held.get(replica, 0), state.held[replica])
            try:
                deadline = time.monotonic() + response_by
                while not events.pending():
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    state.changed.wait(left)
            finally:
                state.held[replica] -= 1
            updates, terminations, key = events.updates, events.terminations, events.new_key
            events.updates, events.terminations, events.new_key, events.wake = [], [], None, False
        fields = [("result", st.SUCCESS)]
        if key is not None:
            fields += [("newKey", key[0]), ("newKeyID", key[1])]
        fields.append(("updates", [[("key", [("replicaSet", u[0]), ("sessionID", u[1])]), ("version", u[2]),
                                    ("stackDepth", u[3]), ("fullReplace", u[4]), ("data", u[5])] for u in updates]))
        fields.append(("terminations", [[("replicaSet", t[0]), ("sessionID", t[1])] for t in terminations]))
        return fields
