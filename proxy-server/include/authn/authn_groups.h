// The special groups of the authentication layer ("torvaxd-servers",
// "vortane-mpa-servers", "su-admins", "su-excluded", "securitygroup") and
// the group and agent questions asked of a credential.
#ifndef KX_AUTHN_AUTHN_GROUPS_H
#define KX_AUTHN_AUTHN_GROUPS_H

#include "azn.h"

class KXCredsCacheEntry;
struct h_s_t;

// The registry's full name of a special group (malloc'd, the caller frees);
// null for a short name that is no special group.
void get_group_full_name(const char* shortName, char** fullName);
// 1 when the credential's user is in the special group of that short name
// (its full name compared without case), else 0; 0 for any other name.
int is_group_member(const char* shortName, azn_creds_h_t creds);
// How often the group question was asked (a relaxed counter: the session
// entry caches the answers and its tests see that it does).
int is_group_member_questions();

// The credential's principal name (malloc'd, the caller frees), or null.
char* get_user_name(azn_creds_h_t creds);
// 1 when the session's user may ask for delegated credentials.
int client_can_delegate(KXCredsCacheEntry* entry);
// On a session's first request: a session of a multiplexing proxy agent is
// marked as one (type 64), and so is the request.
void handle_first_mpa_request(h_s_t* h, KXCredsCacheEntry* entry);
// Whether handle_first_mpa_request would mark the session now: a change,
// so the request must hold the session alone.
bool mpa_session_unmarked(KXCredsCacheEntry* entry);

// The type a session entry records for a multiplexing proxy agent.
inline constexpr long KX_MPA_SESSION_TYPE = 64;

#endif
