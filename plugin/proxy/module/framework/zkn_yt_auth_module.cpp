// The base of the kinds that authenticate through the authentication
// framework under a mechanism name.
#include "zkn/module/zkn_yt_auth_module.h"

#include <string.h>
#include <strings.h>

#include "kv/kv_pam.h"
#include "kv/ytauthn.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"

ZKNYTAuthModule::ZKNYTAuthModule(const char* mechanism, bool audit)
    : m_mechanism(mechanism),
      m_unauthenticated(mechanism != nullptr && strcmp(mechanism, "unauthenticated") == 0),
      m_audit(audit) {}

ZKNYTAuthModule::~ZKNYTAuthModule() = default;

uint32_t ZKNYTAuthModule::finalize() {
    const ZKNVirtualHostConfig* config = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    uint32_t status = m_statusMap.initialize(config != nullptr && config->passThruAuthnError());
    if (status != 0) return status;
    if (m_mechanism == nullptr || m_unauthenticated) return 0;
    ytpam_mech_t* handle = nullptr;
    unsigned long st = 0;
    ytpam_mech_select(m_mechanism, &handle, &st);
    // The framework carries "password" and "kerberosv5" itself: they need
    // no entry in the mechanism table, so selecting them there is not
    // required to succeed.
    if (st != 0 && (strcasecmp(m_mechanism, "password") == 0 || strcasecmp(m_mechanism, "kerberosv5") == 0))
        return 0;
    return m_statusMap.mapStatus(st, st);
}
