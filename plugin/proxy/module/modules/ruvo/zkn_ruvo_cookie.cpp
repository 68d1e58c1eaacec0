// The token object: reading a received token, making the token forwarded
// to the protected server, and the identity a made token names.
#include "zkn_ruvo_cookie.h"

#include <string.h>

#include "zkn_ruvo_wipe.h"

#include <algorithm>

#include "azn.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_ruvo_version.h"

const ZKNStringRef ZKNRUVOCookie::m_type(kZKNRuvoTypeName);

namespace {

enum { kSvcModule = 6 };

constexpr char kUnauthenticated[] = "unauthenticated";

ZKNSessionDataClassAllocator g_tokenAllocator(std::max<uint64_t>(sizeof(ZKNRUVOCookie), 976));

/* A name that outlives the object: sessions may outlive the instance. */
const char* kept(const ZKNStringRef& name) {
    const char* text = zkn_module_intern_name(name);
    return text != nullptr ? text : "";
}

std::string statusText(uint32_t status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

/* A token-library text, wiped and freed on every way out. */
struct LibraryText {
    char* text = nullptr;
    size_t length = 0;
    ~LibraryText() {
        if (text != nullptr) {
            zkn_ruvo_wipe(text, length);
            ruvo_free(text);
        }
    }
};

}  // namespace

ZKNRUVOCookie::ZKNRUVOCookie(const ruvo_key_set* keys, const ZKNStringRef& value, const ZKNStringRef& virtualHost,
                             const ZKNStringRef& module)
    : ZKNSessionData(m_type, ZKNStringRef(kept(module))),
      m_keys(keys),
      m_virtualHostNameRef(kept(virtualHost)),
      m_moduleNameRef(m_instanceName.getData()) {
    ZKN_ASSERT(m_virtualHostNameRef != nullptr && m_moduleNameRef != nullptr);
    if (value.getData() != nullptr && value.getLen() > 0) m_token.assign(value.getData(), static_cast<size_t>(value.getLen()));
}

ZKNRUVOCookie::ZKNRUVOCookie(const ruvo_key_set* keys, int32_t lifetime, long credential,
                             const ZKNStringRef& virtualHost, const ZKNStringRef& module, uint32_t* status)
    : ZKNSessionData(m_type, ZKNStringRef(kept(module))),
      m_keys(keys),
      m_lifetime(lifetime),
      m_virtualHostNameRef(kept(virtualHost)),
      m_moduleNameRef(m_instanceName.getData()) {
    ZKN_ASSERT(m_virtualHostNameRef != nullptr && m_moduleNameRef != nullptr);
    createUserDN(credential);
    if (status != nullptr) *status = 0;
}

ZKNRUVOCookie::~ZKNRUVOCookie() { forgetToken(); }

ZKNRUVOCookie* ZKNRUVOCookie::make(const ruvo_key_set* keys, int32_t lifetime, long credential,
                                   const ZKNStringRef& virtualHost, const ZKNStringRef& module) {
    uint32_t status = 0;
    return new (g_tokenAllocator.get()) ZKNRUVOCookie(keys, lifetime, credential, virtualHost, module, &status);
}

uint32_t ZKNRUVOCookie::acquireAllocator() { return g_tokenAllocator.acquire(); }

void ZKNRUVOCookie::releaseAllocator() { g_tokenAllocator.release(); }

void ZKNRUVOCookie::deleteMe() { delete this; }

void ZKNRUVOCookie::forgetToken() {
    if (!m_token.empty()) zkn_ruvo_wipe(m_token.data(), m_token.size());
    m_token.clear();
}

const char* ZKNRUVOCookie::userName() {
    if (m_userName.empty() && decodeCookie() != 0) return nullptr;
    return m_userName.empty() ? nullptr : m_userName.c_str();
}

long ZKNRUVOCookie::expiryTime() {
    if (m_expiry == 0 && decodeCookie() != 0) return 0;
    return m_expiry;
}

uint32_t ZKNRUVOCookie::decodeCookie() {
    if (m_token.empty()) return DVZIC0002E;
    LibraryText user;
    long expiry = 0;
    const uint32_t status = zkn_map_ruvo_status(static_cast<unsigned>(
        zkn_ruvo_decode(m_keys, m_token.data(), m_token.size(), &user.text, &expiry)));
    if (status == 0) {
        m_userName = user.text != nullptr ? user.text : "";
        if (user.text != nullptr) user.length = strlen(user.text);
        m_expiry = expiry;
        return 0;
    }
    // The token is a credential: the message leaves its place empty.
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0412E, m_virtualHostNameRef, m_moduleNameRef,
               "", statusText(status).c_str(), status);
    forgetToken();
    return status;
}

uint32_t ZKNRUVOCookie::value(const ruvo_key_set* keys, long now, const std::string** text) {
    if (keys != nullptr) m_keys = keys;
    if (!m_token.empty() && m_expiry >= now) {
        *text = &m_token;
        return 0;
    }
    LibraryText made;
    const uint32_t status = zkn_map_ruvo_status(static_cast<unsigned>(zkn_ruvo_encode(m_keys, m_userName.c_str(), 2L * m_lifetime, &made.text,
                                                         &made.length)));
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0410E, m_virtualHostNameRef, m_moduleNameRef,
                   m_userName.c_str(), statusText(status).c_str());
        return status;
    }
    forgetToken();
    if (made.text != nullptr) m_token.assign(made.text, made.length);
    m_expiry = now + m_lifetime;
    *text = &m_token;
    return 0;
}

void ZKNRUVOCookie::createUserDN(long credential) {
    m_userName.clear();
    const auto creds = static_cast<azn_creds_h_t>(credential);
    if (creds != 0) {
        // The registry identity names the user whatever made the credential:
        // a credential the framework built for a verified name (a token's,
        // for one) carries no mechanism but is the user's all the same. The
        // unauthenticated credential has no registry identity.
        azn_string_t dn = nullptr;
        if (azn_creds_get_attr_value_string(creds, 0, azn_cred_registry_id, &dn) == 0 && dn != nullptr)
            m_userName = dn;
        azn_release_string(&dn);
    }
    if (m_userName.empty()) m_userName = kUnauthenticated;
}
