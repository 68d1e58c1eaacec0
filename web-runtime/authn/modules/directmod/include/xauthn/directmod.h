/* What the modules that implement the framework's entry points directly
 * share: the common pam_sm_init and unsupported entry points, publishing a
 * failure, the mechanism test, and the switch-user and failover-cookie
 * authentication that differ only in their mechanism family. */
#ifndef XAUTHN_DIRECTMOD_H
#define XAUTHN_DIRECTMOD_H

#include <stddef.h>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Publishes "YT-UTF8" = 1, then "YT-STATUS" = 0; the framework's answer to
 * the first refused publication, else 0. */
int directmod_init(kv_pam_handle_t* handle);
/* Publishes "YT-STATUS" = 0x13212076 (not supported) and returns 3. */
int directmod_unsupported(kv_pam_handle_t* handle);
/* Publishes the status as "YT-STATUS" and returns 3. */
int set_pam_error(kv_pam_handle_t* handle, unsigned long status);

/* Attaches the identity as "YT-IDENT-INFO" (freed with the handle); a
 * refusal frees it and is returned. A NULL identity is taken as out of
 * memory. */
int directmod_attach_identity(kv_pam_handle_t* handle, yt_identity_t* identity);
/* Frees the identity and publishes the failure; returns 3. */
int directmod_fail(kv_pam_handle_t* handle, yt_identity_t* identity, unsigned long status);

/* Item 30 compared with the name (case-insensitive; with prefix set, only
 * the name's length at the start of the mechanism): 9 for another
 * mechanism, a framework failure unchanged; then the connection record. */
int directmod_mechanism(kv_pam_handle_t* handle, const char* name, int prefix, ytauthn_authn_info_t** info);

/* Switch user ("su-" mechanisms) and failover cookies ("failover-"). The
 * failover kind asks `session_id` for the value of "tagvalue_user_session_id"
 * of the cookie's attributes (NULL: none). */
enum directmod_identity_kind { DIRECTMOD_SWITCH_USER = 1, DIRECTMOD_FAILOVER = 2 };
typedef const char* (*directmod_session_id_t)(const void* attributes);
int directmod_authenticate_other(kv_pam_handle_t* handle, int argc, const char** argv,
                                 enum directmod_identity_kind kind, directmod_session_id_t session_id);

#ifdef __cplusplus
}

#include <optional>
#include <string>

namespace directmod {

// A distinguished name's "\XX" escapes as the bytes they stand for: one or
// two hexadecimal digits are read and the backslash with the two characters
// after it is consumed (what is left at the end of the text); a backslash
// before anything else stays.
std::string unescapeDn(const std::string& text);

// The value of the first RDN of type cn (types compare without case;
// separators escaped with a backslash do not count), unescaped. A value
// holding an escaped comma names no user: nullopt, as without a cn.
std::optional<std::string> firstCommonName(const std::string& subject);

}  // namespace directmod
#endif
#endif
