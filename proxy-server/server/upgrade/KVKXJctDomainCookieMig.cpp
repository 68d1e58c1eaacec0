/*
 * Moves three cookie settings from [session] to [junction] in files up to version 5.9.9.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXJctDomainCookieMig::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    const std::pair<const char*, const char*> keys[] = {{"allow-backend-domain-cookies", "no"},
                                                        {"validate-backend-domain-cookies", "yes"},
                                                        {"support-virtual-host-domain-cookies", "yes"}};
    for (const auto& [key, fallback] : keys) {
        // Read from before, so a deletion in working cannot lose the value; a file without
        // validate-backend-domain-cookies gets yes in [junction].
        working.setValue("junction", key, value(before, "session", key, fallback), false);
        working.deleteEntry("session", key);
    }
}
