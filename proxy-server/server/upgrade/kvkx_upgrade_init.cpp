/*
 * Registers the upgrade modules with a manager, in the order of the array below. The objects are
 * function statics, built on the first call and shared by later ones, so a second manager in the
 * same process gets the same addresses.
 */
#include "dvweb/upgrade/KVKXUpgradeManager.h"
#include "server/upgrade/kvkx_upgrade_modules.h"

void kvkxUpgradeInit(KVKXUpgradeManager& manager) {
    // The modules hold no data: one of each kind serves every upgrade of the
    // process, and the manager only borrows them.
    static DVBaseUpgrade base;
    // Fills in what the file lacks from the template. Modules such as KVKXInstName then set
    // entries of their own: the template's instance-name of default becomes web1 for a root ending
    // in www-web1.
    static KVKXStandardMigration standard;
    static KVKXFailoverAttributes failover;
    static KVKXEcssoMig ecsso;
    static KVKXCdssoMig cdsso;
    static KVKXKvHomeMig kvHome;
    static KVKXSuGroups suGroups;
    static KVKXKvUserName kvUserName;
    static KVKXFileRename fileRename;
    static KVKXUTF8 utf8;
    static KVKXInstName instName;
    static KVKXQcd qcd;
    static KVKXSuppressServer suppressServer;
    static KVKXJctDomainCookieMig jctDomainCookie;
    static KVKXConfigDataLog configDataLog;
    static KVKXIpv6Support ipv6;
    static KVKXLateLockout lateLockout;
    static KVKXRejectTE rejectTE;
    static KVKXQzrvoutFilename qzrvout;
    static KVKXDSessCluster dsessCluster;
    static KVKXCustomHTTPLog customHttpLog;
    static KVKXCfgStatus cfgStatus;
    static KVKXDisableMethods disableMethods;
    static KVKXStrictTransportSecurity strictTransportSecurity;
    // A new module needs a place here as well as its static object; the object alone is not
    // registered.
    KVKXUpgradeModule* const modules[] = {&base,          &standard,        &failover,      &ecsso,
                                          &cdsso,         &kvHome,          &suGroups,      &kvUserName,
                                          &fileRename,    &utf8,            &instName,      &qcd,
                                          &suppressServer, &jctDomainCookie, &configDataLog, &ipv6,
                                          &lateLockout,   &rejectTE,        &qzrvout,       &dsessCluster,
                                          &customHttpLog, &cfgStatus,       &disableMethods, &strictTransportSecurity};
    for (KVKXUpgradeModule* module : modules) manager.addModule(module);
}
