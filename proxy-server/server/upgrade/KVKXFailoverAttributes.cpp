#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXFailoverAttributes::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 509) return;
    for (const auto& entry : before.entries("failover-attributes"))
        if (!entry.values.empty()) working.setValue("failover-add-attributes", entry.values.front(), "add", false);
    working.removeStanza("failover-attributes");
}
