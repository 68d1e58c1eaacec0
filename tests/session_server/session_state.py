"""The state of one stand-in session management server: the replica sets
it knows, their signing keys, the replicas registered with them, the
sessions of each set and the broadcast events waiting for each replica.
Every member port of the server shares one State; all of it is guarded by
one lock (with a condition for the requests that wait for events).

This is the project's test stand-in, written from the client's wire
contract: it is not a session management server, and what it does where
the contract is silent (idle time-outs, clear-on-read items, displacement)
is its own choice, said below.
"""
import base64
import os
import threading
import time

# Results, as the client's protocol names them.
SUCCESS = 0x38C5812C
NOT_REGISTERED = 0x38C5812E
LIMIT_REACHED = 0x38C58130
ID_IN_USE = 0x38C58131
UNKNOWN_REPLICA_SET = 0x38C58132
OUT_OF_DATE = 0x38C58135
BAD_CAPABILITIES = 0x38C58136
NOT_FOUND = 0x38C58138
SSO_MAPPING = 0x38C5813E
NO_CHANGES = 0x38C5813F
ALREADY_REGISTERED = 0x38C58146

CAPABILITIES = 15
# The item whose value names the data class and instance of the item that
# keys a user's concurrent sessions.
PRIMARY_LIST_CLASS = "com.bexolin.dv.qlv.concurrent-session-key-class"
PRIMARY_LIST_INSTANCE = "com.bexolin.dv.qlv.concurrent-session-key-instance"
# Items of this change policy are cleared once read.
CLEAR_ON_READ_POLICY = 2


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


class KeyRing:
    """The signing keys of one replica set: the current one and the one it
    replaced."""

    def __init__(self):
        self.current = new_key()
        self.current_id = 1
        self.old = None
        self.old_id = 0
        self.changed_at = time.time()

    def change(self):
        self.old, self.old_id = self.current, self.current_id
        self.current = new_key()
        self.current_id += 1
        self.changed_at = time.time()

    def age(self):
        return int(time.time() - self.changed_at)


class Session:
    def __init__(self, data):
        # The levels of the session's stack, the top last: each maps
        # (class, instance) to (value, change policy).
        self.levels = [data]
        self.version = 0
        # Replicas that use the session (created, read or changed it and
        # have not reported it idle since).
        self.users = set()

    @property
    def depth(self):
        return len(self.levels)

    @property
    def top(self):
        return self.levels[-1]

    def concurrency_key(self):
        """The value that counts toward the user's session limit, or None."""
        data = self.top
        key_class = next((v for (c, _), (v, _p) in data.items() if c == PRIMARY_LIST_CLASS), None)
        key_instance = next((v for (c, _), (v, _p) in data.items() if c == PRIMARY_LIST_INSTANCE), None)
        if key_class is None or key_instance is None:
            return None
        found = data.get((key_class, key_instance))
        return found[0] if found is not None and found[0] else None

    def clear_on_read_present(self):
        return any(p == CLEAR_ON_READ_POLICY for (_v, p) in self.top.values())


class ReplicaSet:
    def __init__(self, name, realm):
        self.name = name
        self.realm = realm
        self.keys = KeyRing()
        self.sessions = {}
        # Replica name -> instance identifier.
        self.replicas = {}
        # Replica name -> when it (last) joined, seconds since 1970.
        self.joined = {}


class Events:
    """What waits for one replica's next request for updates."""

    def __init__(self):
        self.updates = []       # (replica set, id, version, depth, full replace, data items)
        self.terminations = []  # (replica set, id)
        self.new_key = None     # (key, key id)
        self.wake = False       # answer a held request now (replica shut down)

    def pending(self):
        return bool(self.updates or self.terminations or self.new_key or self.wake)


class State:
    def __init__(self, replica_sets):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.sets = {}
        for name, realm in replica_sets:
            self.sets[name] = ReplicaSet(name, realm)
        self.events = {}  # replica name -> Events
        self.held = {}      # replica name -> requests for updates held now
        self.max_held = {}  # replica name -> the most held at once
        self.auth_failures = []
        self.idle_reports = []

    # --- helpers (the caller holds the lock) ---------------------------------

    def joined(self, replica, set_name):
        rs = self.sets.get(set_name)
        return rs is not None and replica in rs.replicas

    def events_of(self, replica):
        return self.events.setdefault(replica, Events())

    def broadcast(self, rs, origin, update=None, termination=None):
        """Queues an event for every replica of the set but origin (None:
        every replica) and wakes the requests waiting for it."""
        for replica in rs.replicas:
            if replica == origin:
                continue
            events = self.events_of(replica)
            if update is not None:
                events.updates.append(update)
            if termination is not None:
                events.terminations.append(termination)
        self.changed.notify_all()

    def end_session(self, rs, session_id, origin):
        rs.sessions.pop(session_id, None)
        self.broadcast(rs, origin, termination=(rs.name, session_id))

    def apply_limit(self, rs, session_id, key, limit, origin):
        """SUCCESS, or LIMIT_REACHED. A limit of -1 displaces the user's
        other sessions (their end reaches every replica, the origin's too);
        0 has no limit; n > 0 refuses more than n sessions."""
        if key is None or limit == 0:
            return SUCCESS
        others = [sid for sid, s in rs.sessions.items() if sid != session_id and s.concurrency_key() == key]
        if limit < 0:
            for sid in others:
                self.end_session(rs, sid, None)
            return SUCCESS
        if len(others) >= limit:
            return LIMIT_REACHED
        return SUCCESS

    # --- what the tests change ----------------------------------------------

    def restart(self):
        """Forgets every registration, session and waiting event."""
        with self.lock:
            for rs in self.sets.values():
                rs.sessions.clear()
                rs.replicas.clear()
                rs.joined.clear()
            # Requests held now are answered (with nothing).
            for events in self.events.values():
                events.updates, events.terminations, events.new_key = [], [], None
                events.wake = True
            self.changed.notify_all()

    def add_user_session(self, set_name, session_id, user, index, created):
        with self.lock:
            rs = self.sets[set_name]
            rs.sessions[session_id] = Session({
                ("com.bexolin.dv.qx.user-name", "qlv"): (user, 0),
                ("com.bexolin.dv.qlv.session-index", "qlv"): (index, 0),
                ("com.bexolin.dv.qlv.creation-time", "qlv"): (created, 0),
                (PRIMARY_LIST_CLASS, "qlv"): ("com.bexolin.dv.qx.user-name", 0),
                (PRIMARY_LIST_INSTANCE, "qlv"): ("qlv", 0),
            })

    def change_key(self, set_name):
        with self.lock:
            rs = self.sets[set_name]
            rs.keys.change()
            for replica in rs.replicas:
                self.events_of(replica).new_key = (rs.keys.current, rs.keys.current_id)
            self.changed.notify_all()
