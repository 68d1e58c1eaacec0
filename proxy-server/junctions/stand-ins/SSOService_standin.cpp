// Single sign-on service until the credential vault is built: "supply" is
// complete (it needs no vault), while the vault service is reported as not
// supported, so that a junction asking for it is refused when it is built
// instead of failing on every request.
#include <cstring>

#include "junctions/SSOService.h"
#include "junctions/jct_status.h"
#include "server/config/kx_config.h"

bool SSOService::isServiceSupported(int service) {
    return service == YT_SSO_SERVICE_NONE || service == YT_SSO_SERVICE_SUPPLY;
}

unsigned long SSOService::mapPrincipal(const char* user, const char*, int service,
                                       char** backendUser, char** password) {
    *backendUser = nullptr;
    *password = nullptr;
    if (service != YT_SSO_SERVICE_SUPPLY || user == nullptr) return QNFWA0600E;
    const char* fixed = kxcfg.junction_basicauth_dummy_passwd;
    *backendUser = strdup(user);
    *password = strdup(fixed != nullptr ? fixed : "");
    return 0;
}
