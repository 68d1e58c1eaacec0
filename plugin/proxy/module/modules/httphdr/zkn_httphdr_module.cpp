// The header module's object: its configuration and the value of a request.
#include "zkn_httphdr_module.h"

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_secret_fingerprint.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_schema.h"

// Finds the one request header or cookie that identifies a client and fetches its value for each
// request. initialize() turns the stanza into a source name and two flags, which
// retrieveAuthInfo() then reads, so a lookup depends on an earlier successful initialize(). A
// separate helper builds an audit name that carries a fingerprint in place of the value.
ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNHTTPHdrModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNHTTPHdrAuthModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNHTTPHdrSessionModule)

namespace {

enum { kSvcConfigMgr = 3 };
// Order matters: initialize() compares the chosen index with 1, which is "cookie". The null ends
// the list.
const char* kSourceWords[] = {"header", "cookie", nullptr};

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

}  // namespace

uint32_t ZKNHTTPHdrModule::initialize() {
    ZKNModuleConfig config(*this, ZKNModuleConfig::kStanzaMessages);
    const int source = config.add("auth-source", ZKNModuleConfig::kEnum, nullptr, false, false, kSourceWords);
    const int header = config.add("header", ZKNModuleConfig::kString, nullptr);
    const int mpa = config.add("mpa-sessions-only", ZKNModuleConfig::kBoolean, nullptr);
    uint32_t status = config.load(true);
    if (status != 0) return status;
    const char* name = config.string(header);
    if (name == nullptr || *name == '\0') {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, this->name().getData(),
                   configPath(configMgr()), "header");
        return DVZIC0214E;
    }
    if (!m_name.set(name, -1)) return DVZIC0012E;
    // An absent key counts as true, so serving ordinary clients has to be configured explicitly.
    m_mpaSessionsOnly = config.hasValue(mpa) ? config.boolean(mpa) : true;
    // Index 1 selects the cookie, and whatever else enumIndex() returns means the header.
    m_useHeader = config.enumIndex(source) != 1;
    return 0;
}

uint32_t ZKNHTTPHdrModule::retrieveAuthInfo(ZKNProxyRequest* request, ZKNStringRef* value) const {
    ZKNNCPStringRef found;
    const ZKNStringRef name(m_name.getData(), m_name.getLen());
    const unsigned long status =
        m_useHeader ? request->getNCPHeader(name, &found) : request->getCookie(name, &found, nullptr, nullptr, nullptr);
    // A failed lookup, a null value and an empty one share one status, so no caller goes on to key
    // a session on an empty string.
    if (status != 0 || found.getData() == nullptr || found.getLen() <= 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

std::string zkn_httphdr_audit_principal(const ZKNString& name, const ZKNStringRef& value) {
    std::string principal(name.getData() != nullptr ? name.getData() : "", static_cast<size_t>(name.getLen()));
    return principal + ":" + zkn_secret_fingerprint(value.getData(), static_cast<size_t>(value.getLen()));
}
