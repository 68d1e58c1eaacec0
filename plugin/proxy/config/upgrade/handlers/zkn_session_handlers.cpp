// Sessions, module lists and the session-server client: module types that
// moved, the session-id credential attribute, cookie keys renamed, and the
// distributed-session client's settings moved into cluster stanzas.
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

uint32_t ZKNWebLogUserUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                     const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    return convertModuleType(configPath, "kvzkn-web-log-module", "post-authzn", "transaction", true);
}

uint32_t ZKNExtAuthIntUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                     const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    return convertModuleType(configPath, "kvzkn-ext-auth-int-module", "pre-authzn", "post-authzn", false);
}

uint32_t ZKNHTTPHdrSessionUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                         const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    return updateModule(configPath, "kvzkn-httphdr-module", "mpa-sessions-only", "false");
}

uint32_t ZKNSessionIDCredAttrUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                            const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    std::string global;
    std::vector<std::pair<std::string, std::string>> perHost;
    uint32_t status = getConfigValues(configPath, "kvweb-plugins", "tag-value-prefix", &global, perHost);
    if (status != 0) return status;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    const auto finish = [&](uint32_t st) {
        zknStzFileClose(f);
        return st;
    };
    zknStzAddStanza(f, "sessions");
    if (f->status != 0) return finish(f->status);
    const std::string attribute = global + "user_session_id";
    changeOrAdd(f, "session-id-cred-attribute", attribute.c_str());
    for (const auto& [host, prefix] : perHost) {
        const std::string own = prefix + "user_session_id";
        if (own == attribute) continue;
        const std::string stanza = "sessions:" + host;
        zknStzAddStanza(f, stanza.c_str());
        if (f->status != 0) return finish(f->status);
        changeOrAdd(f, "session-id-cred-attribute", own.c_str());
        if (f->status != 0) return finish(f->status);
    }
    return finish(0);
}

uint32_t ZKNManagedCookieUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                        const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    std::string resend;
    if (zknStzMoveEntry(f, "sessions", "resend-kvsarnik-cookies") == 1 && f->value != nullptr) resend = f->value;
    if (!resend.empty() && zknStzMoveEntry(f, "kvweb-plugins", "resend-kvsarnik-cookies") == 1)
        zknStzChangeValue(f, resend.c_str());
    f->status = 0;
    std::vector<std::string> stanzas;
    for (int more = zknStzMoveFirstStanza(f); more == 1 && f->status == 0 && f->stanza != nullptr;
         more = zknStzMoveNextStanza(f))
        stanzas.push_back(f->stanza);
    for (const std::string& stanza : stanzas) {
        if (zknStzMoveEntry(f, stanza.c_str(), "use-same-session") != 1) continue;
        const std::string value = f->value != nullptr ? f->value : "";
        zknStzDeleteCurrentEntry(f);
        zknStzMoveStanza(f, stanza.c_str());
        changeOrAdd(f, "use-same-cookie", value.c_str());
    }
    zknStzFileClose(f);
    return 0;
}

namespace {

// Writes the values of one old key into the cluster stanza of the cluster.
uint32_t upgradeVUruzClusterEntry(const std::string& configPath, const char* oldKey, const char* newKey,
                                  bool global, bool onePerValue, const std::vector<std::string>& values,
                                  const std::string* host, const std::string& cluster) {
    uint32_t status = 0;
    zknStanzaFile* f = ZKNUpgradeHandler::open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    const std::string clusterStanza = "vuruz-cluster:" + cluster;
    const std::string sessionStanza = host != nullptr ? "vuruz:" + *host : std::string("vuruz");
    if (zknStzMoveStanza(f, clusterStanza.c_str()) != 1) {
        zknStzAddStanza(f, clusterStanza.c_str());
        if (zknStzMoveStanza(f, sessionStanza.c_str()) == 1) ZKNUpgradeHandler::changeOrAdd(f, "vuruz-cluster-name", cluster.c_str());
        zknStzMoveStanza(f, clusterStanza.c_str());
    }
    // The shared settings go to the cluster stanza every cluster falls
    // back to; it is made when the file has none.
    if (global) zknStzAddStanza(f, "vuruz-cluster");
    const char* key = newKey != nullptr ? newKey : oldKey;
    for (const std::string& value : values) {
        if (onePerValue) {
            zknStzMoveFirstEntry(f);
            zknStzInsertEntry(f, key, value.c_str());
        } else {
            ZKNUpgradeHandler::changeOrAdd(f, key, value.c_str());
        }
    }
    zknStzFileClose(f);
    return 0;
}

}  // namespace

uint32_t ZKNDSessClusterUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                       const std::string&) {
    if (!below(oldVersion, "6.1")) return 0;
    const struct {
        const char* oldKey;
        const char* newKey;
        bool global;
        bool onePerValue;
    } rows[] = {{"ssl-fips-enabled", nullptr, true, false},
                {"vuruz-qlv-ssl-valid-server-dn", "ssl-valid-server-dn", true, true},
                {"ssl-keyfile-label", nullptr, false, false},
                {"ssl-keyfile-stash", nullptr, false, false},
                {"ssl-keyfile", nullptr, false, false},
                {"vuruz-qlv-handle-pool-size", "handle-pool-size", true, false},
                {"vuruz-qlv-timeout", "timeout", true, false},
                {"vuruz-response-by", "response-by", true, false},
                {"vuruz-url", "server", true, true}};
    for (const auto& row : rows) {
        std::vector<std::string> values;
        std::vector<std::pair<std::string, std::vector<std::string>>> perHost;
        uint32_t status = getConfigMultiValues(configPath, "vuruz", row.oldKey, &values, perHost);
        // Written before the old key is deleted, so that a failure to write
        // never loses a setting.
        if (status == 0 && !values.empty())
            status = upgradeVUruzClusterEntry(configPath, row.oldKey, row.newKey, row.global, row.onePerValue, values,
                                              nullptr, "vuruz");
        for (size_t i = 0; status == 0 && i < perHost.size(); ++i)
            status = upgradeVUruzClusterEntry(configPath, row.oldKey, row.newKey, false, row.onePerValue,
                                              perHost[i].second, &perHost[i].first, perHost[i].first);
        if (status == 0) status = deleteConfigEntry(configPath, "vuruz", row.oldKey);
        if (status != 0) return status;
    }
    return 0;
}
