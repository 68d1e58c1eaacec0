// The editing operations the upgrade handlers share, over the stanza-file
// functions: every change is written into the (working copy of the) file
// at once.
#include "zkn/config/zkn_upgrade_handler.h"

#include <string.h>
#include <strings.h>

#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "zkn/config/zkn_upgrade_mgr.h"

using namespace zkn_upgrade;

// The registry keeps the bare pointer and uses it long after construction, so a handler has to
// live until the upgrade run is over; static storage gives that.
ZKNUpgradeHandler::ZKNUpgradeHandler(const char* name) : m_name(name) { ZKNUpgradeMgr::registerUpgradeHandler(this); }

// True when the old release comes before threshold. Only the first two parts of the old version
// count: "6.0.12" is cut to "6.0" and is below "6.1", while "6.1.3" is cut to "6.1" and is not.
bool ZKNUpgradeHandler::below(const std::string& oldVersion, const char* threshold) {
    // The release of the old version: its first two parts.
    const size_t first = oldVersion.find('.');
    // Without a dot, first is npos and first + 1 would wrap to 0, so the second search is skipped.
    // The npos then makes substr take the whole string.
    const size_t second = first == std::string::npos ? first : oldVersion.find('.', first + 1);
    return zkn_upgrade_version_compare(oldVersion.substr(0, second), threshold) < 0;
}

// Later parts of the old version are dropped before comparing, so "6.1.3" is the same release as
// "6.1". Missing parts count as zero, so "6" matches "6.0".
bool ZKNUpgradeHandler::sameRelease(const std::string& oldVersion, const char* release) {
    const size_t first = oldVersion.find('.');
    const size_t second = first == std::string::npos ? first : oldVersion.find('.', first + 1);
    return zkn_upgrade_version_compare(oldVersion.substr(0, second), release) == 0;
}

// On null the error is already reported and status is never 0, so callers can return it as it
// stands. Otherwise the caller owns the file and has to close it on every path.
zknStanzaFile* ZKNUpgradeHandler::open(const std::string& configPath, uint32_t flags, uint32_t& status) {
    status = 0;
    zknStanzaFile* f = zknStzFileOpen(configPath.c_str(), flags, &status);
    if (f == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
        // An open that fails without giving a reason still has to look like a failure to callers
        // that pass status on.
        if (status == 0) status = kCannotOpen;
    }
    return f;
}

// The settings of [kvweb-plugins] are overridden in a stanza named after the host alone; other
// stanzas use a joined name. For host "web1", "kvweb-plugins" gives "web1" and "sessions" gives
// "sessions:web1".
std::string ZKNUpgradeHandler::hostStanza(const std::string& stanza, const std::string& host) {
    return stanza == "kvweb-plugins" ? host : stanza + ":" + host;
}

// Works on the stanza the cursor is in, so the caller moves there first. The add needs a zero file
// status: a lookup that failed is not the same as a missing key, and must not lead to an entry
// being written.
void ZKNUpgradeHandler::changeOrAdd(zknStanzaFile* file, const char* key, const char* value) {
    if (zknStzMoveEntryInStanza(file, key) == 1)
        zknStzChangeValue(file, value);
    else if (file->status == 0)
        zknStzAddEntry(file, key, value);
}

// Appends the host names in file order without clearing the vector. A missing or empty
// [kvweb-plugins] is reported as an error. The cursor is left in that stanza, so callers have to
// move again before they edit.
uint32_t ZKNUpgradeHandler::listVirtualHosts(zknStanzaFile* file, bool includeUnprotected,
                                             std::vector<std::string>& hosts) {
    if (zknStzMoveStanza(file, "kvweb-plugins") != 1 || zknStzMoveFirstEntry(file) != 1 || file->key == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, "kvweb-plugins",
                        file->path);
        return fileStatus(file);
    }
    // The cursor already stands on the first entry, so the body runs before the first move.
    do {
        const std::string key = file->key;
        if (key == "virtual-host" || (includeUnprotected && key == "unprotected-virtual-host"))
            hosts.push_back(file->value != nullptr ? file->value : "");
    } while (zknStzMoveNextEntry(file) == 1 && file->status == 0 && file->key != nullptr);
    return 0;
}

