#!/usr/bin/env python3
"""Logins and logouts against a product on loopback, for the load scripts.

  login_cycles.py sessions N ...   logs N sessions in and prints their
                                   cookies ("name=value"), one a line
  login_cycles.py cycles ...       runs login-request-logout cycles on
                                   --workers connections until --until
                                   (a file) exists; prints "cycles C
                                   failures F" and the first failures

A cycle: the protected page without a cookie (the login page, and for a
product that gives one, a first session cookie), the login form posted
with it (a redirect or a page, and the session cookie), the protected page
with that cookie (it must hold --page-mark), the logout page, and the
protected page again (it must be the login page, --login-mark, once more). Only loopback
ports are reached.
"""
import argparse
import http.client
import os
import sys
import threading
import time
import urllib.parse


def cookie_of(response, name):
    for header, value in response.getheaders():
        if header.lower() == "set-cookie" and value.startswith(name + "="):
            return value.split(";", 1)[0]
    return None


class Client:
    def __init__(self, args):
        self.args = args
        self.conn = None

    def request(self, method, path, cookie=None, body=None):
        headers = {"Host": "127.0.0.1:%d" % self.args.port}
        if cookie:
            headers["Cookie"] = cookie
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        for attempt in (1, 2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.args.port, timeout=30)
                self.conn.request(method, path, body=body, headers=headers)
                response = self.conn.getresponse()
                data = response.read()
                if response.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return response, data.decode("utf-8", "replace")
            except (http.client.HTTPException, OSError):
                # A kept-alive connection the server closed meanwhile.
                if self.conn is not None:
                    self.conn.close()
                self.conn = None
                if attempt == 2:
                    raise

    def log_in(self):
        """The session cookie of a new login; raises on a failure."""
        a = self.args
        response, body = self.request("GET", a.protected)
        if a.login_mark not in body:
            raise RuntimeError("no login page at %s (%d)" % (a.protected, response.status))
        first = cookie_of(response, a.cookie)
        fields = {"username": a.user, "password": a.password}
        fields.update(dict(f.split("=", 1) for f in a.field))
        response, body = self.request("POST", a.login_path, first, urllib.parse.urlencode(fields))
        # A redirect to the page asked for, or a page of its own.
        if response.status not in (200, 302):
            raise RuntimeError("login answered %d" % response.status)
        cookie = cookie_of(response, a.cookie) or first
        if cookie is None:
            raise RuntimeError("login gave no session cookie")
        response, body = self.request("GET", a.protected, cookie)
        if response.status != 200 or a.page_mark not in body:
            raise RuntimeError("protected page after login: %d" % response.status)
        return cookie

    def cycle(self):
        a = self.args
        cookie = self.log_in()
        response, body = self.request("GET", a.logout_path, cookie)
        if response.status != 200:
            raise RuntimeError("logout answered %d" % response.status)
        response, body = self.request("GET", a.protected, cookie)
        if a.login_mark not in body:
            raise RuntimeError("protected page after logout is not the login page (%d)" % response.status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["sessions", "cycles"])
    parser.add_argument("count", nargs="?", type=int, default=0)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cookie", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--protected", required=True)
    parser.add_argument("--page-mark", required=True)
    parser.add_argument("--login-mark", required=True)
    parser.add_argument("--login-path", default="/qzrvlogin.form")
    parser.add_argument("--logout-path", default="/qzrvlogout")
    parser.add_argument("--field", action="append", default=[])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--until")
    args = parser.parse_args()
    with open(args.password_file) as f:
        args.password = f.readline().rstrip("\n")

    if args.mode == "sessions":
        client = Client(args)
        for _ in range(args.count):
            print(client.log_in())
        return 0

    lock = threading.Lock()
    totals = {"cycles": 0, "failures": 0}
    failures = []

    def worker():
        client = Client(args)
        while not os.path.exists(args.until):
            try:
                client.cycle()
                with lock:
                    totals["cycles"] += 1
            except Exception as e:  # noqa: BLE001 - every failure is counted and shown
                with lock:
                    totals["failures"] += 1
                    if len(failures) < 5:
                        failures.append(str(e))
                client = Client(args)
                time.sleep(0.1)

    threads = [threading.Thread(target=worker) for _ in range(args.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("cycles %d failures %d" % (totals["cycles"], totals["failures"]))
    for f in failures:
        print("  " + f)
    return 0 if totals["failures"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
