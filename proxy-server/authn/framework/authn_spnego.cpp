// SPNEGO logins: the server credentials of the configured service
// principals, made once at start-up, and the acceptance of a browser's
// Negotiate token per request. Tokens and credentials are never traced.
#include "authn/authn_spnego.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "authn/KXSpnegoConfig.h"
#include "authn/authn_creds.h"
#include "authn/authn_flow_trace.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "kv/bexa_registry.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "webcore/dvw_base64.h"
#include "webcore/envtools.h"
#include "webcore/kvw_net.h"
#include "webcore/spnego.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Written before the workers start, only read afterwards.
std::unordered_map<std::string, std::unique_ptr<KXSpnegoConfig>> gspnegoConfig;
const KXSpnegoConfig* gspnegoDefaultConfig = nullptr;
bool grequireDomain = false;

// The base64 text of an NTLM message ("NTLMSSP").
constexpr char kNtlmPrefix[] = "TlRMTVNT";

[[noreturn]] void configuration_error(const char* key, const char* value) {
    const std::string entry = std::string("[spnego] ") + key + " = " + value;
    kx_config_fatal(entry.c_str());
}

void warn_alternate_name(const std::string& host) {
    char* canonical = nullptr;
    sockaddr* address = nullptr;
    socklen_t length = 0;
    unsigned long status = 0;
    dvwinet_gethostbyname2(host.c_str(), &canonical, &address, &length, &status);
    if (status == 0 && canonical != nullptr && host != canonical) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_spnego, svc_c_sev_warning, QNFWA2409W, host.c_str(), canonical);
    }
    std::free(canonical);
    std::free(address);
}

// The framework's server credential of a principal; exits without one.
void add_principal(const char* principal) {
    const char* at = std::strchr(principal, '@');
    if (at == nullptr) configuration_error("spnego-krb-service-name", principal);
    const std::string host(at + 1);
    warn_alternate_name(host);

    ytauthn_kerberos_info_t record{};
    record.principal = principal;
    record.mode = YTAUTHN_KRB_SERVER_CRED;
    record.require_domain = grequireDomain ? 1 : 0;
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    azn_creds_h_t creds = 0;
    unsigned long status = 0;
    kvweb_authenticate("kerberosv5", &info, &creds, nullptr, &status);
    if (creds != 0) azn_creds_delete(&creds);
    if (record.server_cred == nullptr || record.server_cred_length == 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_spnego, svc_c_sev_fatal, QNFWA2410E, principal);
        std::exit(1);
    }
    auto config = std::make_unique<KXSpnegoConfig>(principal, static_cast<const unsigned char*>(record.server_cred),
                                                   record.server_cred_length);
    if (gspnegoDefaultConfig == nullptr) gspnegoDefaultConfig = config.get();
    DVWTRACE(authn_flow_trace(), 4, "SPNEGO principal %s for host %s", principal, host.c_str());
    gspnegoConfig[host] = std::move(config);
}

bool spnego_on() { return kxcfg.spnego_auth.http != 0 || kxcfg.spnego_auth.https != 0; }

}  // namespace

void authn_spnego_init() {
    if (!spnego_on()) return;
    char* domain = nullptr;
    const int multiDomain = bexa_check_multidomain(nullptr, &domain);
    std::free(domain);
    grequireDomain = multiDomain != 0 || kxcfg.spnego_use_domain_qualified_name != 0;

    char** principals = kxcfg.spnego_spnego_krb_service_name;
    if (principals == nullptr || principals[0] == nullptr || principals[0][0] == '\0')
        configuration_error("spnego-krb-service-name", "");
    const char* keytab = kxcfg.spnego_spnego_krb_keytab_file;
    if (keytab == nullptr || *keytab == '\0') configuration_error("spnego-krb-keytab-file", "");
    // The Kerberos library of the mechanism finds the key table here.
    envtools_putenv("KRB5_KTNAME", keytab);
    for (char** p = principals; *p != nullptr; ++p) add_principal(*p);
}

void authn_spnego_reset() {
    gspnegoDefaultConfig = nullptr;
    gspnegoConfig.clear();
    grequireDomain = false;
}

bool spnego_require_domain() { return grequireDomain; }

const KXSpnegoConfig* spnego_config_for(h_s_t* h) {
    if (h->vhost_junction == nullptr) return gspnegoDefaultConfig;
    const auto found = gspnegoConfig.find(h->vhost_junction->hostName.getChars());
    return found != gspnegoConfig.end() ? found->second.get() : nullptr;
}

void getSPNEGOCred(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   const char* token, int length, azn_creds_h_t* creds, char** extra, unsigned long* status) {
    *creds = 0;
    *extra = nullptr;
    *status = 0;
    ytauthn_authn_info_t authInfo;
    get_standard_auth_info(h, &authInfo);

    const KXSpnegoConfig* config = spnego_config_for(h);
    if (config == nullptr && h->vhost_junction != nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_spnego, svc_c_sev_error, QNFWA2411E, h->vhost_junction->hostName.getChars());
    }
    ytauthn_kerberos_info_t record{};
    spnego_token_t* decoded = nullptr;
    if (config == nullptr) {
        *status = QNFWA1071E;
    } else {
        // The module may change or release its own copy freely.
        record.server_cred = std::malloc(config->credentialLength());
        if (record.server_cred == nullptr) {
            *status = QNFWA0150E;
        } else {
            std::memcpy(record.server_cred, config->credential(), config->credentialLength());
            record.server_cred_length = config->credentialLength();
        }
    }
    const size_t tokenLength = length > 0 ? static_cast<size_t>(length) : 0;
    if (*status == 0 && tokenLength > 7 && std::strncmp(token, kNtlmPrefix, 8) == 0) {
        *status = QNFWA2403E;
    } else if (*status == 0) {
        const unsigned char* mechToken = nullptr;
        size_t mechLength = 0;
        const int rc = spnegoGetMechToken(token, tokenLength, &mechToken, &mechLength, &decoded);
        if (rc != SPNEGO_OK || decoded == nullptr ||
            (decoded->type != SPNEGO_NEG_TOKEN_INIT && decoded->type != SPNEGO_KERBEROS) || mechLength == 0) {
            *status = QNFWA2400E;
        } else {
            record.token = const_cast<unsigned char*>(mechToken);
            record.token_length = static_cast<uint32_t>(mechLength);
            record.principal = config->principal().c_str();
            record.mode = YTAUTHN_KRB_ACCEPT;
            record.require_domain = grequireDomain ? 1 : 0;
            authInfo.mech_info = &record;
            void* reply = nullptr;
            kvweb_authenticate("kerberosv5", &authInfo, creds, &reply, status);
            if (*status == 0 && record.value != nullptr && record.value_length > 0)
                *extra = base64_std_encode(record.value, record.value_length);
        }
    }
    if (*status != 0) {
        if (*creds != 0) azn_creds_delete(creds);
        DVWTRACE(authn_flow_trace(), 4, "getSPNEGOCred: 0x%lx", *status);
        http_error(h, request, response, info, *status);
    }
    if (record.server_cred != nullptr) {
        if (record.release_cred != nullptr) record.release_cred(record.server_cred, record.server_cred_length);
        std::free(record.server_cred);
    }
    if (record.release_value != nullptr && record.value != nullptr)
        record.release_value(record.value, record.value_length);
    spnegoFree(&decoded);
}
