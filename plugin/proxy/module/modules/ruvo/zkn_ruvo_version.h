/* What the two builds of the token module differ in: the token version
 * (ZKN_RUVO_TOKEN_VERSION, 2 or 1, set by the build), the default cookie
 * name and the token object's type name. Everything here has internal
 * linkage: both builds may be loaded in one process, and a name of
 * external linkage (an inline variable is bound process-wide to its first
 * definition) would give the second build the first one's values. */
#ifndef ZKN_RUVO_VERSION_H
#define ZKN_RUVO_VERSION_H

#include <stddef.h>
#include <string.h>

#include "ruvo/ruvo_token.h"

#ifndef ZKN_RUVO_TOKEN_VERSION
#error "ZKN_RUVO_TOKEN_VERSION must be 1 or 2"
#endif

#if ZKN_RUVO_TOKEN_VERSION == 2
static constexpr char kZKNRuvoDefaultCookieName[] = "RuvoToken2";
static constexpr char kZKNRuvoTypeName[] = "ruvo2";
#elif ZKN_RUVO_TOKEN_VERSION == 1
static constexpr char kZKNRuvoDefaultCookieName[] = "RuvoToken";
static constexpr char kZKNRuvoTypeName[] = "ruvo";
#else
#error "ZKN_RUVO_TOKEN_VERSION must be 1 or 2"
#endif

/* A token of this build's version for user, valid validity seconds from
 * now; *text (ruvo_free) and *length on success. */
static inline int zkn_ruvo_encode(const ruvo_key_set* keys, const char* user, long validity, char** text, size_t* length) {
#if ZKN_RUVO_TOKEN_VERSION == 2
    const int status = ruvo_token_encode2(keys, user, validity, text);
    if (status == 0 && *text != nullptr) *length = strlen(*text);
    return status;
#else
    return ruvo_token_encode(keys, user, validity, text, length);
#endif
}

/* Reads a token with this build's decoder: the user (ruvo_free) and the
 * expiry in seconds. */
static inline int zkn_ruvo_decode(const ruvo_key_set* keys, const char* text, size_t length, char** user, long* expiry) {
#if ZKN_RUVO_TOKEN_VERSION == 2
    return ruvo_token_decode2(keys, text, length, user, nullptr, nullptr, expiry, nullptr);
#else
    return ruvo_token_decode(keys, text, length, user, nullptr, nullptr, expiry, nullptr);
#endif
}

#endif
