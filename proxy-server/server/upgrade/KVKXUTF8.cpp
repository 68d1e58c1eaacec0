/*
 * Sets use-utf8 to no in three stanzas and utf8-form-support-enabled to auto for versions up to
 * 5.0.9, without looking at what the old file says.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXUTF8::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 509) return;
    for (const char* stanza : {"cdsso", "e-community-sso", "failover"}) working.setValue(stanza, "use-utf8", "no", false);
    working.setValue("server", "utf8-form-support-enabled", "auto", false);
}
