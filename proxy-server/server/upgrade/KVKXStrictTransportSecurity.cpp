/*
 * Writes the old file's strict-transport-security value into the working copy when fromVersion is
 * at most 903, whatever the template merge may have put there.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXStrictTransportSecurity::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 903) return;
    working.setValue("rsp-header-names", "strict-transport-security",
                     value(before, "rsp-header-names", "strict-transport-security"), false);
}
