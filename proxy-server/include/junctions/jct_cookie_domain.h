// Whether a cookie's domain belongs to a host.
#ifndef JUNCTIONS_JCT_COOKIE_DOMAIN_H
#define JUNCTIONS_JCT_COOKIE_DOMAIN_H

#include <cstdint>

class Cookie;

// Non-zero when the cookie does not belong to the host and must be dropped.
// A cookie without a domain (domainLength not above 0) stays. A domain that
// fits the host stays too: when the host has no dot or the domain equals it,
// the domain is emptied (the cookie then goes back to the host only); a
// domain that is a dot-bounded suffix of the host is emptied as well unless
// `flag` is 1. A host shorter than the domain, a domain without a dot, or
// a domain that is no dot-bounded suffix of the host gives non-zero.
int cleanSetCookieDomain(Cookie* cookie, const char* host, int32_t domainLength, int flag);

#endif
