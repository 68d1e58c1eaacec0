// Whether a login form's POST comes from a page of this server: the rule
// both the reverse proxy and the plug-in's authorization proxy apply to
// their forms logins, password changes, switch-user forms and token-card
// forms. A login posted from another site's page would log the victim's
// browser in as the attacker (login cross-site request forgery); a body
// that is no form is a script's or another site's trick, never a browser
// form of ours.
//
// A request without an Origin header (clients other than browsers) passes
// the origin part of the rule. An Origin must be one of this server's own
// origins (scheme, host and port alike) or name a host that an allowed-host
// pattern admits (on any scheme and port). "null" and anything that is not
// "scheme://host[:port]" is nobody's page. The body of a POST must be
// "application/x-www-form-urlencoded", the only form encoding the login
// readers take; "multipart/form-data" is read by neither product.
#ifndef WEBCORE_LOGIN_ORIGIN_RULE_H
#define WEBCORE_LOGIN_ORIGIN_RULE_H

#include <span>
#include <string_view>

namespace kvlogin {

// One origin of this server as a browser names it.
struct OwnOrigin {
    bool https = false;
    std::string_view host;  // without brackets' removal: "[::1]" stays so
    unsigned port = 0;      // 0: the scheme's default port
};

// What the rule is given of one request.
struct LoginPost {
    const char* origin = nullptr;       // the Origin header, null without one
    bool post = false;                  // the method is POST
    const char* contentType = nullptr;  // the Content-Type header, null without one
    bool https = false;                 // the request came in over TLS
    const char* hostHeader = nullptr;   // the Host header, null without one
};

enum class Verdict { accepted, foreignOrigin, notAForm };

// The request's own origin (its Host header on the scheme it came in by)
// and the given origins of this server are its own. allowedHosts: wildcard
// host patterns (matchesHostPattern), null-terminated; null for none.
Verdict judge(const LoginPost& post, std::span<const OwnOrigin> ownOrigins, const char* const* allowedHosts);

// For traces: why a request was refused ("" for an accepted one).
const char* reason(Verdict verdict);

// One allowed-host pattern against a host (no port): "%HOST%" stands for
// ownHost (compared without case); any other pattern is a wildcard
// pattern (wildmat). Both hosts are taken as given.
bool matchesHostPattern(const char* pattern, std::string_view host, std::string_view ownHost);

// "host[:port]" (a Host header or an origin's authority) split; bracketed
// IPv6 literals keep their colons. False for an empty host, a port that is
// not 1-65535 in decimal digits, or blanks inside. Port 0 when none given.
bool splitAuthority(std::string_view authority, std::string_view* host, unsigned* port);

}  // namespace kvlogin

#endif
