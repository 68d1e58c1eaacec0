// Group tests of the authentication layer.
#ifndef KX_AUTHN_AUTHN_GROUPS_H
#define KX_AUTHN_AUTHN_GROUPS_H

#include "azn.h"

// 1 when the credential's user is in the group of that short name
// ("su-admins", "torvaxd-servers", ...), else 0.
int is_group_member(const char* shortName, azn_creds_h_t creds);
// Stand-in only: how often the group test was asked (for the tests).
int is_group_member_standin_questions();

#endif
