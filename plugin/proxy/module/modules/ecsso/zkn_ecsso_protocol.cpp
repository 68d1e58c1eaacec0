// The e-community's protocol operations of the module object: the domain-key
// search, the e-community cookie read and written, and the vouch-for
// request and response.
#include <netinet/in.h>

#include <ctime>

#include "azn.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "plox/ploxutils.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_sso_token_response.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_ecsso_module.h"
#include "zkn_ecsso_support.h"

using zkn_ecsso::cref;
using zkn_ecsso::sref;
using zkn_ecsso::text;

namespace {

constexpr char kCookieName[] = "KV-ECC";
constexpr char kPostMarker[] = "KV-ECSSO-POST";

uint32_t serverName(ZKNProxyRequest* request, std::string* name) {
    ZKNProxyServer* server = request->getServer();
    if (server == nullptr) return DVZIC0053E;
    ZKNStringRef value;
    const uint32_t status = static_cast<uint32_t>(server->getName(&value));
    if (status == 0) *name = text(value);
    return status != 0 ? status : (name->empty() ? DVZIC0002E : 0);
}

uint32_t serverPort(ZKNProxyRequest* request, std::string* port) {
    ZKNProxyServer* server = request->getServer();
    if (server == nullptr) return DVZIC0053E;
    ZKNStringRefT<char> value;
    const uint32_t status = static_cast<uint32_t>(server->getPortString(&value));
    if (status == 0) *port = text(value);
    return status;
}

}  // namespace

bool ZKNeCSSOModule::domainSearch(const std::string& host, std::string* domain, std::string* key) const {
    for (const std::string& candidate : zkn_ecsso::domainCandidates(host)) {
        const std::string name = m_keyPrefix + ":" + candidate;
        if (cdsso_keytab_search(name.c_str()) == 0) {
            *domain = candidate;
            *key = name;
            return true;
        }
    }
    return false;
}

uint32_t ZKNeCSSOModule::getECCookie(ZKNProxyTransaction* transaction, cdsso_ecc** out) const {
    *out = nullptr;
    if (!m_cookieEnabled) return DVZIC0002E;
    ZKNProxyRequest* request = transaction->request();
    std::string self;
    const uint32_t named = serverName(request, &self);
    if (named != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0769E, named);
        return DVZIC0002E;
    }
    const time_t now = std::time(nullptr);
    ZKNNCPStringRef value, path, domain;
    int version = 0;
    uint32_t status = static_cast<uint32_t>(request->getCookie(ZKNStringRef(kCookieName), &value, &path, &domain,
                                                               &version));
    for (; status == 0; status = static_cast<uint32_t>(request->getNextCookie(&value, &path, &domain, &version))) {
        std::string token, cookieDomain, domainFound, key;
        if (!zkn_ecsso::splitCookie(text(value), &token, &cookieDomain)) continue;
        if (!domainSearch(cookieDomain, &domainFound, &key)) {
            ECSSO_MSG(this, svc_c_sev_warning, DVZIC0726W, cookieDomain.c_str());
            continue;
        }
        // The coder reads the token with its tag.
        const std::string tagged = std::string(kCookieName) + "=" + token;
        void* structure = nullptr;
        const int decoded = cdsso_token_decode(CDSSO_TYPE_ECC, key.c_str(), m_tokenFlags, tagged.c_str(),
                                               tagged.size(), m_localCodePage ? 1 : 0, &structure);
        if (decoded != CDSSO_OK || structure == nullptr) {
            const uint32_t mapped = zkn_map_cdsso_error(static_cast<unsigned>(decoded));
            if (mapped != DVZIC0706W) ECSSO_MSG_STATUS(this, svc_c_sev_warning, DVZIC0743W, mapped);
            continue;
        }
        auto* cookie = static_cast<cdsso_ecc*>(structure);
        const bool stale = static_cast<long long>(cookie->timestamp) + m_cookieLifetime < static_cast<long long>(now);
        const bool itself = cookie->host != nullptr && self == cookie->host;
        const bool otherCommunity = cookie->community == nullptr || m_community != cookie->community;
        if (stale || itself || otherCommunity) {
            cdsso_ecc_free(&cookie);
            continue;
        }
        *out = cookie;
        return 0;
    }
    return status;
}

