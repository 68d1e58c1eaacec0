// One instance of every handler, defined here in one unit so that their
// construction (and so their registration) follows the run order.
#include "zkn_upgrade_handlers.h"

namespace {
// Objects at namespace scope in one translation unit are constructed in the order they are
// defined, and each constructor appends its object to the manager's list. The manager later walks
// that list from front to back, so moving a line here changes the order of the upgrade steps. A
// handler defined in another unit would have no fixed place among these.
ZKNWebRTEFilesUpgradeHandler g_webRTEFiles;                  // 1
ZKNDSessClusterUpgradeHandler g_dsessCluster;                // 2
ZKNExtAuthIntUpgradeHandler g_extAuthInt;                    // 3
ZKNeCSSOUnauthDataUpgradeHandler g_ecssoUnauthData;          // 4
ZKNHTMLFilesUpgradeHandler g_htmlFiles;                      // 5
ZKNHTTPHdrSessionUpgradeHandler g_httpHdrSession;            // 6
ZKNSessionIDCredAttrUpgradeHandler g_sessionIdCredAttr;      // 7
ZKNLateLockoutNotificationUpgradeHandler g_lateLockout;      // 8
ZKNManagedCookieUpgradeHandler g_managedCookie;              // 9
ZKNIPV6UpgradeHandler g_ipv6;                                // 10
ZKNErrorPageMapUpgradeHandler g_errorPageMap;                // 11
ZKNWebLogUserUpgradeHandler g_webLogUser;                    // 12
ZKNStartupUpgradeHandler g_startup;                          // 13
ZKNUTF8UpgradeHandler g_utf8;                                // 14
ZKNFailoverCookieConfigUpgradeHandler g_failoverCookie;      // 15
ZKNHTTPRequestCDASUpgradeHandler g_httpRequestCdas;          // 16
ZKNCertSSLCDASUpgradeHandler g_certSslCdas;                  // 17
ZKNTagValueUpgradeHandler g_tagValue;                        // 18
ZKNTokenCDASUpgradeHandler g_tokenCdas;                      // 19
ZKNBodyCachingUpgradeHandler g_bodyCaching;                  // 20
ZKNCDSSOCDASReplacementUpgradeHandler g_cdssoReplacement;    // 21
ZKNVerifyStepUpUserUpgradeHandler g_verifyStepUpUser;        // 22
ZKNCDSSOTokenUpgradeHandler g_cdssoToken;                    // 23
// The trailing numbers only label positions and no code reads them. A handler added after this one
// runs last, on a working copy that already holds the edits of those above.
ZKNPostURIUpgradeHandler g_postUri;                          // 24
}  // namespace
