// The credential refresh rules and the refresh of one session.
#include "zkn_cred_refresh.h"

#include <new>

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_stanza_file.h"

namespace {

enum { kSvcModule = 6 };
using Schema = ZKNConfigStanzaSchemaT<ZKNString>;
// kvwcr's dispositions.
constexpr int kRefresh = 1;

}  // namespace

ZKNCredRefresh::~ZKNCredRefresh() {
    if (m_rules != nullptr) kvwcr_config_delete(&m_rules);
    if (m_engine != nullptr) kvwcr_engine_delete(&m_engine);
}

uint32_t ZKNCredRefresh::initialize(ZKNConfigMgr* mgr, const std::string& stanza, const std::string& vhostName,
                                    int vhostIndex) {
    m_vhostIndex = vhostIndex;
    m_vhostName = vhostName;
    m_configFile = mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
    m_rules = kvwcr_config_new(kRefresh);
    if (m_rules == nullptr) return DVZIC0012E;
    m_engine = kvwcr_engine_new();
    if (m_engine == nullptr) {
        kvwcr_config_delete(&m_rules);
        return DVZIC0012E;
    }
    auto* schema = new (std::nothrow) Schema("ZKNCredRefresh");
    if (schema == nullptr) return DVZIC0012E;
    schema->stanzaName.set(stanza.data(), static_cast<int>(stanza.size()));
    schema->setQualifier(vhostName.c_str());
    schema->merge = false;
    int index = -1;
    uint32_t status = mgr->registerSchema(schema, &index, false);
    if (status != 0) return status;
    Schema::RuleList pairs(nullptr, true);
    status = schema->loadData(pairs);
    if (status != 0) return status;
    bool failed = false;
    for (auto it = pairs.begin(); it.valid(); it.next()) {
        const Schema::zkn_string_rule_pair* pair = it.element();
        unsigned long added = 0;
        kvwcr_config_add_rule_string(m_rules, pair->key.getData(), pair->value.getData(), &added);
        if (added != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, m_vhostName.c_str(),
                       stanza.c_str(), stanza.c_str(), m_configFile.c_str(), pair->key.getData());
            failed = true;
        }
    }
    if (failed) return DVZIC0220E;
    kvwcr_engine_init(m_engine, m_rules);
    m_initialized = true;
    return 0;
}

uint32_t ZKNCredRefresh::refreshCredential(ZKNSession* session) {
    if (!m_initialized) return DVZIC0016E;
    if (session->vhostId() != m_vhostIndex) return DVZIC0053E;
    const long credential = session->getCredential();
    if (session->isUnauthCred() || credential == 0) return DVZIC0053E;
    azn_creds_h_t fresh = 0;
    unsigned long status = 0;
    kvwcr_engine_refresh_cred(m_engine, static_cast<azn_creds_h_t>(credential), &fresh, &status);
    if (status != 0 || fresh == 0) {
        if (fresh != 0) azn_creds_delete(&fresh);
        return DVZIC0053E;
    }
    const uint32_t given = session->setCredential(static_cast<long>(fresh), false, false);
    if (given != 0) return given;
    session->requeryAuthnLevel(true);
    session->setHasUpdatedCredential();
    return 0;
}
