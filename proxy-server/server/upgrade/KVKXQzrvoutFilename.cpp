/*
 * Sets use-filename-for-qzrvlogout to yes for versions up to 5.9.9 when the old file lacks it; an
 * entry that exists only in working does not count.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXQzrvoutFilename::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    if (!before.keyExists("acnt-mgt", "use-filename-for-qzrvlogout"))
        working.setValue("acnt-mgt", "use-filename-for-qzrvlogout", "yes", false);
}
