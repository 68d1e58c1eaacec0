#include "server/upgrade/kvkx_upgrade_modules.h"

#include <cstdio>
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXCfgStatus::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion <= 509) working.setValue("vortane-config", "status", "config", false);
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d", fromVersion / 100, (fromVersion % 100) / 10, fromVersion % 10);
    working.setValue("vortane-config", "orig-version", text, false);
}
