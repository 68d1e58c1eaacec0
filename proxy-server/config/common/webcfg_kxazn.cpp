/*
 * Creates and removes what a Vortane server needs in the policy store's authorization data: object
 * spaces, a default ACL, the server's object and two groups. kxazn_config runs the creating steps
 * in a fixed order and stops at the first that does not answer 1; kxazn_unconfig takes the server
 * out of its groups, deletes its object and answers 1 whatever happened. Success is 1 here, as in
 * the ytadmin calls underneath, so a caller that counts 0 as success must convert it. Creating
 * steps accept what exists already, which lets a configuration be repeated.
 */
#include "webcfg/webcfg_kxazn.h"

#include <cstdlib>

#include "webcfg/WebConfigIO.h"
#include "webcfg/WebConfigValues.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_log.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"

namespace webcfg {

namespace {

const char* const kObjectSpaces[] = {"/Vortane", ""};
const char* const kGroups[] = {"securitygroup", "vortane-servers", "torvaxd-servers"};
constexpr const char* kDefaultAcl = "default-vortane";

// The first message of a failed call and whether it says "exists already".
struct Outcome {
    std::string message;
    bool exists = false;
};
// Takes over the response: message and reason are copied out before the free, and the caller must
// not use the response afterwards. A null response, or one without messages, gives an empty text
// and exists false, so the callers treat it as a real failure.
Outcome outcomeOf(ytadmin_response* response) {
    Outcome o;
    if (response != nullptr && ytadmin_response_getcount(response) > 0) {
        const char* text = ytadmin_response_getmessage(response, 0);
        o.message = text != nullptr ? text : "";
        o.exists = ytadmin_response_getreason(response) == YTADMIN_REASON_EXISTS;
    }
    ytadmin_free(response);
    return o;
}

}  // namespace

int kxazn_create_objectspaces(ytadmin_context* context) {
    // The loop has no count: it ends at an entry without characters, so the table needs one at its
    // end and new spaces go before it.
    for (const char* const* space = kObjectSpaces; **space != '\0'; ++space) {
        ytadmin_response* response = nullptr;
        const int rc = ytadmin_objectspace_create(context, *space, 10, "Vortane Objectspace", &response);
        if (rc == 1) {
            ytadmin_free(response);
            continue;
        }
        const Outcome o = outcomeOf(response);
        if (o.exists) continue;
        logError(QNFCF0499E, *space, o.message.c_str());
        // rc is never 1 here, so a caller that tests against 1 sees the failure.
        return rc;
    }
    return 1;
}

// Returns 1 for a new object and for one that is there already, otherwise the ytadmin code after
// logging the first message.
int kxazn_create_object(ytadmin_context* context, const std::string& name) {
    ytadmin_response* response = nullptr;
    const int rc = ytadmin_protobj_create(context, name.c_str(), 5, "Vortane Server Object", &response);
    if (rc == 1) {
        ytadmin_free(response);
        return 1;
    }
    const Outcome o = outcomeOf(response);
    if (o.exists) return 1;
    logError(QNFCF0507E, name.c_str(), o.message.c_str());
    return rc;
}

// Makes no exception like the one for existing objects in creation: whatever the delete refuses is
// logged and its code returned.
int kxazn_delete_object(ytadmin_context* context, const std::string& name) {
    ytadmin_response* response = nullptr;
    const int rc = ytadmin_protobj_delete(context, name.c_str(), &response);
    if (rc != 1) {
        const Outcome o = outcomeOf(response);
        logError(QNFCF0508E, name.c_str(), o.message.c_str());
        return rc;
    }
    ytadmin_free(response);
    return rc;
}

// Fills in the entries of the ACL before attaching it to /Vortane, so that the space does not come
// under a half-filled ACL. Each entry is a call of its own, and the first that fails ends the work
// with its code.
int kxazn_create_acls(ytadmin_context* context, const std::string& adminUser, const std::string& registryType) {
    ytadmin_response* response = nullptr;
    int rc = ytadmin_acl_create(context, kDefaultAcl, &response);
    if (rc != 1) {
        const Outcome o = outcomeOf(response);
        // An ACL that exists is taken as configured: its entries stay.
        if (o.exists) return 1;
        logError(QNFCF0500E, kDefaultAcl, o.message.c_str());
        return rc;
    }
    ytadmin_free(response);
    // The description does not affect access, so its result is not looked at and only the response
    // is freed.
    ytadmin_acl_setdescription(context, kDefaultAcl, "Default Vortane ACL", &response);
    ytadmin_free(response);

    const std::string admins = util_resolve_systemid("yt-admin"), servers = util_resolve_systemid("vortane-servers");
    const std::pair<std::string, const char*> groups[] = {{admins, "TcmdbvarxlsBR"}, {servers, "Tgmdbrxls"}};
    for (const auto& [group, perms] : groups) {
        rc = ytadmin_acl_setgroup(context, kDefaultAcl, group.c_str(), perms, &response);
        if (rc != 1) {
            // The temporary from outcomeOf lives until the end of the whole statement, so the
            // pointer from c_str() stays valid during the call.
            logError(QNFCF0502E, group.c_str(), kDefaultAcl, outcomeOf(response).message.c_str());
            return rc;
        }
        ytadmin_free(response);
    }
    // With the two Active Directory registry types the servers' group also needs an entry on
    // default-management. That ACL is not created here.
    if (registryType == "active_directory_ldap" || registryType == "active_directory") {
        rc = ytadmin_acl_setgroup(context, "default-management", servers.c_str(), "TW", &response);
        if (rc != 1) {
            logError(QNFCF0502E, servers.c_str(), "default-management", outcomeOf(response).message.c_str());
            return rc;
        }
        ytadmin_free(response);
    }
    rc = ytadmin_acl_setuser(context, kDefaultAcl, adminUser.c_str(), "TcmdbBRvarxls", &response);
    if (rc != 1) {
        logError(QNFCF0503E, adminUser.c_str(), kDefaultAcl, outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    rc = ytadmin_acl_setanyother(context, kDefaultAcl, "rTx", &response);
    if (rc != 1) {
        logError(QNFCF0504E, kDefaultAcl, outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    rc = ytadmin_acl_setunauth(context, kDefaultAcl, "T", &response);
    if (rc != 1) {
        logError(QNFCF0505E, kDefaultAcl, "T", outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    rc = ytadmin_protobj_attachacl(context, "/Vortane", kDefaultAcl, &response);
    if (rc != 1) {
        logError(QNFCF0506E, kDefaultAcl, "/Vortane", outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    return 1;
}

// Derives the DN of a new group from that of the ytacld-servers group, so that both lie in the
// same place. From cn=ytacld-servers,o=example and the name su-admins it makes
// cn=su-admins,o=example. The search is for the literal text, not the resolved name; if the DN
// lacks it, or no group is handed back, dn is empty and the result still 1.
int kxazn_get_group_dn(ytadmin_context* context, const std::string& name, std::string& dn) {
    const std::string system = util_resolve_systemid("ytacld-servers");
    ytadmin_response* response = nullptr;
    ytadmin_group* found = nullptr;
    if (ytadmin_group_get(context, system.c_str(), &found, &response) != 1) {
        logError(QNFCF0509E, system.c_str(), outcomeOf(response).message.c_str());
        return 0;
    }
    ytadmin_free(response);
    dn.clear();
    if (found != nullptr) {
        const std::string text = ytadmin_group_getdn(found);
        const size_t at = text.find("ytacld-servers");
        if (at != std::string::npos) dn = text.substr(0, at) + name + text.substr(at + std::string("ytacld-servers").size());
        ytadmin_free(found);
    }
    return 1;
}

int kxazn_group_create(ytadmin_context* context, const std::string& name, const std::string& description) {
    const std::string resolved = util_resolve_systemid(name);
    if (resolved.empty()) return 1;
    ytadmin_response* response = nullptr;
    // Only the result of the lookup matters, so no group is asked for. Any answer but 1 is taken
    // as no such group, and creation is tried.
    if (ytadmin_group_get(context, resolved.c_str(), nullptr, &response) == 1) {
        ytadmin_free(response);
        return 1;
    }
    ytadmin_free(response);
    std::string dn;
    if (kxazn_get_group_dn(context, name, dn) != 1) {
        logError(QNFCF0512E, resolved.c_str(), "");
        return 0;
    }
    // The DN was built from the name as given, while the two arguments around it carry the
    // resolved name.
    int rc = ytadmin_group_create2(context, resolved.c_str(), dn.c_str(), resolved.c_str(), nullptr, &response);
    if (rc != 1) {
        logError(QNFCF0510E, resolved.c_str(), outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    rc = ytadmin_group_setdescription(context, resolved.c_str(), description.c_str(), &response);
    if (rc != 1) {
        logError(QNFCF0511E, resolved.c_str(), description.c_str(), outcomeOf(response).message.c_str());
        return rc;
    }
    ytadmin_free(response);
    return rc;
}

// Goes on after a failure, so that one refusal does not keep the principal in the remaining
// groups. The result is 0 if at least one removal failed.
int kxazn_remove_from_groups(ytadmin_context* context, const std::string& principal) {
    int result = 1;
    for (const char* g : kGroups) {
        const std::string group = util_resolve_systemid(g);
        ytadmin_response* response = nullptr;
        if (ytadmin_group_removemember(context, group.c_str(), principal.c_str(), &response) != 1) {
            logError(QNFCF0498E, principal.c_str(), group.c_str(), outcomeOf(response).message.c_str());
            result = 0;
        } else {
            ytadmin_free(response);
        }
    }
    return result;
}

int kxazn_config(ytadmin_context* context, WebConfigIO& io, const WebConfigValues& values) {
    io.logText("kxazn_config()");
    // The ACL is attached to /Vortane and the server's object lies below it, as
    // /Vortane/web1-default for host web1 and instance default, so the object spaces must come
    // first.
    int rc = kxazn_create_objectspaces(context);
    if (rc == 1) rc = kxazn_create_acls(context, values.adminId, values.userRegistryType);
    if (rc == 1) rc = kxazn_create_object(context, "/Vortane/" + values.hostName + "-" + values.instanceName);
    if (rc == 1) rc = kxazn_group_create(context, "su-admins", kSuAdminsDescription);
    if (rc == 1) rc = kxazn_group_create(context, "su-excluded", kSuExcludedDescription);
    return rc;
}

int kxazn_unconfig(ytadmin_context* context, WebConfigIO& io, const WebConfigValues& values) {
    io.logText("kxazn_unconfig()");
    // The separator joins service and host: for host web1 the principal is vortaned-web1 with
    // active_directory_ldap and vortaned/web1 otherwise. An instance named default for which
    // isDefaultUpgrade answers 1 gives default-vortaned/web1.
    const char separator = values.userRegistryType == "active_directory_ldap" ? '-' : '/';
    std::string principal, object;
    if (isDefaultUpgrade(values.instanceName) == 1) {
        principal = values.instanceName + "-vortaned" + separator + values.hostName;
        object = "/Vortane/" + values.hostName + "-" + values.instanceName;
    } else {
        principal = std::string("vortaned") + separator + values.hostName;
        object = "/Vortane/" + values.hostName;
    }
    principal = util_resolve_systemid(principal);
    // Best effort: both helpers log what fails, and the object is still deleted when a group
    // refused.
    kxazn_remove_from_groups(context, principal);
    kxazn_delete_object(context, object);
    return 1;
}

}  // namespace webcfg
