/*
 * Points the logs at the common directory for versions up to 5.9.9: it records that directory,
 * moves a QRW tree below it to QNF, and sets four log paths that carry the instance name.
 */
#include "dvweb/KVWFile.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "upgrade_support.h"
#include "webcfg/webcfg_common.h"
#include "zfc/ZStanzaFileProperties.h"

void KVKXQcd::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before,
                        ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 599) return;
    const auto common = kvkx_upgrade::commonDir();
    // Without a common directory this module changes nothing, so the file's log entries stay as
    // they are.
    if (!common) return;
    std::string n;
    webcfg::getInstNameFromServerRoot(kvkx_upgrade::installDir(), before, n);
    working.setValue("vortane-config", "bexolin_common_dir", *common, false);
    const std::string c = webcfg::backslashesToSlashes(*common);
    const std::string oldDir = c + "/" + "/QRW", newDir = c + "/" + "/QNF";
    if (webcfg::isDir(oldDir) == 0) {
        KVWFile target(newDir.c_str());
        if (target.isDirectory()) target.removeDirectory();
        KVWFile source(oldDir.c_str());
        // The old tree is removed only after a copy that returned 0; a failed copy leaves it in
        // place, with status still 0.
        if (source.copyDirectory(newDir.c_str()) == 0) source.removeDirectory();
    }
    const std::string logs = c + "/QNF/logs";
    working.setValue("logging", "server-log", logs + "/" + "msg__vortaned" + "-" + n + ".log", false);
    working.setValue("logging", "requests-file", logs + "/" + "www-" + n + "/" + "log/request.log", false);
    working.setValue("logging", "referers-file", logs + "/" + "www-" + n + "/" + "log/referer.log", false);
    working.setValue("logging", "agents-file", logs + "/" + "www-" + n + "/" + "log/agent.log", false);
}
