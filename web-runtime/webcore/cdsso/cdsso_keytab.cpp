// The key table's function interface and the loading of a key stanza.
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/cdsso/CDSSOHasher.h"
#include "webcore/cdsso/CDSSOKeyTable.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

std::string key_stanza(const char* group, int community) {
    if (group != nullptr) return std::string(group) + "-domain-keys";
    return community ? "e-community-domain-keys" : "cdsso-peers";
}

void report_no_keys(const std::string& stanza, int community) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, community ? QNFWA2073E : QNFWA2072E,
               stanza.c_str());
}

bool usable(const kvw_stanza_pair_t* pair) {
    return pair != nullptr && pair->name != nullptr && pair->value != nullptr;
}

}  // namespace

extern "C" {

int cdsso_keytab_add_file(const char* name, const char* path) {
    auto* key = new CDSSODesKey(CDSSOHasher::getInstance());
    if (key->readFromFile(path) != 0) {
        delete key;
        return CDSSO_KEYFILE_FAILED;
    }
    CDSSOKeyTable::getInstance()->addEntry(name, key);
    return CDSSO_OK;
}

int cdsso_keytab_add_buffer(const char* name, unsigned char* buffer, size_t length) {
    auto* key = new CDSSODesKey(static_cast<uint32_t>(length), buffer, CDSSOHasher::getInstance());
    CDSSOKeyTable::getInstance()->addEntry(name, key);
    return CDSSO_OK;
}

int cdsso_keytab_search(const char* name) {
    return CDSSOKeyTable::getInstance()->getEntry(name) != nullptr ? 0 : 1;
}

int cdsso_keytab_remove(const char* name) {
    CDSSOKeyTable::getInstance()->removeEntry(name);
    return 0;
}

int cdsso_keytab_remove_all(void) {
    CDSSOKeyTable::getInstance()->removeAll();
    return 0;
}

int cdsso_keytab_configure(const kvw_config_interface_s* cfg, const char* handle, const char* group,
                           const char* qualifier, const char* prefix, int community) {
    const std::string stanza = key_stanza(group, community);
    kvw_stanza_pair_t* pairs = nullptr;
    if (cfg == nullptr || cfg->load_stanza == nullptr ||
        !cfg->load_stanza(handle, stanza.c_str(), qualifier, &pairs) || !usable(pairs)) {
        if (pairs != nullptr && cfg->release_stanza_data != nullptr) cfg->release_stanza_data(pairs);
        report_no_keys(stanza, community);
        return CDSSO_BAD_ARGUMENT;
    }
    int result = CDSSO_OK;
    int added = 0;
    for (const kvw_stanza_pair_t* p = pairs; usable(p); ++p) {
        const std::string name = prefix != nullptr ? std::string(prefix) + ":" + p->name : p->name;
        // A stanza loaded before (by another module of the process) is not
        // loaded again.
        if (p == pairs && cdsso_keytab_search(name.c_str()) == 0) {
            if (cfg->release_stanza_data != nullptr) cfg->release_stanza_data(pairs);
            return CDSSO_OK;
        }
        result = cdsso_keytab_add_file(name.c_str(), p->value);
        if (result == CDSSO_OK) {
            ++added;
        } else {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1986W, p->value);
        }
    }
    if (cfg->release_stanza_data != nullptr) cfg->release_stanza_data(pairs);
    if (added == 0) {
        report_no_keys(stanza, community);
        return CDSSO_BAD_ARGUMENT;
    }
    return result;
}

}  // extern "C"
