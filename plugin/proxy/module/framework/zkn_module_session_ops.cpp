// What the module bases do with sessions: not built yet, until the session
// classes are in this library.
#include "pic_msgs.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_yt_auth_module.h"

uint32_t ZKNModule::createSessionData(const ZKNStringRef&, const ZKNStringRef&, ZKNSessionData**, int*) const {
    return DVZIC0001E;
}
uint32_t ZKNModule::createSessionDataKey(const ZKNStringRef&, const ZKNStringRef&, int*,
                                         const ZKNSessionDataCreator*) {
    return DVZIC0001E;
}
ZKNSession* ZKNModuleIF::createSession() { return nullptr; }
uint32_t ZKNModuleIF::buildCredential(ZKNProxyTransaction*, ZKNStringRef*, ZKNSessionRef*, ZKNAuthnType, bool, bool,
                                      long*, unsigned long*) {
    return DVZIC0001E;
}
void ZKNAuthModule::audit(ZKNAuthnType, uint32_t, ZKNSession*, const char*, long, const ZKNStringRef&) {}
uint32_t ZKNYTAuthModule::doAuthenticate(ZKNProxyTransaction*, ZKNSessionRef*, ZKNAuthnType, const char*, void*,
                                         ytauthn_authn_info*, unsigned long*, unsigned long*, bool) {
    return DVZIC0001E;
}
ZKNSessionModule::ZKNSessionModule() : m_cache(nullptr) {}
ZKNSessionModule::~ZKNSessionModule() = default;
uint32_t ZKNSessionModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}
uint32_t ZKNSessionModule::initializeCache(int, int) { return DVZIC0001E; }
void ZKNSessionModule::checkSessionTimeouts(long) {}
uint32_t ZKNSessionModule::shutdownBase() { return ZKNModuleIF::shutdownBase(); }
