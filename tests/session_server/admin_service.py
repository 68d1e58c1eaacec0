"""The administration service of the stand-in session management server:
the one "execute" operation of the administration protocol (a request
name and named, multi-valued string attributes in; a status code and
groups of attributes out), and "getVersion", over the same State as the
session service. Written from the administration client's wire contract;
it is not a session management server.

What it answers:
  getClusterInfo      the key of the first replica set, one group per realm
                      (from --replica-set NAME=REALM) with its replica sets
  getReplicaSetInfo   one group per replica of the set, with its join time
  listSessions        sessions of the realm whose session-data item matches
                      "SessionDataValue" as a shell pattern: the concurrency
                      key for its class, any other item by class and instance
  terminateSessions   ends the selected sessions (every replica hears of it,
                      as of a logout)
  refreshSessions     nothing to refresh here: success
  generateNewKey      changes every replica set's key, as /newkey does
  getServerVersion    "6.0.0.0", without identity
  getTraceLevel, setTraceLevel
Administrators come from the command line (NAME or NAME:PASSWORD): an
unknown "UserName" gets 0x38c5812f, a wrong "Password" 0x38c58148 (an
administrator given without password takes any); a "Version" other than
"6.0.0.0" gets 0x38c58140 with the supported versions; an unknown request
0x38c58143.
"""
import fnmatch
import time
import xml.etree.ElementTree as ET

import session_service as ss
import session_state as st

VERSION = "6.0.0.0"
NOT_AUTHORIZED = 0x38C5812F
BAD_VERSION = 0x38C58140
BAD_PARAMETER = 0x38C58142
UNKNOWN_REQUEST = 0x38C58143
UNKNOWN_REALM = 0x38C58145
BAD_LOGIN = 0x38C58148

USER_NAME_ITEM = "com.bexolin.dv.qx.user-name"
SESSION_INDEX_ITEM = "com.bexolin.dv.qlv.session-index"
CREATION_TIME_ITEM = "com.bexolin.dv.qlv.creation-time"
ITEM_INSTANCE = "qlv"


def children(element, name):
    return [c for c in element if ss.local(c.tag) == name]


def parse_attribute_list(element):
    """[(name, [values])] of an AttributeList element."""
    out = []
    for attribute in children(element, "attributes"):
        if attribute.get("{%s}nil" % ss.XSI) in ("true", "1"):
            continue
        names = children(attribute, "name")
        if not names:
            raise ss.BadRequest("an attribute without name")
        out.append((names[0].text or "", [v.text or "" for v in children(attribute, "values")]))
    return out


