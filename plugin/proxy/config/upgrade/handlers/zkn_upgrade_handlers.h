// The configuration upgrade handlers, one class per change between
// releases. Their single instances live in zkn_upgrade_handler_table.cpp,
// in the order the upgrade runs them.
#ifndef ZKN_CONFIG_UPGRADE_HANDLERS_H
#define ZKN_CONFIG_UPGRADE_HANDLERS_H

#include "zkn/config/zkn_upgrade_handler.h"

#define ZKN_UPGRADE_HANDLER(Class)                                                                  \
    class Class : public ZKNUpgradeHandler {                                                        \
    public:                                                                                         \
        Class() : ZKNUpgradeHandler(#Class) {}                                                      \
        uint32_t performUpgrade(const std::string& oldVersion, const std::string& configPath,      \
                                const std::string& templatePath) override;                          \
    }

// Installed files (release 5.1).
ZKN_UPGRADE_HANDLER(ZKNWebRTEFilesUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNHTMLFilesUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNStartupUpgradeHandler);
// Sessions, module lists and session-server clusters.
ZKN_UPGRADE_HANDLER(ZKNDSessClusterUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNExtAuthIntUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNHTTPHdrSessionUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNSessionIDCredAttrUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNManagedCookieUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNWebLogUserUpgradeHandler);
// Authentication mechanisms and sign-on settings.
ZKN_UPGRADE_HANDLER(ZKNeCSSOUnauthDataUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNLateLockoutNotificationUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNIPV6UpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNUTF8UpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNFailoverCookieConfigUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNHTTPRequestCDASUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNCertSSLCDASUpgradeHandler);
// Error pages by status code.
ZKN_UPGRADE_HANDLER(ZKNErrorPageMapUpgradeHandler);
// Other files.
ZKN_UPGRADE_HANDLER(ZKNTagValueUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNPostURIUpgradeHandler);
// Sign-on mechanisms and module settings.
ZKN_UPGRADE_HANDLER(ZKNTokenCDASUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNBodyCachingUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNCDSSOCDASReplacementUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNVerifyStepUpUserUpgradeHandler);
ZKN_UPGRADE_HANDLER(ZKNCDSSOTokenUpgradeHandler);

#endif
