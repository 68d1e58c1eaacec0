// The server manager's start-up steps for authentication: the user
// registry's adapter, the authentication framework and the registry handle.
#include <strings.h>

#include <string>
#include <vector>

#include "azn.h"
#include "../../junctions/sso/vyndb/KVWLDAPClient.h"
#include "kv/bexa_rescreds.h"
#include "kv/kv_svc.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

int BEXA_configured = 0;

namespace {

constexpr unsigned long kNoRegistryHandle = 0x14c01420;

// The policy store of [aznapi-configuration] db-file, relative to the
// configuration file's directory; empty when none is named.
std::string policyStore(const std::string& configurationFile) {
    char* dir = nullptr;
    config_item_t row = {CONFIG_TYPE_STRING, "aznapi-configuration", "db-file", &dir, 1, 1};
    std::string store;
    if (config_item_load(configurationFile.c_str(), &row, 1) && dir != nullptr) store = dir;
    free(dir);
    if (store.empty() || store.front() == '/') return store;
    const size_t slash = configurationFile.rfind('/');
    return (slash == std::string::npos ? std::string(".") : configurationFile.substr(0, slash == 0 ? 1 : slash)) +
           "/" + store;
}

ytauthn_stanza_t stanzaOf(const kvlist_s_t& list, std::vector<ytauthn_entry_t>& entries) {
    entries.clear();
    for (uint32_t i = 0; i < list.count; ++i) entries.push_back({list.entries[i].name, list.entries[i].value});
    return ytauthn_stanza_t{static_cast<uint32_t>(entries.size()), entries.data()};
}

}  // namespace

void VortaneMgr::registry_setup(unsigned long& status) {
    status = 0;
    const std::string store = policyStore(configurationFile_);
    // A store that cannot be read leaves the adapter without a type; the
    // authorization runtime reports the store when it starts.
    if (!store.empty() && kvreg_adapter_open(store.c_str(), nullptr) == OLQ_S_OK) registryOpened_ = true;
    const char* type = bexa_registry_type(nullptr);
    if (type != nullptr && strcasecmp(type, "Stub") == 0) {
        if (BEXA_configured == 0) KVWLDAPClient::init(configurationFile_.c_str(), &status);
    } else {
        BEXA_configured = 1;
    }
}

void VortaneMgr::authn_setup(unsigned long& status) {
    status = 0;
    std::vector<ytauthn_entry_t> mechanismEntries, levelEntries;
    const ytauthn_stanza_t mechanisms = stanzaOf(kxcfg.authentication_mechanisms_stanza, mechanismEntries);
    const ytauthn_stanza_t levels = stanzaOf(kxcfg.authentication_levels_stanza, levelEntries);
    ytauthn_init(&mechanisms, &levels, &status);
    if (status != 0)
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal, QNFWA0315E, kvw_i18n_msg(status));
}

void VortaneMgr::registry_handle_setup(unsigned long& status) {
    status = 0;
    if (BEXA_configured == 0) return;
    const azn_status_t rc = azn_get_bexa_handle(&bexa_registry_handle);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_get_bexa_handle", rc);
        status = kNoRegistryHandle;
    }
}