uint32_t ZKNeCSSOModule::generateECCookie(ZKNProxyTransaction* transaction) const {
    if (transaction->response() == nullptr || transaction->request()->getServer() == nullptr) return DVZIC0053E;
    if (!m_cookieEnabled) return 0;
    ZKNProxyRequest* request = transaction->request();
    int secure = 0;
    uint32_t status = static_cast<uint32_t>(request->getSecurity(&secure));
    if (status != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0768E, status);
        return status;
    }
    std::string host, port;
    if ((status = serverName(request, &host)) != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0769E, status);
        return status;
    }
    if ((status = serverPort(request, &port)) != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0778E, status);
        return status;
    }
    std::string domain, key;
    if (!domainSearch(host, &domain, &key)) {
        ECSSO_MSG(this, svc_c_sev_warning, DVZIC0726W, host.c_str());
        return DVZIC0002E;
    }
    cdsso_attrlist* attributes = plox_create_usr_attr_list();
    cdsso_user_attr* attribute = plox_create_usr_attr(secure == 1 ? "kv-ecc-https" : "kv-ecc-http");
    if (attributes == nullptr || attribute == nullptr || plox_add_value_to_attr(port.c_str(), attribute) != 1 ||
        plox_add_attr_to_list(attribute, attributes) != 1) {
        if (attribute != nullptr) plox_destroy_usr_attr(attribute);
        if (attributes != nullptr) plox_destroy_usr_attr_list(attributes);
        return DVZIC0012E;
    }
    cdsso_ecc* cookie = nullptr;
    const int created = cdsso_ecc_create(host.c_str(), m_community.c_str(), m_vfURL.c_str(), attributes, &cookie);
    if (created != CDSSO_OK) {
        const uint32_t mapped = zkn_map_cdsso_error(static_cast<unsigned>(created));
        ECSSO_MSG_STATUS(this, svc_c_sev_warning, DVZIC0744W, mapped);
        return mapped;
    }
    char* encoded = nullptr;
    size_t length = 0;
    const int coded = cdsso_token_encode(CDSSO_TYPE_ECC, key.c_str(), m_tokenFlags, cookie, m_localCodePage ? 1 : 0,
                                         &encoded, &length);
    cdsso_ecc_free(&cookie);
    if (coded != CDSSO_OK || encoded == nullptr) {
        const uint32_t mapped = zkn_map_cdsso_error(static_cast<unsigned>(coded));
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0742E, mapped);
        if (encoded != nullptr) cdsso_free(encoded);
        return mapped;
    }
    const std::string tagged(encoded, length);
    cdsso_free(encoded);
    const size_t eq = tagged.find('=');
    if (eq == std::string::npos) return DVZIC0053E;
    // The domain in its cookie form, with the leading "." the reverse proxy
    // writes and compares with its own cookie domain.
    if (!domain.empty() && domain[0] != '.') domain = std::string(".") + domain;
    const std::string value = tagged.substr(eq + 1) + "!" + domain;
    const std::string path = "/";
    const ZKNStringRefT<char> pathRef = cref(path);
    const ZKNStringRefT<char> domainRef = cref(domain);
    return static_cast<uint32_t>(transaction->response()->setCookie(ZKNStringRef(kCookieName), cref(value), &pathRef,
                                                                    domain.empty() ? nullptr : &domainRef, nullptr,
                                                                    nullptr, secure == 1 ? 1 : -1, false, -1));
}

