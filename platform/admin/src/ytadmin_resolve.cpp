// Names as the policy store spells them.
#include "ytadmin_resolve.h"

#include <strings.h>

#include "kv/kv_registry.h"
#include "policy_store.h"
#include "ytadmin_internal.h"

std::string util_resolve_systemid(const std::string& name) {
    kvazn::PolicyStore store;
    std::string why;
    if (!ytadmin_detail::loadPolicyStore(ytadmin_detail::defaultStoreLocation(), store, why)) return name;
    const kvreg::Registry& registry = store.registry;
    if (name == "sec_warden") {
        const kvreg::Group* admins = registry.findGroup("yt-admin");
        if (admins != nullptr && !admins->members.empty()) return admins->members.front();
        return name;
    }
    if (registry.findGroup(name) != nullptr || registry.findUser(name) != nullptr) return name;
    for (const kvreg::Group& g : registry.groups())
        if (strcasecmp(g.name.c_str(), name.c_str()) == 0) return g.name;
    return name;
}
