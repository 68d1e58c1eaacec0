#include <unistd.h>

#include "dvweb/KVWFile.h"
#include "dvweb/runtime_msg.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "upgrade_support.h"
#include "webcfg/webcfg_common.h"
#include "wyt_msgs.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// Directory steps that never stop the upgrade: a source that is no
// directory is a warning, other failures are not looked at.
bool sourceIsDirectory(const std::string& from) {
    if (webcfg::isDir(from) == 0) return true;
    KV_SVC_MSG(adm_svc_handle, wad_s_upgrade, svc_c_sev_warning, QNFYT0760W, from.c_str());
    return false;
}

void copyTree(const std::string& from, const std::string& to) {
    if (!sourceIsDirectory(from)) return;
    KVWFile target(to.c_str());
    if (target.isDirectory()) target.removeDirectory();
    // The copy lands where its parent is, which it may have to make first.
    target.makeParent();
    KVWFile source(from.c_str());
    source.copyDirectory(to.c_str());
}

void moveTree(const std::string& from, const std::string& to) {
    if (!sourceIsDirectory(from)) return;
    copyTree(from, to);
    KVWFile source(from.c_str());
    source.removeDirectory();
}

void deleteFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

void KVKXFileRename::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before,
                               ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working,
                               unsigned long& status) {
    status = 0;
    if (fromVersion > 509) return;
    const std::string i = kvkx_upgrade::installDir();
    const std::string var = webcfg::installed("/var/kvweb") + "/";
    const std::string opt = webcfg::installed("/opt/kvweb") + "/";
    std::string n;
    webcfg::getInstNameFromServerRoot(i, before, n);
    std::string keyFile, stashFile;
    if (n == "default") {
        deleteFile(var + "db/" + "vortaned.db");
        keyFile = var + "keytab/vortaned.kdb";
        stashFile = var + "keytab/vortaned.sth";
        moveTree(var + "www.save", var + "www");
        moveTree(opt + "www.save", opt + "www");
        deleteFile(i + "etc/vortaned.conf.migrate");
        moveTree(i + "www/" + "lib/errors", i + "www/" + "lib/errors.save");
        copyTree(i + "html.bexolin/lib/errors", i + "www/" + "lib/errors");
        moveTree(i + "www/" + "lib/html", i + "www/" + "lib/html.save");
        copyTree(i + "html.bexolin/lib/html", i + "www/" + "lib/html");
    } else {
        const std::string d = var + "keytab" + "-" + n;
        keyFile = d + "/" + n + "-" + "vortaned.kdb";
        stashFile = d + "/" + n + "-" + "vortaned.sth";
        const std::string old = i + "keytabs" + "-" + n;
        if (webcfg::isDir(old) == 0) {
            KVWFile tree(old.c_str());
            tree.removeDirectory();
        }
        moveTree(var + "keytabs" + "-" + n, d);
        webcfg::mkSymlinkDir(d, i + "keytab" + "-" + n);
        deleteFile(var + "db/" + "vortaned-" + n + ".db");
        const std::string www = i + "www-" + n + "/";
        moveTree(www + "lib/errors", www + "lib/errors.save");
        copyTree(i + "html.bexolin/lib/errors", www + "lib/errors");
        moveTree(www + "lib/html", www + "lib/html.save");
        copyTree(i + "html.bexolin/lib/html", www + "lib/html");
    }
    working.setValue("ssl", "ssl-keyfile", keyFile, false);
    working.setValue("ssl", "ssl-keyfile-stash", stashFile, false);
}
