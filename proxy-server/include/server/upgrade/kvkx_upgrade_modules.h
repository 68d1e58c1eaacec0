// The configuration upgrade modules of the daemon, in the order they run:
// each decides from the original version whether it applies, reads the file
// as it was (before) and the shipped template, and writes into the file
// being upgraded (working). None reports a failure through status; an
// exception of the stanza editor fails the upgrade in the manager.
#ifndef KX_SERVER_UPGRADE_MODULES_H
#define KX_SERVER_UPGRADE_MODULES_H

#include "dvweb/upgrade/KVKXUpgradeModule.h"

class KVKXUpgradeManager;

#define KVKX_UPGRADE_MODULE(Name)                                                                            \
    class Name : public KVKXUpgradeModule {                                                                   \
    public:                                                                                                   \
        void doUpgrade(const char* configFile, int fromVersion, ZStanzaFileProperties_7_0_0& before,          \
                       ZStanzaFileProperties_7_0_0& shippedTemplate, ZStanzaFileProperties_7_0_0& working,   \
                       unsigned long& status) override;                                                       \
    }

// Stores the file and has the registry adapter open a domain over it (at most 549).
KVKX_UPGRADE_MODULE(DVBaseUpgrade);
// Merges the entries of the shipped template (always).
KVKX_UPGRADE_MODULE(KVKXStandardMigration);
// [failover-attributes] becomes [failover-add-attributes] (at most 509).
KVKX_UPGRADE_MODULE(KVKXFailoverAttributes);
// E-community keys move to [e-community-domain-keys] (at most 409).
KVKX_UPGRADE_MODULE(KVKXEcssoMig);
// Cdsso-auth becomes cdsso-create (at most 509).
KVKX_UPGRADE_MODULE(KVKXCdssoMig);
// KV_HOME joins the CGI environment (at most 509).
KVKX_UPGRADE_MODULE(KVKXKvHomeMig);
// Creates the switch-user groups on the policy server (at most 389).
KVKX_UPGRADE_MODULE(KVKXSuGroups);
// Kv-user-pwd takes the LDAP bind password (at most 389).
KVKX_UPGRADE_MODULE(KVKXKvUserName);
// Key files, page directories and the session database move (at most 509).
KVKX_UPGRADE_MODULE(KVKXFileRename);
// UTF-8 settings of single sign-on and forms (at most 509).
KVKX_UPGRADE_MODULE(KVKXUTF8);
// Instance-name from the server root (at most 599).
KVKX_UPGRADE_MODULE(KVKXInstName);
// Logs move to the common directory (at most 599).
KVKX_UPGRADE_MODULE(KVKXQcd);
// Suppress-backend-server-identity (at most 599).
KVKX_UPGRADE_MODULE(KVKXSuppressServer);
// Domain-cookie settings move from [session] to [junction] (at most 599).
KVKX_UPGRADE_MODULE(KVKXJctDomainCookieMig);
// Config-data-log (at most 599).
KVKX_UPGRADE_MODULE(KVKXConfigDataLog);
// IPv6 settings (at most 599).
KVKX_UPGRADE_MODULE(KVKXIpv6Support);
// Late-lockout-notification (at most 599).
KVKX_UPGRADE_MODULE(KVKXLateLockout);
// Reject-request-transfer-encodings (at most 599).
KVKX_UPGRADE_MODULE(KVKXRejectTE);
// Use-filename-for-qzrvlogout (at most 599).
KVKX_UPGRADE_MODULE(KVKXQzrvoutFilename);
// Session-server settings move to [vuruz-cluster:vuruz] (exactly 600).
KVKX_UPGRADE_MODULE(KVKXDSessCluster);
// Request-log-format (at most 610).
KVKX_UPGRADE_MODULE(KVKXCustomHTTPLog);
// Status and orig-version (always).
KVKX_UPGRADE_MODULE(KVKXCfgStatus);
// TRACE leaves the disabled methods where it was enabled (at most 611).
KVKX_UPGRADE_MODULE(KVKXDisableMethods);
// Strict-transport-security header (at most 903).
KVKX_UPGRADE_MODULE(KVKXStrictTransportSecurity);

#undef KVKX_UPGRADE_MODULE

// Hands one module of each kind to the manager, in the order above.
void kvkxUpgradeInit(KVKXUpgradeManager& manager);

#endif
