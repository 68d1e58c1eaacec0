/* Authentication-type codes (two or three ASCII letters, the first in the
 * highest used byte: basic authentication is 'B''A' = 0x4241) and the names
 * that sessions and audit records carry. */
#ifndef ZKN_AUTHN_TYPE_H
#define ZKN_AUTHN_TYPE_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

typedef uint32_t ZKNAuthnType;

constexpr ZKNAuthnType zkn_authn_code(char a, char b, char c = 0) {
    return c == 0 ? (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b)
                  : (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8) | static_cast<unsigned char>(c);
}

/* The name of a code; for a code without one "identityAssertion" when the
 * flag is set, else null. */
const char* zkn_authn_map_authn_type(ZKNAuthnType code, bool identityAssertionDefault);
/* The code of a name (exactly as written), 0 when unknown. */
ZKNAuthnType zkn_authn_map_authn_type(const ZKNStringRef& name);

#endif
