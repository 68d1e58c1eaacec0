// The token-card library's authentication kind: the token login page, the
// next-token page, and both POSTs checked with the "token-card" mechanism.
#include <string.h>

#include "kv/ytauthn.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_token_module.h"

namespace {

constexpr ZKNAuthnType kTokenType = 0x544B;  // 'T','K': "twoFactor"
constexpr uint32_t kAuthnFailed = DVZIC0387E;
constexpr uint32_t kNoPasscode = 0x132120C8u;
constexpr unsigned long kNextCodeRequired = 0x132120D1ul;

}  // namespace

#define TOKEN_TRACE(level, ...)                                                                \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNTokenAuthModule::ZKNTokenAuthModule() : ZKNYTAuthModule("token-card", true) {}

ZKNTokenAuthModule::~ZKNTokenAuthModule() { shutdown(); }

uint32_t ZKNTokenAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNTokenModule*>(getModule());
    if (m_module == nullptr) {
        m_initialized.clear();
        return DVZIC0016E;
    }
    const ZKNString& loginURI = m_module->loginURI();
    const ZKNString& nextURI = m_module->nextTokenURI();
    const ZKNString loginFields[] = {ZKNString(zkn_token_login_user_field, -1),
                                     ZKNString(zkn_token_login_password_field, -1)};
    status = m_loginAssistant.initialize(this, ZKNLCPStringRef(m_module->loginPage().getData()),
                                         ZKNStringRef(loginURI.getData(), loginURI.getLen()), loginFields, 2, 0);
    if (status == 0) {
        const ZKNString nextFields[] = {ZKNString(zkn_next_token_user_field, -1),
                                        ZKNString(zkn_next_token_password_field, -1)};
        status = m_nextTokenAssistant.initialize(this, ZKNLCPStringRef(m_module->nextTokenPage().getData()),
                                                 ZKNStringRef(nextURI.getData(), nextURI.getLen()), nextFields, 2, 0);
    }
    // The login URI skips the decision and is a form-posting URI; the
    // next-token URI is only a form-posting URI.
    if (status == 0) status = registerURI(loginURI, 3, 0);
    if (status == 0) status = registerURI(nextURI, 1, 0);
    if (status == 0 && m_module->loginPage().getLen() > 0 && m_module->loginPage().getData()[0] == '/')
        status = registerURI(m_module->loginPage(), 2, 0);
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNTokenAuthModule::shutdown() {
    m_loginAssistant.shutdown();
    m_nextTokenAssistant.shutdown();
    m_initialized.clear();
    return 0;
}

uint32_t ZKNTokenAuthModule::generateResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                              uint32_t status, bool preserveRequest) {
    ZKNMacro::Elements elements(transaction->cachingAllocator(), status == 0 ? -1 : static_cast<int>(status), 0,
                                nullptr, nullptr, nullptr);
    elements.oldSession = sessionRef != nullptr && sessionRef->getSessionNotFound();
    return m_loginAssistant.generateFormRequest(transaction, sessionRef, &elements, preserveRequest);
}

uint32_t ZKNTokenAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNString values[2] = {ZKNString(transaction->cachingAllocator()), ZKNString(transaction->cachingAllocator())};
    bool nextCode = false;
    uint32_t status = m_loginAssistant.verifyRequest(transaction);
    if (status == 0) {
        // The login URI asked for without a POST: the web server's 404 is
        // on its way.
        if (transaction->rspIsPending()) return 0;
        status = m_loginAssistant.retrievePostData(transaction, values);
    } else {
        status = m_nextTokenAssistant.verifyRequest(transaction);
        if (status != 0) return status;
        if (transaction->rspIsPending()) return 0;
        status = m_nextTokenAssistant.retrievePostData(transaction, values);
        nextCode = true;
    }
    if (status == DVZIC4079E) {
        // A code posted from another site's page: a failed attempt, not
        // tried; the login page again, without what that page carried.
        auditRefusal(transaction, sessionRef, kTokenType, status);
        const uint32_t page = generateResponse(transaction, sessionRef, status, false);
        return page == 0 ? kAuthnFailed : page;
    }
    if (status != 0) return status;
    if (nextCode && values[0].isEmpty()) values[0].set("unknown", -1);
    ZKNString& user = values[0];
    ZKNString& code = values[1];
    if (user.isEmpty() || code.isEmpty()) {
        // Nothing to ask the token server. A page on its way goes with the
        // framework's "failed, page set" status: with any other the page
        // would give way to an error page.
        const uint32_t page = generateResponse(transaction, sessionRef, kNoPasscode);
        return page == 0 ? kAuthnFailed : page;
    }
    TOKEN_TRACE(5, "ZKNTokenAuthModule::authenticating - %s", user.getNullTermData());

    // The token-card mechanism knows the second pass of a next-code
    // dialogue by the user name given again as the password.
    ytauthn_token_info_t record{const_cast<char*>(user.getNullTermData()),
                                nextCode ? const_cast<char*>(user.getNullTermData()) : nullptr,
                                const_cast<char*>(code.getNullTermData())};
    unsigned long major = 0;
    uint32_t result = doAuthenticate(transaction, sessionRef, kTokenType, user.getNullTermData(), &record, nullptr,
                                     &major, nullptr, true);
    memset(code.getWritableData(), 0, static_cast<size_t>(code.getLen()));

    if (major == kNextCodeRequired) {
        const ZKNStringRef name(user.getData(), user.getLen());
        ZKNMacro::Elements elements(transaction->cachingAllocator(), static_cast<int>(kNextCodeRequired), 0, &name,
                                    nullptr, nullptr);
        elements.oldSession = sessionRef->getSessionNotFound();
        const uint32_t page = m_nextTokenAssistant.generateFormRequest(transaction, sessionRef, &elements, true);
        // Not logged in yet: the page goes out as after a failed attempt.
        if (page == 0) return kAuthnFailed;
        result = page;
    }
    if (result == kAuthnFailed) {
        const uint32_t page = generateResponse(transaction, sessionRef, static_cast<uint32_t>(major));
        if (page != 0) result = page;
    }
    return result;
}

uint32_t ZKNTokenAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    return generateResponse(transaction, sessionRef, 0);
}

uint32_t ZKNTokenAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                     int flag) {
    const uint32_t status = generateAuthRequest(transaction, sessionRef, flag);
    if (status == 0) transaction->response()->setCode(401);
    return status;
}

uint32_t ZKNTokenAuthModule::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  uint32_t status) {
    if (status != 0 && status != DVZIC0093I) return status;
    if (transaction->rspIsPending()) return status;
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    ZKNStringRef authenticatedBy;
    if (session == nullptr || session->getAuthModuleName(&authenticatedBy) != 0) return status;
    if (authenticatedBy.getLen() != name().getLen() ||
        memcmp(authenticatedBy.getData(), name().getData(), static_cast<size_t>(name().getLen())) != 0)
        return status;
    return m_loginAssistant.generatePostResponse(transaction, sessionRef);
}
