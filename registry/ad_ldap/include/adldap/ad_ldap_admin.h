// The adapter's way to the administration interface: the context made for
// the bind identity (one per registry handle, shared by every copy of it
// and guarded by one mutex), and the provider entries that go through it:
// user creation, an administrator's password set, group members, and the
// removal of the suite's entry of a user the directory deleted.
#ifndef ADLDAP_AD_LDAP_ADMIN_H
#define ADLDAP_AD_LDAP_ADMIN_H

#include <mutex>
#include <string>
#include <vector>

#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_user.h"
#include "kv/bexa_records.h"

typedef struct ytadmin_context ytadmin_context;
typedef struct ytadmin_response ytadmin_response;

namespace adldap {

// The status the administration interface answers when the directory's
// password policy refuses a password.
constexpr unsigned long kYtadminPasswordPolicy = 0x16b48065;
// The status of an administration interface that cannot be reached: the
// handle then works without a context.
constexpr unsigned long kYtadminUnavailable = 0x1354a426;

struct AdminState {
    std::mutex mutex;
    ytadmin_context* context = nullptr;
};

// Makes the handle's administration context from its administration
// identity (multi-domain identifiers completed with "@" and the primary
// domain); the caller holds the handle's admin mutex. 0, 6 no handle or
// identity, 3, or the interface's last message code.
unsigned long ui_create_ytadmin_ctx(RegistryHandle* h);
// Traces every message of the response; the code of the last one, 0 for
// none.
unsigned long ui_trace_ytadmin_error(const ytadmin_response* response);
// Deletes the handle's context (at the end of the handle).
void ui_delete_ytadmin_ctx(RegistryHandle& h);

// An administrator's new password for the user through the interface: 0,
// kYtadminPasswordPolicy, or the interface's code.
unsigned long AD_LDAP_AdminSetPassword(RegistryHandle& h, const std::string& userId, const std::string& password);
// Removes the suite's entry (and import) of a user whose directory object
// the directory deleted: 0 or the interface's code.
unsigned long AD_LDAP_DeleteKVUser(RegistryHandle& h, const std::string& userId);

// A user of the suite for the directory object user.registry_uid with the
// password given (required): 0, 30 invalid identifier, 6 no password or
// directory DN, or the interface's code.
unsigned long rspi_create_user(void* handle, const AdUser& user, const std::string* password);
// Adds the first user to the first group: 0, 30 invalid user identifier,
// 31 invalid group identifier, or the interface's code.
unsigned long rspi_add_group_member(void* handle, const std::vector<std::string>& groupIds,
                                    const std::vector<std::string>& userIds);

}  // namespace adldap

extern "C" {
// Not offered by this adapter: 1, the directory untouched.
unsigned long rspi_delete_user(void* handle, bexa_user* user);
unsigned long rspi_enable_user(void* handle, bexa_user* user);
unsigned long rspi_disable_user(void* handle, bexa_user* user);
}

#endif
