// The policy objects every reverse-proxy instance needs: its object space,
// the default ACL with its entries, the server's protected object and the
// switch-user groups; and their removal at unconfiguration. The
// administration API's convention: 1 success, else the failing call's result.
#ifndef WEBCFG_KXAZN_H
#define WEBCFG_KXAZN_H

#include <string>

struct ytadmin_context;

namespace webcfg {

class WebConfigIO;
struct WebConfigValues;

int kxazn_config(ytadmin_context* context, WebConfigIO& io, const WebConfigValues& values);
int kxazn_unconfig(ytadmin_context* context, WebConfigIO& io, const WebConfigValues& values);
int kxazn_create_objectspaces(ytadmin_context* context);
int kxazn_create_object(ytadmin_context* context, const std::string& name);
int kxazn_delete_object(ytadmin_context* context, const std::string& name);
int kxazn_create_acls(ytadmin_context* context, const std::string& adminUser, const std::string& registryType);
int kxazn_group_create(ytadmin_context* context, const std::string& name, const std::string& description);
int kxazn_get_group_dn(ytadmin_context* context, const std::string& name, std::string& dn);
int kxazn_remove_from_groups(ytadmin_context* context, const std::string& principal);

inline constexpr const char* kSuAdminsDescription =
    "USE WITH CAUTION - Members of this group can impersonate other users via the Switch User operation.";
inline constexpr const char* kSuExcludedDescription =
    "Members of this group cannot be impersonated using the Switch User operation.";

}  // namespace webcfg

#endif
