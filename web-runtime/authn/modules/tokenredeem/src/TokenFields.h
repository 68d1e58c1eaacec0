// The fields of a decoded cross-domain or vouch-for token, checked whole
// before the token logs anybody in.
//
// The tokens are encrypted but carry no integrity check (the peers' format
// has none): a changed cipher block decrypts to eight bytes of noise and
// flips the same bits in the block after it. Such a text is refused only
// because what it decrypts to is no token a writer writes, so every field
// must hold what a writer puts there: the structure versions, a user name
// of text characters, a host name that names a configured peer, attribute
// names of identifier characters and values of text characters.
#ifndef TOKENREDEEM_TOKENFIELDS_H
#define TOKENREDEEM_TOKENFIELDS_H

#include <string_view>

#include "ssotoken/sso_configuration.h"
#include "webcore/cdsso.h"

// The name of the first field that does not validate, or NULL when all do.
const char* authtok_invalid_field(const cdsso_authtok& token, const sso_configuration& configuration);
// For a vouch-for token: a refusal (a status other than 0) carries no user
// and is checked without one.
const char* vft_invalid_field(const cdsso_vft& token, const sso_configuration& configuration);

// Well-formed UTF-8 without control characters (C0, DEL, C1).
bool token_text(std::string_view text);
// A user name: 1 to 256 bytes of text, no blank at either end.
bool token_user_name(std::string_view name);
// A host name: dot-separated labels of letters, digits and "-", 1 to 63
// bytes each, 253 bytes at most.
bool token_host_name(std::string_view name);

#endif
