// Whether a login form (the forms and token-card login, the password
// change, the switch-user form) comes from this server's own pages: the
// rule both proxies share (webcore/login_origin_rule.h). A login posted
// from another site logs the victim's browser in as the attacker (login
// cross-site request forgery): a login whose Origin header names another
// site, or whose body is not a form, is refused. A request without an
// Origin header (clients other than browsers) is not affected.
#ifndef AUTHN_LOGIN_ORIGIN_H
#define AUTHN_LOGIN_ORIGIN_H

class HTTPRequest;
struct h_s_t;

// 0, or the status that refuses the login: QNFAD1060E (logged at notice
// level, with the reason in the trace). Accepted origins: the scheme, host
// and port the request was sent to (its Host header); the request's host
// and this server's names ([server] web-host-name, the fully qualified
// host name) on the public ports of the interface that took it, each with
// its scheme; and hosts that an [acnt-mgt] allowed-referers pattern admits
// (any scheme and port). A POST must carry
// "application/x-www-form-urlencoded".
unsigned long login_request_origin_check(h_s_t* h, HTTPRequest* request);

#endif
