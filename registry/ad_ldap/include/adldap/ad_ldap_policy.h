// Registry properties (attributes of any directory object) and the suite's
// login and password policies, read through the adapter.
#ifndef ADLDAP_AD_LDAP_POLICY_H
#define ADLDAP_AD_LDAP_POLICY_H

#include <string>
#include <vector>
#include "kv/bexa_records.h"

namespace adldap {

struct Lent;

struct AdProperty {
    int type = 0;  // 0 text values, 2 binary values
    std::string name;
    std::vector<std::string> values;
};

struct AdPolicy {
    std::string name, domain, description;
    int type = 0;
    std::string uuid_string;
    int valid = 2;
    int acct_expires = 0, acct_life = -1, acct_inactivity = -1, acct_failed_lockout = -1, acct_warn_days = -1;
    int max_failed_logins = -1, pwd_min_age = -1, pwd_max_age = -1, pwd_min_len = -1, pwd_max_len = -1;
    int pwd_max_repeat_char = -1, pwd_reuse = -1, pwd_min_alphas = -1, pwd_min_non_alphas = -1;
    int pwd_min_diff_char = -1, pwd_min_reuse_time = -1;
    int pwd_alpha_only = 2, pwd_spaces_allowed = 2;
    std::string login_restrictions;
    std::string blob;
    int max_cc_web_sessions = -1;
};

// The attributes of the object: those the list names, or (empty list) all
// of them in the server's order. 0 or the status.
unsigned long rspi_get_registry_properties(void* handle, const std::string& objectDn, std::vector<AdProperty>& list);
// The same on a connection already borrowed (of the object's domain).
unsigned long ui_registry_properties(const Lent& copy, const std::string& objectDn, std::vector<AdProperty>& list);
// The policy named in the record ("global_policy", or a user's own): 0, 32
// not found or a name that cannot be one, 50 server down.
unsigned long rspi_get_policy(void* handle, AdPolicy& policy);

}  // namespace adldap

extern "C" {
// Not offered by this adapter: 1.
unsigned long rspi_create_policy(void* handle, bexa_policy* policy);
unsigned long rspi_modify_policy(void* handle, bexa_policy* policy);
unsigned long rspi_delete_policy(void* handle, bexa_policy* policy);
unsigned long rspi_first_policy(void* handle, bexa_list* list, bexa_policy* policy);
unsigned long rspi_next_policy(void* handle, bexa_list* list, bexa_policy* policy);
unsigned long rspi_previous_policy(void* handle, bexa_list* list, bexa_policy* policy);
unsigned long rspi_get_policylist(void* handle, bexa_list* list);
}

#endif
