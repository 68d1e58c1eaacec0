#include "server/upgrade/kvkx_upgrade_modules.h"

#include <cstdlib>

#include "dvweb/runtime_msg.h"
#include "wad_msgs.h"
#include "webcore/cdsso.h"
#include "wwa_msgs.h"
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXEcssoMig::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 409) return;
    if (before.keyExists("e-community-sso", "intra-domain-key")) {
        const std::string key = before.getString("e-community-sso", "intra-domain-key");
        char* domain = cdsso_get_domain_name();
        if (domain != nullptr && *domain != '\0') {
            const std::string name = domain[0] == '.' ? domain + 1 : domain;
            working.setValue("e-community-domain-keys", name, key, false);
        } else {
            KV_SVC_MSG(adm_svc_handle, wad_s_upgrade, svc_c_sev_error, QNFAD0606E, "e-community-sso",
                       "intra-domain-key");
            KV_SVC_MSG(adm_svc_handle, wad_s_upgrade, svc_c_sev_error, QNFWA1993E);
        }
        std::free(domain);
    }
    for (const auto& entry : before.entries("inter-domain-keys")) {
        if (!working.keyExists("e-community-domain-keys", entry.name) && !entry.values.empty())
            working.setValue("e-community-domain-keys", entry.name, entry.values.front(), false);
    }
    working.removeStanza("inter-domain-keys");
    working.deleteEntry("e-community-sso", "intra-domain-key");
}
