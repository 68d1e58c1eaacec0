/*
 * Copies suppress-server-identity to suppress-backend-server-identity for versions up to 5.9.9, if
 * the old file has the first and lacks the second. Both checks read before, so entries merged into
 * working do not count.
 */
#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXSuppressServer::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    if (!before.keyExists("server", "suppress-backend-server-identity") &&
        before.keyExists("server", "suppress-server-identity"))
        working.setValue("server", "suppress-backend-server-identity",
                         before.getString("server", "suppress-server-identity"), false);
}
