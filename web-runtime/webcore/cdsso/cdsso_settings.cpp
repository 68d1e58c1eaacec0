// Process-wide single sign-on settings: plain variables, set during
// configuration before any token is coded and read without locks.
#include <cstdlib>
#include <cstring>

#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"

namespace {

struct Settings {
    char* ecommunityName = nullptr;
    char* networkInterfaces = nullptr;
    int authtokenLifetime = 0;
    char* cdssoArgument = nullptr;
    char* vfArgument = nullptr;
    int vfTokenLifetime = 0;
    int vfTokenPrivacy = 0;
    int vfTokenIntegrity = 0;
    char* ecCookieDomain = nullptr;
    int cdssoDefaultTokensUseArgument = 0;
    int ecssoDefaultTokensUseArgument = 0;
};

Settings g_settings;

void replace(char*& slot, const char* value) {
    std::free(slot);
    slot = value != nullptr ? strdup(value) : nullptr;
}

}  // namespace

extern "C" {

void cdsso_set_ecommunity_name(const char* name) { replace(g_settings.ecommunityName, name); }
const char* cdsso_get_ecommunity_name(void) { return g_settings.ecommunityName; }

void cdsso_set_network_interfaces(const char* host) { replace(g_settings.networkInterfaces, host); }
const char* cdsso_get_network_interfaces(void) { return g_settings.networkInterfaces; }

void cdsso_set_authtoken_lifetime(int seconds) { g_settings.authtokenLifetime = seconds; }
int cdsso_get_authtoken_lifetime(void) { return g_settings.authtokenLifetime; }

void cdsso_set_cdsso_argument(const char* name) { replace(g_settings.cdssoArgument, name); }
const char* cdsso_get_cdsso_argument(void) { return g_settings.cdssoArgument; }

void cdsso_set_vf_argument(const char* name) { replace(g_settings.vfArgument, name); }
const char* cdsso_get_vf_argument(void) { return g_settings.vfArgument; }

void cdsso_set_vf_token_lifetime(int seconds) { g_settings.vfTokenLifetime = seconds; }
int cdsso_get_vf_token_lifetime(void) { return g_settings.vfTokenLifetime; }

void cdsso_set_vf_token_privacy(int on) { g_settings.vfTokenPrivacy = on; }
int cdsso_get_vf_token_privacy(void) { return g_settings.vfTokenPrivacy; }

void cdsso_set_vf_token_integrity(int on) { g_settings.vfTokenIntegrity = on; }
int cdsso_get_vf_token_integrity(void) { return g_settings.vfTokenIntegrity; }

void cdsso_set_ec_cookie_domain(const char* domain) { replace(g_settings.ecCookieDomain, domain); }
const char* cdsso_get_ec_cookie_domain(void) { return g_settings.ecCookieDomain; }

void cdsso_set_cdsso_default_tokens_use_argument(int on) { g_settings.cdssoDefaultTokensUseArgument = on; }
int cdsso_get_cdsso_default_tokens_use_argument(void) { return g_settings.cdssoDefaultTokensUseArgument; }

void cdsso_set_ecsso_default_tokens_use_argument(int on) { g_settings.ecssoDefaultTokensUseArgument = on; }
int cdsso_get_ecsso_default_tokens_use_argument(void) { return g_settings.ecssoDefaultTokensUseArgument; }

void cdsso_set_use_pre510_tokens(int on) { CDSSODesKey::setUsePre510Tokens(on); }
int cdsso_get_use_pre510_tokens(void) { return CDSSODesKey::getUsePre510Tokens(); }

void cdsso_set_use_ecbdes(int on) { CDSSODesKey::setUseCBC(!on); }
int cdsso_get_use_ecbdes(void) { return !CDSSODesKey::getUseCBC(); }

}  // extern "C"
