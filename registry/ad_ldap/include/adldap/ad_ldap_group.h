// Groups of the directory registry adapter: the suite's group entry
// ("BEXA-Group", naming the directory group by "bexaRegistryGID").
#ifndef ADLDAP_AD_LDAP_GROUP_H
#define ADLDAP_AD_LDAP_GROUP_H

#include <optional>
#include <string>
#include <vector>

#include "adldap/ad_ldap_policy.h"
#include "adldap/ad_ldap_pool.h"
#include "kv/bexa_records.h"

namespace adldap {

struct AdGroup {
    std::string group_id, domain, description;
    int type = 0;
    std::string uuid_string;
    int valid = 2;
    std::string registry_gid;
    std::string blob;
    // The registry properties the caller asks for (names; empty: all of
    // the directory group's), filled by the look-ups when present.
    std::optional<std::vector<AdProperty>> properties;
};

// By group_id: 0, 31 invalid identifier or no suite entry, 12 the
// directory group was deleted (the suite's entry is removed), 50.
unsigned long rspi_get_group(void* handle, AdGroup& group);
// By registry_gid (the directory group's DN).
unsigned long rspi_get_group_by_rgyid(void* handle, AdGroup& group);
// By uuid_string in any configured domain (6 for a text that is not a
// UUID: it never reaches a filter).
unsigned long rspi_get_group_by_uuid(void* handle, AdGroup& group);
// group_id from registry_gid: 0, 61 no registry_gid, 31 no suite entry.
unsigned long AD_LDAP_GetGroupID_UsingRgyGID(void* handle, AdGroup& group);
// The same on a connection already borrowed.
unsigned long ui_group_id_by_gid(const Lent& copy, AdGroup& group);

}  // namespace adldap

extern "C" {
// Not offered by this adapter: 1.
unsigned long rspi_create_group(void* handle, bexa_group* group);
unsigned long rspi_delete_group(void* handle, bexa_group* group);
unsigned long rspi_enable_group(void* handle, bexa_group* group);
unsigned long rspi_disable_group(void* handle, bexa_group* group);
unsigned long rspi_modify_group(void* handle, bexa_group* group);
unsigned long rspi_remove_group_member(void* handle, const bexa_name_list* groupIds, const bexa_name_list* userIds);
}

#endif
