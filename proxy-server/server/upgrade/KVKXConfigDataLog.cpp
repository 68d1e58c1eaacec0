#include "server/upgrade/kvkx_upgrade_modules.h"

#include "webcfg/webcfg_common.h"
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXConfigDataLog::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    const auto common = kvkx_upgrade::commonDir();
    const std::string path = common ? *common + "/QNF/logs" + "/" + "config_data.log"
                                    : webcfg::installed("/var/kvweb/") + "log" + "/" + "config_data.log";
    working.setValue("logging", "config-data-log", webcfg::backslashesToSlashes(path), false);
}
