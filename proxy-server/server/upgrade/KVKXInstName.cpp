/*
 * Writes the instance name, derived from the old file's server root, into the working copy for
 * versions up to 5.9.9; a root ending in www-web1 gives web1.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "webcfg/webcfg_common.h"
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXInstName::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    std::string name;
    webcfg::getInstNameFromServerRoot(kvkx_upgrade::installDir(), before, name);
    working.setValue("vortane-config", "instance-name", name, false);
}
