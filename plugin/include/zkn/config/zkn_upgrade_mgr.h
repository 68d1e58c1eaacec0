// The configuration upgrade of kvsarnik.conf: a file recorded at an older
// release is brought to this one by the template merge and every
// registered handler, and then records the current version.
#ifndef ZKN_CONFIG_ZKN_UPGRADE_MGR_H
#define ZKN_CONFIG_ZKN_UPGRADE_MGR_H

#include <stdint.h>

#include <string>
#include <vector>

class ZKNUpgradeHandler;

#define ZKN_UPGRADE_CURRENT_VERSION "7.0.0.26"
#define ZKN_UPGRADE_DEFAULT_VERSION "3.9.0.0"

class ZKNUpgradeMgr {
public:
    static uint32_t registerUpgradeHandler(ZKNUpgradeHandler* handler);
    // The handlers in their run order.
    static const std::vector<ZKNUpgradeHandler*>& handlers();

    // Upgrades the file at configPath, working on a copy beside it that is
    // switched in (with the file's owner and mode, the old file kept as
    // configPath + ".bck") only when every step succeeded: a failure leaves
    // the file as it was and names the failing step.
    uint32_t performUpgrade(const std::string& configPath);
    uint32_t loadVersion(const std::string& configPath, std::string& version);
    uint32_t saveVersion(const std::string& configPath, const std::string& version);
    uint32_t removePolicyDatabase();

private:
    static std::vector<ZKNUpgradeHandler*>* m_registeredUpgradeHandlers;
    static uint64_t m_initialized;
};

// Dotted versions compared part by part as numbers ("10.0.0.0" is newer
// than "7.0.0.26"); a missing part counts as 0. <0, 0 or >0.
int zkn_upgrade_version_compare(const std::string& a, const std::string& b);

#endif