uint32_t ZKNeCSSOModule::generateVFRequest(ZKNProxyTransaction* transaction, const std::string& host,
                                           const std::string& port, const std::string& path) const {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef full;
    uint32_t status = static_cast<uint32_t>(request->getFullURL(&full));
    if (status != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0781E, status);
        return DVZIC0002E;
    }
    std::string returnURL = text(full);
    // The arguments of a token from an earlier attempt go (the token and
    // its vouching host, whose stale value would be read before the next
    // token's): from the request itself too, so that later readers no
    // longer see them.
    ZKNStringRef query;
    if (request->getQuery(&query) == 0) {
        bool removed = false, any = false;
        std::string kept = zkn_ecsso::withoutArgument(text(query), kVouchHost, &any);
        if (!m_vfArgument.empty()) {
            kept = zkn_ecsso::withoutArgument(kept, m_vfArgument, &removed);
            any = any || removed;
        }
        if (any) {
            request->setQuery(sref(kept));
            zkn_ecsso::URLParts parts;
            if (zkn_ecsso::parseReturnURL(returnURL, &parts)) {
                parts.query = kept;
                returnURL = zkn_ecsso::joinURL(parts);
            }
        }
    }
    int secure = 0;
    if ((status = static_cast<uint32_t>(request->getSecurity(&secure))) != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0768E, status);
        return status;
    }
    zkn_ecsso::URLParts target{secure == 1 ? "https" : "http", host, port, path, m_community + "&" + returnURL};
    const std::string location = zkn_ecsso::joinURL(target);
    ZKNProxyResponse* response = transaction->response();
    status = static_cast<uint32_t>(response->setHeader(ZKNStringRef("Location"), cref(location)));
    if (status != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0773E, status, 8, "Location", static_cast<int>(location.size()),
                         location.c_str());
        return status;
    }
    if ((status = static_cast<uint32_t>(response->setCode(302))) != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0774E, status, 302);
        return status;
    }
    return 0;
}

uint32_t ZKNeCSSOModule::generateVFResponse(ZKNProxyTransaction* transaction, ZKNSession* session,
                                            const zkn_ecsso::URLParts& target, uint64_t vouchStatus) const {
    if (vouchStatus == 0 && (session == nullptr || session->isUnauthCred() || session->getCredential() == 0))
        return DVZIC0002E;
    // Tokens go only to servers that share a domain key with this one.
    std::string domain, key;
    std::string url = zkn_ecsso::joinURL(target);
    if (!domainSearch(target.host, &domain, &key)) {
        ECSSO_MSG(this, svc_c_sev_warning, DVZIC0725W, static_cast<int>(url.size()), url.c_str());
        return DVZIC0002E;
    }
    ZKNProxyRequest* request = transaction->request();
    std::string host;
    uint32_t status = serverName(request, &host);
    if (status != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0769E, status);
        return status;
    }
    ytauthn_sso_create_info_t record{url.data(), vouchStatus, CDSSO_TYPE_VFT, host.data()};
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    const std::string qop = text(request->qopString());
    const std::string agent = text(request->userAgent());
    info.qop = qop.c_str();
    info.browser_info = agent.c_str();
    if (session != nullptr && !session->isUnauthCred())
        info.existing_cred = static_cast<azn_creds_h_t>(session->getCredential());
    info.domain = zkn_get_dv_domain_name();
    info.config_handle = m_create;
    ZKNStringRef address;
    if ((status = static_cast<uint32_t>(request->getClientIP(address))) != 0) {
        ECSSO_MSG_STATUS(this, svc_c_sev_error, DVZIC0776E, status);
        return DVZIC0002E;
    }
    in_addr parsed{};
    const ZKNVirtualHostConfig* config = virtualHostConfig();
    if (zkn_authn_add_ipaddr_fields(address, &info, &parsed, config != nullptr && config->ipv6Support(),
                                    config != nullptr && config->compatIPv4Support()) != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, zkn_ecsso::kSvcModule, svc_c_sev_error, DVZIC1069E);
    return zkn_create_sso_token_response(&info, transaction, m_formMinimum, &m_formPage, ZKNStringRef(kPostMarker),
                                         ZKNStringRef(vhost()), ZKNStringRef(instance()));
}
