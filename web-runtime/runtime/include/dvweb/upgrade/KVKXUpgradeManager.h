// Brings an instance's configuration file to the program's version before
// the configuration is loaded. The version is recorded as "version" of
// [vortane-config] ("a.b.c", a*100 + b*10 + c; the program is 7.0.0), or
// for older files in the first line of "etc/upgradever.txt" below the
// installation directory. When it differs: the file is backed up
// ("<file>.bak", given to user and group "ytmgr"), duplicate
// [failover-attributes] stanzas are repaired, the registered modules change
// a working copy in their order (with the file as it was, from
// "<file>.wrk", and "etc/vortaned.conf.template" at hand), the new version
// is stamped and the file saved. Anything failing puts the backup back.
// Progress is printed to standard error; failures are logged.
#ifndef DVWEB_UPGRADE_KVKXUPGRADEMANAGER_H
#define DVWEB_UPGRADE_KVKXUPGRADEMANAGER_H

#include <cstdio>
#include <string>

#include "zfc/ZArrayList.h"

class KVKXUpgradeModule;
class ZStanzaFileProperties_7_0_0;

class KVKXUpgradeManager {
public:
    KVKXUpgradeManager();
    ~KVKXUpgradeManager();
    KVKXUpgradeManager(const KVKXUpgradeManager&) = delete;
    KVKXUpgradeManager& operator=(const KVKXUpgradeManager&) = delete;

    // The module stays the caller's; modules run in the order added.
    void addModule(KVKXUpgradeModule* module);
    // 0 on success or when nothing is to be done.
    void upgradeIfNeeded(const char* configFile, unsigned long& status);

    // a*100 + b*10 + c of " %u.%u.%u", or -1 (logged) for another text.
    static int string2version(const char* text);
    static int getCurVersion(unsigned long& status);

    // Where the files below the installation directory are looked for
    // (tests); empty: the installation directory.
    static void setInstallDirForTests(const std::string& directory);

private:
    int getOrigVersion(const char* file, unsigned long& status);
    unsigned long backupConfigFile(const std::string& file, const std::string& backup);
    unsigned long restoreConfigFile(const std::string& file, const std::string& backup);
    unsigned long changeOwnerShip(const std::string& path);
    unsigned long cleanStanzaFile(const std::string& file);
    unsigned long performUpgrade(const std::string& file, int fromVersion);
    unsigned long callModules(const std::string& file, int fromVersion, ZStanzaFileProperties_7_0_0& before,
                              ZStanzaFileProperties_7_0_0& shippedTemplate, ZStanzaFileProperties_7_0_0& working);

    static bool removeDupStanza(FILE* in, const char* name, FILE* out, bool* writeFailed);
    static bool isStanzaLine(const char* line);
    static bool stanzaNameIs(const char* line, const char* name);
    static unsigned long openProperties(const std::string& file, ZStanzaFileProperties_7_0_0& properties);
    static unsigned long saveProperties(const std::string& file, ZStanzaFileProperties_7_0_0& properties);
    static unsigned long copyAndOpenProperties(const std::string& file, const std::string& copy,
                                               ZStanzaFileProperties_7_0_0& properties);
    static FILE* openFile(const std::string& path, const char* mode, unsigned long& status);
    static unsigned long closeFile(FILE* file, const std::string& path);
    static std::string installPath(const char* relative);

    ZArrayList_7_0_0 modules_{10, false};
};

#endif