def parse_request(body, ns):
    """(operation, request name or None, [(name, [values])])."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise ss.BadRequest("not XML: %s" % e)
    if root.tag != "{%s}Envelope" % ss.ENVELOPE:
        raise ss.BadRequest("not a SOAP 1.1 envelope")
    body_element = root.find("{%s}Body" % ss.ENVELOPE)
    if body_element is None or len(body_element) == 0:
        raise ss.BadRequest("no body")
    operation = body_element[0]
    if ss.namespace(operation.tag) != ns:
        raise ss.BadRequest("operation outside the service namespace: %s" % operation.tag)
    name = ss.local(operation.tag)
    if name not in ("execute", "getVersion"):
        raise ss.BadRequest("unknown operation %s" % name)
    request = None
    if name == "execute":
        requests = children(operation, "request")
        if not requests:
            raise ss.BadRequest("execute without request")
        if ss.namespace(requests[0].tag) != ns:
            raise ss.BadRequest("request outside the service namespace")
        request = requests[0].text or ""
    lists = children(operation, "inAttrs")
    attributes = parse_attribute_list(lists[0]) if lists else []
    return name, request, attributes


def attribute_list_xml(attributes):
    out = []
    for name, values in attributes:
        inner = "<ns:name>%s</ns:name>" % ss.escape(name)
        inner += "".join("<ns:values>%s</ns:values>" % ss.escape(str(v)) for v in values)
        out.append("<ns:attributes>%s</ns:attributes>" % inner)
    return "".join(out)


def execute_return_xml(groups, result):
    return "".join("<ns:outAttrs>%s</ns:outAttrs>" % attribute_list_xml(g) for g in groups) + \
        "<ns:result>%d</ns:result>" % result


def answer(operation, return_xml, ns):
    return ss.answer(operation, return_xml, ns)


class AdminService:
    def __init__(self, state, ns, administrators):
        self.state = state
        self.ns = ns
        # name -> password (None: any)
        self.administrators = {}
        for entry in administrators:
            name, colon, password = entry.partition(":")
            self.administrators[name] = password if colon else None
        self.trace_level = 0

    def handle(self, operation, request, attributes):
        """The Return element's content for one request."""
        if operation == "getVersion":
            return attribute_list_xml([("Version", [VERSION])])
        values = {}
        for name, vals in attributes:
            values.setdefault(name, []).extend(vals)
        first = lambda name: (values.get(name) or [None])[0]
        method = getattr(self, "req_" + request, None) if request else None
        if method is None:
            return execute_return_xml([], UNKNOWN_REQUEST)
        if first("Version") != VERSION:
            return execute_return_xml([[("Version", [VERSION])]], BAD_VERSION)
        if request != "getServerVersion":
            user = first("UserName")
            if user not in self.administrators:
                return execute_return_xml([], NOT_AUTHORIZED)
            password = self.administrators[user]
            if password is not None and first("Password") != password:
                return execute_return_xml([], BAD_LOGIN)
        groups, result = method(values, first)
        return execute_return_xml(groups, result)

    # --- the requests ----------------------------------------------------

    def key_values(self):
        rs = next(iter(self.state.sets.values()))
        keys = rs.keys
        return [("KeyId", [str(keys.current_id)]), ("KeyCreationTime", [str(int(keys.changed_at))]),
                ("KeyExpiryTime", ["0"])]

    def req_getClusterInfo(self, _values, _first):
        with self.state.lock:
            groups = [self.key_values()]
            realms = []
            for rs in self.state.sets.values():
                if rs.realm and rs.realm not in realms:
                    realms.append(rs.realm)
            for realm in realms:
                sets = [rs.name for rs in self.state.sets.values() if rs.realm == realm]
                groups.append([("SessionRealm", [realm]), ("ReplicaSet", sets)])
            return groups, st.SUCCESS

    def req_getReplicaSetInfo(self, _values, first):
        with self.state.lock:
            rs = self.state.sets.get(first("ReplicaSet"))
            if rs is None:
                return [], st.UNKNOWN_REPLICA_SET
            return [[("Replica", [replica]), ("Joined", [str(int(rs.joined.get(replica, 0)))])]
                    for replica in rs.replicas], st.SUCCESS

    def selected(self, values, first):
        """(error, [(replica set, session id, session)]) of a selector."""
        realm = first("SessionRealm")
        sets = [rs for rs in self.state.sets.values() if rs.realm == realm]
        if realm is None or not sets:
            return UNKNOWN_REALM, []
        data_class, instance = first("SessionDataClass"), first("SessionDataInstance")
        if data_class is None or instance is None:
            return BAD_PARAMETER, []
        patterns = values.get("SessionDataValue", [])
        names = values.get("SessionName", [])
        found = []
        for rs in sets:
            for sid, session in rs.sessions.items():
                if data_class == st.PRIMARY_LIST_CLASS:
                    value = session.concurrency_key()
                else:
                    item = session.top.get((data_class, instance))
                    value = item[0] if item is not None else None
                if value is None or not any(fnmatch.fnmatchcase(value, p) for p in patterns):
                    continue
                if names and self.item(session, USER_NAME_ITEM) not in names:
                    continue
                found.append((rs, sid, session))
        return None, found

    @staticmethod
    def item(session, data_class):
        found = session.top.get((data_class, ITEM_INSTANCE))
        return found[0] if found is not None else None

    def req_listSessions(self, values, first):
        try:
            maximum = int(first("MaxResults") or "-0x1", 0)
        except ValueError:
            return [], BAD_PARAMETER
        with self.state.lock:
            error, found = self.selected(values, first)
            if error is not None:
                return [], error
            returned = found if maximum < 0 else found[:maximum]
            groups = [[("NumResults", [str(len(found))]), ("ReturnedResults", [str(len(returned))])]]
            for _rs, sid, session in returned:
                created = self.item(session, CREATION_TIME_ITEM) or "0"
                groups.append([("SessionIndex", [self.item(session, SESSION_INDEX_ITEM) or sid]),
                               ("SessionName", [self.item(session, USER_NAME_ITEM) or ""]),
                               ("SessionCreation", [created])])
            return groups, st.SUCCESS

    def req_terminateSessions(self, values, first):
        with self.state.lock:
            error, found = self.selected(values, first)
            if error is not None:
                return [], error
            for rs, sid, _session in found:
                self.state.end_session(rs, sid, None)
            return [], st.SUCCESS

    def req_refreshSessions(self, values, first):
        with self.state.lock:
            error, _found = self.selected(values, first)
            return [], error if error is not None else st.SUCCESS

    def req_generateNewKey(self, _values, _first):
        for name in list(self.state.sets):
            self.state.change_key(name)
        with self.state.lock:
            return [self.key_values()], st.SUCCESS

    def req_getServerVersion(self, _values, _first):
        return [[("Version", [VERSION])]], st.SUCCESS

    def req_getTraceLevel(self, _values, _first):
        return [[("Level", [str(self.trace_level)])]], st.SUCCESS

    def req_setTraceLevel(self, _values, first):
        try:
            self.trace_level = int(first("Level") or "", 0)
        except ValueError:
            return [], BAD_PARAMETER
        return [], st.SUCCESS
