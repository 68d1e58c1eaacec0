// A value that must not be shown (a bearer identifier, a session key)
// named in audit records and traces by a digest of it instead.
#ifndef ZKN_MODULE_ZKN_SECRET_FINGERPRINT_H
#define ZKN_MODULE_ZKN_SECRET_FINGERPRINT_H

#include <stddef.h>

#include <string>

/* "sha256:" and the first 16 hexadecimal digits of the value's SHA-256
 * digest: the same value always gives the same text, which tells nothing
 * of the value. "sha256:unavailable" without a digest. */
std::string zkn_secret_fingerprint(const char* value, size_t length);

#endif
