// Mechanism rows 3 (cross-domain token) and 4 (e-community vouch-for).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/KxAuthnEcsso.h"
#include "authn/authn_sso.h"
#include "dvweb/runtime_msg.h"
#include "http/http_cookie.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

bool https_request(h_s_t* h) { return h->connector != nullptr && h->connector->getWebType() == 2; }

const char* vf_argument() {
    return kxcfg.e_community_sso_vf_argument != nullptr ? kxcfg.e_community_sso_vf_argument : "KV-VF";
}

// The e-community cookie domain this request belongs to.
std::string own_cookie_domain(h_s_t* h, unsigned long* status) {
    if (h->vhost_junction != nullptr) {
        const char* domain = nullptr;
        if (!KxAuthnEcsso::getCookieDomainAndKeyName(h->vhost_junction->hostName.getChars(), &domain, nullptr)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0755E);
            *status = QNFAD0755E;
            return "";
        }
        return domain;
    }
    const char* domain = cdsso_get_ec_cookie_domain();
    return domain != nullptr ? domain : "";
}

}  // namespace

void cleanECSSOURLs(h_s_t*, HTTPRequest* request, unsigned long* status) {
    *status = request->url.removeQueryArgs("KV-VFHOST", vf_argument(), nullptr);
}

bool doCDSSOCookieAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds, unsigned long* status) {
    if (!request->url.hasEncodedQuery()) return false;
    const char* argument = kxcfg.cdsso_cdsso_argument != nullptr ? kxcfg.cdsso_cdsso_argument : "KV-ID";
    std::string token;
    if (!request->url.getEncodedQueryArg(argument, token)) return false;
    std::string referer;
    if (!request->url.getEncodedQueryArg("KV-REFERER", referer)) {
        const char* header = request->headers.get(HDR_REFERER);
        if (header != nullptr) referer = header;
    }
    *creds = process_token(h, 3, referer.empty() ? nullptr : referer.c_str(), request->url.origQuery().c_str(), status);
    if (*creds != 0) return true;
    // A token that logs nobody in leaves the other mechanisms to try.
    *status = 0;
    return false;
}

bool doVouchForAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds, unsigned long* status) {
    *status = 0;
    bool tokenFailed = false;
    std::string value;
    if (request->url.hasEncodedQuery() && request->url.getEncodedQueryArg(vf_argument(), value)) {
        std::string vfHost;
        if (!request->url.getEncodedQueryArg("KV-VFHOST", vfHost)) return true;  // no credential, status 0
        *creds = process_token(h, 2, vfHost.c_str(), request->url.origQuery().c_str(), status);
        if (*creds == 0) {
            h->vouch_for_flags[0] |= kVouchForFailed;
            if (kxcfg.e_community_sso_ecsso_propagate_errors) return true;
            tokenFailed = true;
        } else {
            if (kxcfg.e_community_sso_disable_ec_cookie) {
                // The vouch-for token still completes a login, without an
                // e-community cookie.
                h->vouch_for_flags[0] |= kNoEcCookie;
            } else {
                unsigned long domainStatus = 0;
                const std::string domain = own_cookie_domain(h, &domainStatus);
                if (domainStatus != 0) {
                    *status = domainStatus;
                    return true;
                }
                const size_t dot = vfHost.find('.');
                if (dot != std::string::npos && strcasecmp(vfHost.c_str() + dot, domain.c_str()) == 0)
                    h->vouch_for_flags[0] |= kNoEcCookie;
            }
            if (kxcfg.e_community_sso_clean_ecsso_urls) {
                cleanECSSOURLs(h, request, status);
                if (*status != 0) return true;
            }
            return true;
        }
    }
    if (tokenFailed || h->mgmt_url != 0 || h->master_authn_server != 0) {
        *status = 0;
        return false;
    }
    const bool https = https_request(h);
    const char* requested = request->url.origUrl().c_str();
    const char* vfUrl = kxcfg.e_community_sso_vf_url != nullptr ? kxcfg.e_community_sso_vf_url : "/qzrvvouchfor";
    char* redirect = nullptr;
    if (!kxcfg.e_community_sso_disable_ec_cookie) {
        const Cookie* cookie = request->cookies.getByName("KV-ECC");
        std::string token, domain;
        if (cookie != nullptr && split_ec_cookie(cookie->value.getChars(), &token, &domain)) {
            unsigned long domainStatus = 0;
            const std::string own = own_cookie_domain(h, &domainStatus);
            if (domainStatus != 0) {
                *status = domainStatus;
                return true;
            }
            if (strcasecmp(domain.c_str(), own.c_str()) == 0) {
                unsigned long cookieStatus = 0;
                process_ec_cookie(h, https, token.c_str(), vfUrl, requested, &redirect, &cookieStatus);
            }
        }
    }
    if (redirect == nullptr) {
        const char* port = https ? kxcfg.e_community_sso_master_https_port : kxcfg.e_community_sso_master_http_port;
        redirect = generate_vf_request(h, https, kxcfg.e_community_sso_master_authn_server, port, vfUrl, requested);
    }
    if (redirect == nullptr) {
        *status = QNFWA0150E;
        return true;
    }
    h->vouch_for_url = hstrdup(h, redirect);
    std::free(redirect);
    *status = 0;
    return true;
}
