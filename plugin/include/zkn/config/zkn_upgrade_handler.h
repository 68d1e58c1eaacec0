// The base of the configuration upgrade handlers: each one change between
// releases, one static instance each, registered with the upgrade manager
// when the library is loaded; and the editing operations they share.
#ifndef ZKN_CONFIG_ZKN_UPGRADE_HANDLER_H
#define ZKN_CONFIG_ZKN_UPGRADE_HANDLER_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "zkn/zkn_stanza_file.h"

class ZKNUpgradeHandler {
public:
    explicit ZKNUpgradeHandler(const char* name);
    const char* name() const { return m_name; }

    virtual uint32_t performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                    const std::string& templatePath) = 0;

    // True when oldVersion is below threshold ("5.1"): its release (the
    // first two dotted parts) compared as numbers.
    static bool below(const std::string& oldVersion, const char* threshold);
    static bool sameRelease(const std::string& oldVersion, const char* release);

    static uint32_t listVirtualHosts(zknStanzaFile* file, bool includeUnprotected, std::vector<std::string>& hosts);
    static uint32_t updateStanza(zknStanzaFile* file, const std::string& stanza, const std::string& key,
                                 const std::string& value);
    static uint32_t updateStanza(const std::string& configPath, const std::string& stanza, const std::string& key,
                                 const std::string& value);
    static uint32_t deleteConfigEntry(const std::string& configPath, const std::string& stanza,
                                      const std::string& key);
    static uint32_t getConfigMultiValues(const std::string& configPath, const std::string& stanza,
                                         const std::string& key, std::vector<std::string>* values,
                                         std::vector<std::pair<std::string, std::vector<std::string>>>& hostValues);
    static uint32_t getConfigValues(const std::string& configPath, const std::string& stanza, const std::string& key,
                                    std::string* value, std::vector<std::pair<std::string, std::string>>& hostValues);
    static uint32_t convertModuleType(const std::string& configPath, const std::string& module, const char* fromType,
                                      const char* toType, bool move);
    static uint32_t updateModule(const std::string& configPath, const std::string& module, const std::string& key,
                                 const std::string& value);

    // Shared steps: open with DVZCO0233E on failure; the stanza of a host.
    static zknStanzaFile* open(const std::string& configPath, uint32_t flags, uint32_t& status);
    static std::string hostStanza(const std::string& stanza, const std::string& host);
    // Changes the entry's value, or adds the entry, in the current stanza.
    static void changeOrAdd(zknStanzaFile* file, const char* key, const char* value);

protected:
    ~ZKNUpgradeHandler() = default;

private:
    const char* m_name;
};

// The merge of the shipped template into the configuration file.
class ZKNConfigFileUpgradeHandler {
public:
    uint32_t performUpgrade(const std::string& configPath, const std::string& templatePath);
};

// Status codes and sub-components the upgrade uses.
namespace zkn_upgrade {
constexpr uint32_t kOptionsMissing = 0x35e1e0ec;  // DVZCO0236E
constexpr uint32_t kNoMemory = 0x35f0200c;
constexpr uint32_t kNoData = 0x35f02002;
constexpr uint32_t kCannotOpen = 0x35f02004;
constexpr uint32_t kSystemRoutineFailed = 0x35f02036;
constexpr int kConfigError = 3;       // "Config Error" of the configuration messages
constexpr int kCommon = 0;            // "Common"
constexpr int kAuthorizationServer = 4;
// The file's own error status, or DVZCO0236E when it has none.
inline uint32_t fileStatus(const zknStanzaFile* f) { return f != nullptr && f->status != 0 ? f->status : kOptionsMissing; }
}  // namespace zkn_upgrade

#endif