// Sets the key in the base stanza, adding it if needed, but in a host's stanza only changes an
// entry that is already there. A host without its own value thus gains no override. An absent base
// stanza is not created.
uint32_t ZKNUpgradeHandler::updateStanza(zknStanzaFile* file, const std::string& stanza, const std::string& key,
                                         const std::string& value) {
    std::vector<std::string> hosts;
    // The names are copied out first, because the edits below move the cursor that the listing
    // depends on.
    if (const uint32_t status = listVirtualHosts(file, true, hosts)) return status;
    if (zknStzMoveStanza(file, stanza.c_str()) == 1) changeOrAdd(file, key.c_str(), value.c_str());
    for (const std::string& host : hosts) {
        const std::string perHost = stanza + ":" + host;
        if (zknStzMoveEntry(file, perHost.c_str(), key.c_str()) == 1) zknStzChangeValue(file, value.c_str());
    }
    return 0;
}

uint32_t ZKNUpgradeHandler::updateStanza(const std::string& configPath, const std::string& stanza,
                                         const std::string& key, const std::string& value) {
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    status = updateStanza(f, stanza, key, value);
    zknStzFileClose(f);
    return status;
}

// Removes the key from the base stanza and from each host's own stanza. The hosts are listed
// before the first deletion, so a failed listing leaves the file unchanged.
uint32_t ZKNUpgradeHandler::deleteConfigEntry(const std::string& configPath, const std::string& stanza,
                                              const std::string& key) {
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    std::vector<std::string> hosts;
    status = listVirtualHosts(f, true, hosts);
    if (status == 0) {
        // One call removes one entry; repeating it until nothing is found also clears a key that
        // occurs several times.
        while (zknStzDeleteEntry(f, stanza.c_str(), key.c_str()) == 1) {
        }
        for (const std::string& host : hosts) {
            const std::string perHost = hostStanza(stanza, host);
            while (zknStzDeleteEntry(f, perHost.c_str(), key.c_str()) == 1) {
            }
        }
    }
    zknStzFileClose(f);
    return status;
}

namespace {

// An empty result means that the key is absent. An entry without a value yields one empty string,
// so the two cases stay distinct for the caller.
std::vector<std::string> valuesOf(zknStanzaFile* f, const std::string& stanza, const std::string& key) {
    std::vector<std::string> values;
    if (zknStzMoveEntry(f, stanza.c_str(), key.c_str()) != 1) return values;
    do values.push_back(f->value != nullptr ? f->value : "");
    while (zknStzIterateEntryInStanza(f, key.c_str()) == 1 && f->key != nullptr);
    return values;
}

}  // namespace

// A null values pointer skips the base stanza. Only hosts with at least one entry of their own are
// added to hostValues, so every vector added here has a first element.
uint32_t ZKNUpgradeHandler::getConfigMultiValues(
    const std::string& configPath, const std::string& stanza, const std::string& key, std::vector<std::string>* values,
    std::vector<std::pair<std::string, std::vector<std::string>>>& hostValues) {
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_ONLY, status);
    if (f == nullptr) return status;
    if (values != nullptr) *values = valuesOf(f, stanza, key);
    std::vector<std::string> hosts;
    status = listVirtualHosts(f, true, hosts);
    for (size_t i = 0; status == 0 && i < hosts.size(); ++i) {
        std::vector<std::string> own = valuesOf(f, hostStanza(stanza, hosts[i]), key);
        if (!own.empty()) hostValues.emplace_back(hosts[i], std::move(own));
    }
    zknStzFileClose(f);
    return status;
}

// Keeps the first value where a key is repeated: entries "a" and "b" give "a". An absent base key
// gives an empty string.
uint32_t ZKNUpgradeHandler::getConfigValues(const std::string& configPath, const std::string& stanza,
                                            const std::string& key, std::string* value,
                                            std::vector<std::pair<std::string, std::string>>& hostValues) {
    std::vector<std::string> all;
    std::vector<std::pair<std::string, std::vector<std::string>>> perHost;
    const uint32_t status = getConfigMultiValues(configPath, stanza, key, value != nullptr ? &all : nullptr, perHost);
    if (status != 0) return status;
    if (value != nullptr) *value = all.empty() ? std::string() : all.front();
    // front() has an element here because hosts without values were left out by
    // getConfigMultiValues.
    for (auto& [host, values] : perHost) hostValues.emplace_back(host, values.front());
    return 0;
}

