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
#include "zkn/module/zkn_form_assistant.h"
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

/* A login through a form for the tests, on the login-form assistant (the
 * one login-form contract of the module libraries). The form is the
 * "<prefix>-page" resource (required): the name of a page file below the
 * page root, kept in one copy per language and character set, or a URL to
 * send the browser to. It answers a request that needs the login, in the
 * copy the host's locale decision picks for the browser, and again, with
 * the failure's status, after a wrong password. The form posts "password"
 * (with the user of principal()) and the assistant's hidden fields
 * ("zkn_url", the page to come back to) to "<prefix>-uri", or with
 * "%POST_URL%" to the page asked for with that URI as its query. The user
 * is authenticated through the "password" mechanism. */
class FormLoginKind : public ZKNYTAuthModule {
public:
    /* uriFlags: how the posting URI is registered; 3 (body and no decision)
     * for a first login, 1 (body only) where the URI must be decided like any
     * object, so that a session below its level reaches authenticate through
     * the upgrade. withUser: the form posts "username" too. */
    FormLoginKind(const char* prefix, const char* defaultURI, ZKNAuthnType type, int uriFlags = 3,
                  bool withUser = true)
        : ZKNYTAuthModule("password", true), m_prefix(prefix), m_defaultURI(defaultURI), m_type(type),
          m_uriFlags(uriFlags), m_withUser(withUser) {}

    uint32_t initialize() override {
        uint32_t status = m_initialized.begin();
        if (status != 0) return status;
        ZKNModuleConfig config(*this);
        const int uri = config.add((m_prefix + "-uri").c_str(), ZKNModuleConfig::kString, m_defaultURI);
        const int page = config.add((m_prefix + "-page").c_str(), ZKNModuleConfig::kString, nullptr, true);
        status = config.load();
        if (status == 0) {
            m_uri = config.string(uri);
            const ZKNString fields[] = {ZKNString("password", -1), ZKNString("username", -1)};
            // Every copy of the page is read now, for this module's host.
            status = m_assistant.initialize(this, ZKNLCPStringRef(config.string(page)),
                                            ZKNStringRef(m_uri.c_str(), static_cast<int>(m_uri.size())), fields,
                                            m_withUser ? 2 : 1, 0);
        }
        if (status == 0) status = registerURI(ZKNString(m_uri.c_str(), -1), m_uriFlags, 0);
        if (status != 0) {
            m_assistant.shutdown();
            m_initialized.clear();
        }
        return status;
    }
    uint32_t shutdown() override {
        m_assistant.shutdown();
        m_initialized.clear();
        return 0;
    }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        uint32_t status = m_assistant.verifyRequest(transaction);
        if (status != 0) return status;
        if (transaction->rspIsPending()) return 0;  // the web server's 404
        ZKNString values[2];
        status = m_assistant.retrievePostData(transaction, values);
        if (status != 0) return status;
        std::string user = m_withUser ? text(values[1]) : std::string();
        const std::string password = text(values[0]);
        if (!principal(transaction, sessionRef, &user)) return DVZIC0002E;
        ytauthn_passwd_info_t record{user.data(), const_cast<char*>(password.data())};
        status = doAuthenticate(transaction, sessionRef, m_type, user.c_str(), &record, nullptr, nullptr, nullptr, true);
        if (status == DVZIC0387E) {
            // The form again, still leading back to the same page.
            const uint32_t page = sendForm(transaction, sessionRef, static_cast<int>(status), user);
            return page != 0 ? page : status;
        }
        if (status != 0) return status;
        // Back to the page first asked for, when it is one of this server's;
        // the session counts as authenticated at that page.
        status = m_assistant.generatePostResponse(transaction, sessionRef);
        return status;
    }
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        return sendForm(transaction, sessionRef, -1, std::string());
    }

protected:
    /* The user the posted password belongs to (*user holds the posted user
     * name, when the form has one); false: not a login of this kind. */
    virtual bool principal(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, std::string* user) = 0;

private:
    /* The form for this request; errorCode -1: none. The page generator
     * answers 406 itself when no copy fits the browser. */
    uint32_t sendForm(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int errorCode,
                      const std::string& user) const {
        const ZKNStringRef userName(user.data(), static_cast<int>(user.size()));
        ZKNMacro::Elements elements(transaction->cachingAllocator(), errorCode, 0,
                                    user.empty() ? nullptr : &userName, nullptr, nullptr);
        return m_assistant.generateFormRequest(transaction, sessionRef, &elements, true);
    }

    ZKNModuleInitFlag m_initialized;
    std::string m_prefix;
    const char* m_defaultURI;
    ZKNAuthnType m_type;
    int m_uriFlags;
    bool m_withUser;
    std::string m_uri;
    ZKNFormAssistant m_assistant;
};

}  // namespace zkntest_module

#endif
