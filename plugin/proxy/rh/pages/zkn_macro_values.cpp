#include "pages/zkn_macro_values.h"

#include <stdio.h>
#include <string.h>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_pages_common.h"

namespace zkn_pages {

namespace {

ZKNStringRef ref(const ZKNString& s) { return ZKNStringRef(s.getData(), s.getLen()); }

}  // namespace

MacroValues::MacroValues(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements)
    : m_transaction(transaction), m_elements(elements) {}

MacroValues::~MacroValues() {
    if (m_principal != nullptr) azn_release_string(&m_principal);
    if (m_level != nullptr) azn_release_string(&m_level);
}

ZKNStringRef MacroValues::credentialAttribute(const char* name, azn_string_t* cache, bool* read) {
    if (!*read && m_elements != nullptr && m_elements->credential != 0) {
        *read = true;
        azn_string_t value = nullptr;
        if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(m_elements->credential), 0, name, &value) ==
            0)
            *cache = value;
        else if (value != nullptr)
            azn_release_string(&value);
    }
    return *cache != nullptr ? ZKNStringRef(*cache, -1) : ZKNStringRef("", 0);
}

ZKNStringRef MacroValues::userName() {
    if (m_elements == nullptr) return ZKNStringRef("", 0);
    if (!m_elements->userName.isEmpty()) return ref(m_elements->userName);
    return credentialAttribute(azn_cred_principal_name, &m_principal, &m_principalRead);
}

ZKNStringRef MacroValues::authnLevel() {
    return credentialAttribute("AUTHENTICATION_LEVEL", &m_level, &m_levelRead);
}

void MacroValues::errorCode(ZKNString* out) {
    if (m_elements == nullptr) return;
    if (m_elements->errorCode == -1) m_elements->errorCode = 0;
    char text[32];
    const int code = m_elements->errorCode;
    if (code >= 0)
        snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    else
        snprintf(text, sizeof text, "0x-%X", 0u - static_cast<unsigned>(code));
    out->append(text, -1);
}

unsigned long MacroValues::url(ZKNStringRef* value) {
    if (m_elements != nullptr && !m_elements->url.isEmpty()) {
        *value = ref(m_elements->url);
        return 0;
    }
    if (m_elements != nullptr && !m_elements->pageURL.isEmpty()) {
        *value = ref(m_elements->pageURL);
        return 0;
    }
    return m_transaction->request()->getFullURL(value);
}

ZKNStringRef MacroValues::hostName() {
    if (m_elements != nullptr && !m_elements->hostName.isEmpty()) return ref(m_elements->hostName);
    ZKNStringRef name;
    ZKNProxyServer* server = m_transaction->request()->getServer();
    if (server == nullptr || server->getName(&name) != 0 || name.getData() == nullptr) return ZKNStringRef("", 0);
    return name;
}

ZKNStringRef MacroValues::referer(const char* fallback, bool* present) {
    if (present != nullptr) *present = true;
    if (m_elements != nullptr && !m_elements->referrer.isEmpty()) return ref(m_elements->referrer);
    ZKNNCPStringRef header;
    if (m_transaction->request()->getNCPHeader(ZKNStringRef("Referer"), &header) == 0 && header.getData() != nullptr &&
        header.getLen() > 0)
        return ZKNStringRef(header.getData(), header.getLen());
    if (present != nullptr) *present = false;
    return ZKNStringRef(fallback, -1);
}

ZKNStringRef MacroValues::method() {
    ZKNStringRef name;
    if (m_transaction->request()->getMethod(&name) != 0 || name.getData() == nullptr) return ZKNStringRef("", 0);
    return name;
}

bool MacroValues::secure() {
    if (m_elements != nullptr && m_elements->protocol != -1) return m_elements->protocol != 0;
    int secure = 0;
    m_transaction->request()->getSecurity(&secure);
    return secure != 0;
}

int MacroValues::port() {
    if (m_elements != nullptr && m_elements->port != -1) return m_elements->port;
    int port = 0;
    ZKNProxyServer* server = m_transaction->request()->getServer();
    if (server == nullptr || server->getPort(&port) != 0) return 0;
    return port;
}

ZKNStringRef MacroValues::portText() {
    if (m_elements != nullptr && !m_elements->portText.isEmpty()) return ref(m_elements->portText);
    ZKNStringRefT<char> text;
    ZKNProxyServer* server = m_transaction->request()->getServer();
    if (server == nullptr || server->getPortString(&text) != 0 || text.getData() == nullptr)
        return ZKNStringRef("", 0);
    return ZKNStringRef(text.getData(), text.getLen());
}

}  // namespace zkn_pages