// Finds the instance name that [modules] gives to the module, then looks in [common-modules] and
// the protected hosts' stanzas for fromType entries holding that name. Each such list gets a
// toType entry; with move set the fromType entries go, otherwise they stay. For "m1 = libx" in
// [modules], "fromType = m1" becomes "toType = m1".
uint32_t ZKNUpgradeHandler::convertModuleType(const std::string& configPath, const std::string& module,
                                              const char* fromType, const char* toType, bool move) {
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    // Reads the status before closing the file, since the file object holds it. It also does the
    // closing, so its callers must return at once.
    const auto fail = [&](const std::string& stanza) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, stanza.c_str(),
                        configPath.c_str());
        const uint32_t st = fileStatus(f);
        zknStzFileClose(f);
        return st;
    };
    if (zknStzMoveStanza(f, "modules") != 1 || zknStzMoveFirstEntry(f) != 1 || f->key == nullptr)
        return fail("modules");
    std::string instance;
    for (int more = 1; more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f)) {
        if (f->value != nullptr && module == f->value) {
            instance = f->key;
            break;
        }
    }
    // A module that is not configured needs no conversion, which counts as success.
    if (instance.empty()) {
        zknStzFileClose(f);
        return 0;
    }
    std::vector<std::string> lists = {"common-modules"};
    std::vector<std::string> hosts;
    if ((status = listVirtualHosts(f, false, hosts)) != 0) {
        zknStzFileClose(f);
        return status;
    }
    lists.insert(lists.end(), hosts.begin(), hosts.end());
    // The entry of type with the instance as value, from the stanza's
    // first entry; the cursor stays where the scan ended.
    const auto findTyped = [&](const char* type) {
        for (int more = zknStzMoveFirstEntry(f); more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f))
            if (strcmp(f->key, type) == 0 && f->value != nullptr && instance == f->value) return true;
        return false;
    };
    for (const std::string& list : lists) {
        // A host need not have a stanza of its own. Only a non-zero file status tells a real error
        // from an absent stanza.
        if (zknStzMoveStanza(f, list.c_str()) != 1) {
            if (f->status != 0) return fail(list);
            continue;
        }
        for (;;) {
            if (!findTyped(fromType)) {
                if (f->status != 0) return fail(list);
                break;
            }
            if (move) zknStzDeleteCurrentEntry(f);
            // The search for fromType stopped partway through the stanza, so the cursor goes back
            // to its start before toType is looked for.
            if (zknStzMoveStanza(f, list.c_str()) != 1) return fail(list);
            // An existing toType entry for this instance is kept and no second one is written.
            // With move set, two equal fromType entries are therefore both deleted but leave a
            // single toType entry.
            if (!findTyped(toType)) {
                if (f->status != 0) return fail(list);
                zknStzInsertEntry(f, toType, instance.c_str());
            }
            // When copying, the fromType entry remains and would be found again on each pass, so
            // one pass has to be enough.
            if (!move) break;
            if (zknStzMoveStanza(f, list.c_str()) != 1) return fail(list);
        }
    }
    zknStzFileClose(f);
    return 0;
}

// Applies the setting to every instance of the module, through updateStanza, so host overrides
// follow too. Names are compared without regard to case here, unlike in convertModuleType.
uint32_t ZKNUpgradeHandler::updateModule(const std::string& configPath, const std::string& module,
                                         const std::string& key, const std::string& value) {
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    if (zknStzMoveStanza(f, "modules") != 1 || zknStzMoveFirstEntry(f) != 1 || f->key == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, "modules",
                        configPath.c_str());
        status = fileStatus(f);
        zknStzFileClose(f);
        return status;
    }
    // updateStanza moves the cursor away from [modules], so all instance names are gathered before
    // the first edit.
    std::vector<std::string> instances;
    for (int more = 1; more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f))
        if (f->value != nullptr && strcasecmp(f->value, module.c_str()) == 0) instances.push_back(f->key);
    for (const std::string& instance : instances) {
        status = updateStanza(f, instance, key, value);
        if (status != 0) break;
    }
    zknStzFileClose(f);
    return status;
}
