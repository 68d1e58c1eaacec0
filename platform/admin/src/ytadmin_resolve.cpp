// Names as the policy store spells them.
#include "ytadmin_resolve.h"

#include <strings.h>

#include <cstdlib>

#include "kv/kv_base.h"
#include "kv/kv_registry.h"

std::string util_resolve_systemid(const std::string& name) {
    const char* variable = std::getenv("YTADMIN_POLICY_STORE");
    const char* installed = kv_get_path("/opt/kvweb/etc/policy");
    const std::string dir = variable != nullptr && *variable != '\0' ? variable
                            : installed != nullptr                   ? installed
                                                                     : "/opt/kvweb/etc/policy";
    kvreg::Registry registry;
    kvreg::LoadError error;
    if (!registry.load(dir, error)) return name;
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
