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
#include "kv/bexa_records.h"

namespace adldap {

struct AdList {
    int count = -1;  // -1: not counted yet
    std::string name, registry_id;
    std::vector<std::string> entries;
    int current = -1, previous = -1;  // walking the list: entry indexes, -1 none
};

// The suite identifiers of the user's groups (groups of another domain are
// passed over): 0, 30 no such user, 50.
unsigned long rspi_user_grouplist(void* handle, AdUser& user, AdList& list);
// The suite identifiers of the group's members: 0, 31 no such group, 12 no
// directory group, 50.
unsigned long rspi_group_userlist(void* handle, AdGroup& group, AdList& list);

// The number of entries, the list filled first when it was never counted
// (name and registry_id name its user or group); 0 on any failure.
unsigned long rspi_grouplist_count(void* handle, AdList& list);
unsigned long rspi_userlist_count(void* handle, AdList& list);
// Walking a list: the record gets the entry's identifier (fetch non-zero:
// the whole user or group looked up). 5 when there is no such entry.
unsigned long rspi_first_user(void* handle, AdList& list, AdUser& user, int fetch);
unsigned long rspi_next_user(void* handle, AdList& list, AdUser& user, int fetch);
unsigned long rspi_previous_user(void* handle, AdList& list, AdUser& user, int fetch);
unsigned long rspi_next_group(void* handle, AdList& list, AdGroup& group, int fetch);

}  // namespace adldap

extern "C" {
// Not offered by this adapter: 1.
unsigned long rspi_get_userlist(void* handle, const char* pattern, bexa_list* list);
unsigned long rspi_userlist_add_user(void* handle, bexa_list* list, bexa_user* user);
unsigned long rspi_get_grouplist(void* handle, const char* pattern, bexa_list* list);
unsigned long rspi_first_group(void* handle, bexa_list* list, bexa_group* group, int fetch);
unsigned long rspi_previous_group(void* handle, bexa_list* list, bexa_group* group, int fetch);
unsigned long rspi_grouplist_add_group(void* handle, bexa_list* list, bexa_group* group);
}

#endif
