// The token library's module object and its factories.
#include "zkn_ruvo_module.h"

#include "pic_msgs.h"
#include "zkn_ruvo_version.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNRUVOCookieModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNRUVOCookieAuthModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNRUVOCookieSessionModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNRUVOCookiePostAuthznModule)

uint32_t ZKNRUVOCookieModule::initialize() {
    ZKNModuleConfig config(*this);
    const int name = config.add("ruvo-cookie-name", ZKNModuleConfig::kString, kZKNRuvoDefaultCookieName);
    if (name < 0) return DVZIC0012E;
    const uint32_t status = config.load();
    if (status != 0) return status;
    const char* value = config.string(name);
    m_cookieName.set(value != nullptr ? value : kZKNRuvoDefaultCookieName, -1);
    return 0;
}
