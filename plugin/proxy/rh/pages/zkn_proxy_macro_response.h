/* Configured responses: a resource names either a page file kept per
 * language and character set (no "/") or a URL to redirect to (a "/").
 * The error-page map holds one configured response per status code of a
 * virtual host and a default for every other code, from [error-pages]. */
#ifndef ZKN_RH_PAGES_PROXY_MACRO_RESPONSE_H
#define ZKN_RH_PAGES_PROXY_MACRO_RESPONSE_H

#include <map>
#include <memory>

#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "model/zkn_proxy_transaction.h"

class ZKNConfigMgr;

namespace zkn_pages_detail {
// A session's user name, as a C text or as one of the string classes.
inline const char* userText(const char* name) { return name; }
template <class S>
const char* userText(const S* name) {
    return name != nullptr ? name->getNullTermData() : nullptr;
}
}  // namespace zkn_pages_detail

class ZKNProxyMacroResponse {
public:
    ZKNProxyMacroResponse() = default;
    ZKNProxyMacroResponse(const ZKNProxyMacroResponse&) = delete;
    ZKNProxyMacroResponse& operator=(const ZKNProxyMacroResponse&) = delete;
    ~ZKNProxyMacroResponse() { shutdown(); }

    /* 0x35f0200f when initialized; 0x35f02035 (0x35f0231b logged) for a
     * form the caller does not allow; else the page's or redirect's status. */
    unsigned long initialize(ZKNConfigMgr& config, const char* vhostName, const char* resource, bool allowFile,
                             bool allowURL);
    /* The resource from the entry of a stanza ([kvweb-plugins]: the host's
     * own stanza first); 0x35f020e0 (0x35f020d3 logged) when none is set. */
    unsigned long initialize(ZKNConfigMgr& config, const char* vhostName, const char* stanzaName,
                             const char* entryName, bool allowFile, bool allowURL);
    unsigned long shutdown();
    bool initialized() const { return m_initialized; }
    bool isFile() const { return m_isFile; }

    unsigned long constructResponse(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements,
                                    bool serverError) const;

    const ZKNProxyi18nMacroFile& page() const { return m_page; }
    const ZKNProxyi18nMacroURL& redirect() const { return m_redirect; }

private:
    bool m_initialized = false;
    bool m_isFile = false;
    ZKNProxyi18nMacroFile m_page;
    ZKNProxyi18nMacroURL m_redirect;
};

class ZKNProxyErrorPageMap {
public:
    ZKNProxyErrorPageMap() = default;
    ZKNProxyErrorPageMap(const ZKNProxyErrorPageMap&) = delete;
    ZKNProxyErrorPageMap& operator=(const ZKNProxyErrorPageMap&) = delete;
    ~ZKNProxyErrorPageMap() { shutdown(); }

    /* Reads [error-pages:host] (or [error-pages]): "default" is required
     * (0x35f020e0), every other key a status code known to the message
     * tables, decimal or hexadecimal (0x35f020dc). One bad entry leaves no
     * map at all. */
    unsigned long initialize(ZKNConfigMgr& config, const char* vhostName);
    unsigned long shutdown();
    bool initialized() const { return m_initialized; }

    /* The configured response for code, or the default one. */
    unsigned long generatePage(unsigned code, ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements,
                               bool serverError) const;
    /* The same with a set made from the session's user and credential,
     * showing shownCode (-2: code itself, -1: none). */
    template <class SessionRef>
    unsigned long generatePage(unsigned code, ZKNProxyTransaction* transaction, SessionRef* sessionRef,
                               bool serverError, int shownCode = -2) const {
        const char* user = nullptr;
        long credential = 0;
        if (sessionRef != nullptr) {
            if (auto* session = sessionRef->getSession()) {
                user = zkn_pages_detail::userText(session->userName());
                credential = static_cast<long>(session->getCredential());
            }
        }
        const ZKNStringRef userName(user != nullptr ? user : "", -1);
        ZKNMacro::Elements elements(transaction->cachingAllocator(),
                                    shownCode == -2 ? static_cast<int>(code) : shownCode, credential,
                                    user != nullptr ? &userName : nullptr, nullptr, nullptr);
        return generatePage(code, transaction, &elements, serverError);
    }

    const ZKNProxyMacroResponse& defaultResponse() const { return m_default; }
    /* The response configured for exactly this code, or null. */
    const ZKNProxyMacroResponse* find(unsigned code) const;

private:
    bool m_initialized = false;
    ZKNProxyMacroResponse m_default;
    std::map<unsigned, std::unique_ptr<ZKNProxyMacroResponse>> m_responses;
};

#endif
