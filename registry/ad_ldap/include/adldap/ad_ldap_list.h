// Group memberships through the directory registry adapter: a user's
// groups from the directory user's memberOf (and the query groups whose
// query selects the user), a group's members from the directory group's
// member values (and its query); only objects that have a suite entry are
// listed, by their suite identifier.
#ifndef ADLDAP_AD_LDAP_LIST_H
#define ADLDAP_AD_LDAP_LIST_H

#include <string>
#include <vector>

#include "adldap/ad_ldap_group.h"
#include "adldap/ad_ldap_user.h"

namespace adldap {

struct AdList {
    int count = -1;  // -1: not counted yet
    std::string name, registry_id;
    std::vector<std::string> entries;
};

// The suite identifiers of the user's groups (groups of another domain are
// passed over): 0, 30 no such user, 50.
unsigned long rspi_user_grouplist(void* handle, AdUser& user, AdList& list);
// The suite identifiers of the group's members: 0, 31 no such group, 12 no
// directory group, 50.
unsigned long rspi_group_userlist(void* handle, AdGroup& group, AdList& list);

}  // namespace adldap

#endif
