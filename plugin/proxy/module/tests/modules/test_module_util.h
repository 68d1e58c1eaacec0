// What the test module libraries share: reading the request, answering the
// browser, and the configuration of a module instance.
#ifndef ZKNTEST_MODULE_UTIL_H
#define ZKNTEST_MODULE_UTIL_H

#include <string.h>

#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_macro_response.h"
#include "pic_msgs.h"
#include "kv/ytauthn.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_uri_encode.h"

namespace zkntest_module {

template <class S>
std::string text(const S& s) {
    return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : std::string();
}

inline std::string uriOf(ZKNProxyTransaction* transaction) {
    ZKNStringRef uri;
    return transaction->request()->getURI(&uri) == 0 ? text(uri) : std::string();
}

inline bool isPost(ZKNProxyTransaction* transaction) {
    ZKNHTTPMethod method;
    return transaction->request()->getMethod(&method) == 0 && method == ZKN_HTTP_POST;
}

/* A field of the posted form; false when absent. */
inline bool posted(ZKNProxyTransaction* transaction, const char* name, std::string* value) {
    ZKNNCPStringRef found;
    if (transaction->request()->getPostData(ZKNStringRef(name), &found) != 0) return false;
    *value = text(found);
    return true;
}

inline bool cookie(ZKNProxyTransaction* transaction, const std::string& name, std::string* value) {
    ZKNNCPStringRef found;
    if (transaction->request()->getCookie(ZKNStringRef(name.c_str()), &found, nullptr, nullptr, nullptr) != 0)
        return false;
    *value = text(found);
    return !value->empty();
}

/* Answers the browser with a page; %URL% in the text becomes the requested
 * path (HTML-escaped) and %STATUS% the status given. */
inline uint32_t sendPage(ZKNProxyTransaction* transaction, int code, std::string page, const std::string& status = "") {
    std::string uri;
    for (char c : uriOf(transaction)) {
        if (c == '&') uri += "&amp;";
        else if (c == '<') uri += "&lt;";
        else if (c == '>') uri += "&gt;";
        else if (c == '"') uri += "&quot;";
        else uri += c;
    }
    for (const auto& [macro, value] : {std::pair<std::string, std::string>{"%URL%", uri}, {"%STATUS%", status}})
        for (size_t at = page.find(macro); at != std::string::npos; at = page.find(macro, at + value.size()))
            page.replace(at, macro.size(), value);
    ZKNProxyResponse* response = transaction->response();
    response->setCode(code);
    response->setContentType(ZKNStringRef("text/html"));
    const unsigned long status2 = response->setBody(ZKNBuffer(page.data(), static_cast<int>(page.size())));
    if (status2 != 0) return static_cast<uint32_t>(status2);
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

/* The path of the request with its query: where a login comes back to. */
inline std::string pathOf(ZKNProxyTransaction* transaction) {
    std::string target = uriOf(transaction);
    ZKNStringRef query;
    if (transaction->request()->getQuery(&query) == 0 && query.getData() != nullptr) target += "?" + text(query);
    return target;
}

/* The page to come back to as a form posts it back: the page wrote it
 * percent-encoded for the page; this is the path again. */
inline std::string fromPage(const std::string& value) {
    ZKNStringT<char> path;
    if (!zkn_uri_decode_macro(&path, value.data(), static_cast<int>(value.size()))) return std::string();
    return text(path);
}

/* A redirect to a local path only; anything else is refused. The bytes a
 * Location cannot carry as they are go percent-encoded; the escapes the
 * path holds already stay. */
inline bool redirectLocal(ZKNProxyTransaction* transaction, const std::string& target) {
    if (target.empty() || target[0] != '/' || (target.size() > 1 && (target[1] == '/' || target[1] == '\\')))
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    std::string location;
    for (unsigned char c : target) {
        if (c < 0x20 || c == 0x7f) return false;
        if (c == ' ' || c > 0x7f || strchr("<>\"'\\", c) != nullptr)
            location += {'%', kHex[c >> 4], kHex[c & 15]};
        else
            location += static_cast<char>(c);
    }
    if (transaction->response()->generateUTF8Redirect(ZKNStringRef(location.c_str()), nullptr, nullptr) != 0)
        return false;
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return true;
}

/* A login through a form for the tests. The form is the "<prefix>-page"
 * resource (required): the name of a page file below the page root, kept
 * in one copy per language and character set, or a URL to send the
 * browser to. It answers a request that needs the login, in the copy the
 * host's locale decision picks for the browser, and again, with the
 * failure's status, after a wrong password. The form posts "password"
 * (with the user of principal()) and "url", the page to come back to, to
 * "<prefix>-uri", which passes its body and skips the decision. The user is
 * authenticated through the "password" mechanism.
 *
 * The page's macros: "%POST_URL%" the posting URI, "%URL%" the page to
 * come back to, "%USERNAME%" the user (the session's, or the one just
 * posted), "%ERROR_CODE%" and "%ERROR_TEXT%" the failure; each is
 * escaped as the daemon escapes its own pages. */
class FormLoginKind : public ZKNYTAuthModule {
public:
    /* uriFlags: how the posting URI is registered; 3 (body and no decision)
     * for a first login, 1 (body only) where the URI must be decided like any
     * object, so that a session below its level reaches authenticate through
     * the upgrade. */
    FormLoginKind(const char* prefix, const char* defaultURI, ZKNAuthnType type, int uriFlags = 3)
        : ZKNYTAuthModule("password", true), m_prefix(prefix), m_defaultURI(defaultURI), m_type(type),
          m_uriFlags(uriFlags) {}

    uint32_t initialize() override {
        uint32_t status = m_initialized.begin();
        if (status != 0) return status;
        ZKNModuleConfig config(*this);
        const int uri = config.add((m_prefix + "-uri").c_str(), ZKNModuleConfig::kString, m_defaultURI);
        const int page = config.add((m_prefix + "-page").c_str(), ZKNModuleConfig::kString, nullptr, true);
        status = config.load();
        if (status == 0) {
            m_uri = config.string(uri);
            // Every copy of the page is read now, for this module's host.
            status = static_cast<uint32_t>(m_page.initialize(*configMgr(), virtualHostName().getNullTermData(),
                                                             config.string(page), true, true));
        }
        if (status == 0) status = registerURI(ZKNString(m_uri.c_str(), -1), m_uriFlags, 0);
        if (status != 0) {
            m_page.shutdown();
            m_initialized.clear();
        }
        return status;
    }
    uint32_t shutdown() override {
        m_page.shutdown();
        m_initialized.clear();
        return 0;
    }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        if (!isPost(transaction) || uriOf(transaction) != m_uri) return DVZIC0002E;
        std::string user, password, back;
        if (!principal(transaction, sessionRef, &user) || !posted(transaction, "password", &password))
            return DVZIC0002E;
        ytauthn_passwd_info_t record{user.data(), password.data()};
        const uint32_t status =
            doAuthenticate(transaction, sessionRef, m_type, user.c_str(), &record, nullptr, nullptr, nullptr, true);
        if (posted(transaction, "url", &back)) back = fromPage(back);
        const bool hasBack = !back.empty();
        if (status == DVZIC0387E) {
            // The form again, still leading back to the same page.
            const uint32_t page = sendForm(transaction, static_cast<int>(status), user,
                                           hasBack ? back : pathOf(transaction));
            return page != 0 ? page : status;
        }
        if (status != 0) return status;
        // Back to the page first asked for, when it is one of this server's.
        // The session counts as authenticated at that page (its path), as a
        // login that returns the browser to it records: a policy that asks
        // for reauthentication there is then satisfied by this login.
        if (hasBack && redirectLocal(transaction, back)) {
            if (ZKNSession* session = sessionRef->getSession()) {
                const std::string path = back.substr(0, back.find('?'));
                session->setAuthnURI(ZKNStringRef(path.c_str(), static_cast<int>(path.size())));
            }
            return 0;
        }
        return DVZIC0093I;
    }
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        std::string user;
        ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
        if (session != nullptr && !session->isUnauthCred() && session->userName() != nullptr)
            user = text(*session->userName());
        return sendForm(transaction, -1, user, pathOf(transaction));
    }

protected:
    /* The user the posted password belongs to; false: not a login of this
     * kind. */
    virtual bool principal(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, std::string* user) = 0;

private:
    /* The form for this request; errorCode -1: none. The page generator
     * answers 406 itself when no copy fits the browser. */
    uint32_t sendForm(ZKNProxyTransaction* transaction, int errorCode, const std::string& user,
                      const std::string& back) const {
        const ZKNStringRef userName(user.data(), static_cast<int>(user.size()));
        const ZKNStringRef postURL(m_uri.data(), static_cast<int>(m_uri.size()));
        ZKNMacro::Elements elements(transaction->cachingAllocator(), errorCode, 0,
                                    user.empty() ? nullptr : &userName, &postURL, nullptr);
        // A path of this server, never the absolute URL the page would
        // otherwise take from the request.
        elements.url.set(back.data(), static_cast<int>(back.size()));
        return static_cast<uint32_t>(m_page.constructResponse(transaction, &elements, false));
    }

    ZKNModuleInitFlag m_initialized;
    std::string m_prefix;
    const char* m_defaultURI;
    ZKNAuthnType m_type;
    int m_uriFlags;
    std::string m_uri;
    ZKNProxyMacroResponse m_page;
};

}  // namespace zkntest_module

#endif
