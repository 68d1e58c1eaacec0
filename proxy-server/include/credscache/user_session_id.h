// User session identifiers: a printable name of one session, given to the
// session's credential (and so to back ends through junction headers) and
// taken back to act on that session.
//
// Text form: part A "_" part B [":" replica set], where part A is base64 of
// this server's name with its NUL and part B base64 of a record: the
// creation time, the key kind (0x1000 set for a switch-user session), the
// length n of the key field, 12 reserved bytes and the key field. The key
// field holds the session key's identifier sealed (AES-256-GCM) under a key
// derived from the credential key cooperating servers share, so that a back
// end that sees the identifier cannot rebuild the session's cookie.
#ifndef KX_CREDSCACHE_USER_SESSION_ID_H
#define KX_CREDSCACHE_USER_SESSION_ID_H

#include "azn.h"
#include "zfc/ZUTF8String.h"

class KXCacheKey;

// The credential attribute carrying the identifier.
extern const char* const kUserSessionIdAttribute;

// Appends the identifier of the key's session to out.
void user_ses_get_string_for_sess(KXCacheKey* key, bool switchUser, ZUTF8String_7_0_0* out,
                                  unsigned long* status);
// Gives the credential its identifier unless it has one.
void add_user_ses_id_to_creds(azn_creds_h_t creds, bool switchUser, KXCacheKey* key);
// text: part B, optionally ":" and a replica set. A new key the caller owns.
void user_ses_get_sess_for_string(const char* text, KXCacheKey** key, unsigned long* status);
// Ends the session the text names (part B, or a whole identifier) as
// terminated by an administrator.
unsigned long user_id_remove_creds_cache_entry(const char* text);

#endif
