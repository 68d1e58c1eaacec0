// A module's own cookie on one transaction: read from the request, set on
// the forwarded request and on the response.
#include "zkn/module/zkn_managed_cookie.h"

#include <string.h>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_managed_cookie_config.h"
#include "zkn/zkn_allocator.h"

const char* const zkn_managed_cookie_path = "/";

namespace {

enum { kSvcModule = 6 };

// A cookie set on a response makes the web server answer in full, so that
// the browser receives it: no "not modified" for a conditional request.
const char* const kConditionalHeaders[] = {"If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
                                           "If-Unmodified-Since"};

// Sessions and logins ride on these cookies: they are never sent along
// with requests that other sites start.
const char kSameSite[] = "Lax";

}  // namespace

const char* ZKNManagedCookie::copyText(const ZKNStringRef& text) const {
    const int length = text.getLen();
    auto* copy = static_cast<char*>(
        ZKNAllocator::allocate(m_transaction->cachingAllocator(), static_cast<uint64_t>(length) + 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) memcpy(copy, text.getData(), static_cast<size_t>(length));
    copy[length] = 0;
    return copy;
}

uint32_t ZKNManagedCookie::initialize(ZKNProxyTransaction* transaction, const ZKNManagedCookieConfig* config,
                                      bool readIncoming) {
    m_transaction = transaction;
    m_cookieForDomain = config->cookieForDomain();
    m_useSameCookie = config->useSameCookie();
    m_httpOnly = config->httpOnly();
    m_copyValue = m_copyDomain = false;
    m_value.set("", 0);
    m_domain.set("", 0);
    ZKNProxyRequest* request = transaction->request();
    int secure = 0;
    if (request->getSecurity(&secure) != 0) secure = 0;
    const ZKNString& name = m_useSameCookie || secure == 0 ? config->httpCookieName() : config->httpsCookieName();
    m_name.set(name.getData(), name.getLen());
    if (!readIncoming) return 0;
    ZKNNCPStringRef value, domain;
    const unsigned long status =
        request->getCookie(ZKNStringRef(m_name.getData(), m_name.getLen()), &value, nullptr, &domain, nullptr);
    if (status != 0) return static_cast<uint32_t>(status);
    m_value.set(value.getData(), value.getLen());
    if (domain.getData() != nullptr) m_domain.set(domain.getData(), domain.getLen());
    return 0;
}

uint32_t ZKNManagedCookie::send(bool toRequest, bool toResponse) {
    ZKNProxyRequest* request = m_transaction->request();
    ZKNStringRef domain;
    bool withDomain = false;
    if (m_cookieForDomain) {
        if (m_domain.getLen() > 0) {
            if (m_copyDomain) {
                const char* copy = copyText(m_domain);
                if (copy == nullptr) return DVZIC0012E;
                domain.set(copy, m_domain.getLen());
            } else {
                domain.set(m_domain.getData(), m_domain.getLen());
            }
            withDomain = true;
        } else {
            ZKNStringRef server;
            ZKNProxyServer* host = request->getServer();
            if (host == nullptr || host->getName(&server) != 0 || server.getData() == nullptr) {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0727E);
            } else {
                const char* dot = static_cast<const char*>(memchr(server.getData(), '.', server.getLen()));
                if (dot != nullptr) {
                    domain.set(dot, static_cast<int>(server.getData() + server.getLen() - dot));
                    withDomain = true;
                }
            }
        }
    }
    ZKNStringRef value(m_value.getData(), m_value.getLen());
    if (m_copyValue) {
        const char* copy = copyText(m_value);
        if (copy == nullptr) return DVZIC0012E;
        value.set(copy, m_value.getLen(), true);
    }
    const ZKNStringRef name(m_name.getData(), m_name.getLen());
    const ZKNStringRef path(zkn_managed_cookie_path);
    if (toRequest) {
        const unsigned long status = request->setCookie(name, value, &path, withDomain ? &domain : nullptr, -1);
        if (status != 0 && status != DVZIC0001E) return static_cast<uint32_t>(status);
    }
    if (toResponse) {
        int secure = 0;
        if (request->getSecurity(&secure) != 0) secure = 0;
        const int status = m_transaction->response()->setCookie(
            name, value, &path, withDomain ? &domain : nullptr, nullptr, nullptr,
            !m_useSameCookie && secure != 0 ? 1 : -1, m_httpOnly, -1, kSameSite);
        if (status != 0) return static_cast<uint32_t>(status);
        for (const char* header : kConditionalHeaders) request->removeHeader(ZKNStringRef(header));
    }
    return 0;
}
