// Whether a forms login comes from this server's own pages. A login posted
// from another site logs the victim's browser in as the attacker (login
// cross-site request forgery): a login whose Origin header names another
// site, or whose body is not a form, is refused. A request without an
// Origin header (clients other than browsers) is not affected.
#ifndef AUTHN_LOGIN_ORIGIN_H
#define AUTHN_LOGIN_ORIGIN_H

class HTTPRequest;
struct h_s_t;

// 0, or the status that refuses the login: QNFAD1060E (logged at notice
// level, with the reason in the trace). Accepted origins: the host and
// port the request was sent to (its Host header), this server's host names
// ([server] web-host-name, the fully qualified host name) on the ports of
// the interface that took the connection, and hosts that an [acnt-mgt]
// allowed-referers pattern admits. A POST must carry a form:
// "application/x-www-form-urlencoded" or "multipart/form-data".
unsigned long login_request_origin_check(h_s_t* h, HTTPRequest* request);

#endif
