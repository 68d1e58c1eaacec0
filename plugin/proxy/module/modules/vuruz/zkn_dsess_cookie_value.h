// The value of the distributed-session cookie: "1_" and the session
// server's external identifier. What a browser sends back is read by the
// same rules: no text, or 100 characters or more, is corrupt; a leading
// digit and "_" are dropped (the digit is not checked); anything else is
// taken whole.
#ifndef ZKN_DSESS_COOKIE_VALUE_H
#define ZKN_DSESS_COOKIE_VALUE_H

#include "zkn/zkn_strings.h"

inline constexpr int kZknDSessMaxCookieValue = 100;

/* The external identifier a presented value carries; false when corrupt. */
bool zkn_dsess_remove_cookie_prefix(const ZKNStringRef& value, ZKNStringRef* externalId);
/* "1_" and the identifier; false when memory runs out. */
bool zkn_dsess_add_cookie_prefix(const char* externalId, ZKNString* out);

#endif
