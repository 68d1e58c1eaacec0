// The forms library's authentication kind: the login page and its POST.
#include <string.h>

#include "kv/ytauthn.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_http_auth_hdr.h"
#include "zkn/zkn_trace.h"
#include "zkn_forms_module.h"

namespace {

constexpr ZKNAuthnType kFormsType = 0x464D;  // 'F','M': "formsPassword"
constexpr uint32_t kAuthnFailed = DVZIC0387E;
constexpr uint32_t kNoPassword = 0x132120C8u;

const char kUserField[] = "username";
const char kPasswordField[] = "password";

/* The authentication service's failed-login statuses all show one text. */
int pageStatus(uint32_t status) {
    switch (status) {
    case 0:
        return -1;
    case 0x132120C9u:
    case 0x132120CAu:
    case 0x14C01422u:
    case 0x14C0142Bu:
    case 0x14C0142Cu:
        return static_cast<int>(kNoPassword);
    default:
        return static_cast<int>(status);
    }
}

/* The text in the local code page, or as it is when it cannot be held
 * there. */
void toLocal(const ZKNString& utf8, ZKNString* out) {
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    ZKNString local;
    if (converter.doAppend(local, utf8.getData(), utf8.getLen()) == 0)
        out->set(local.getData(), local.getLen());
    else
        out->set(utf8.getData(), utf8.getLen());
}

}  // namespace

#define FORMS_TRACE(level, ...)                                                                \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNFormsAuthModule::ZKNFormsAuthModule() : ZKNYTAuthModule("password", true) {}

ZKNFormsAuthModule::~ZKNFormsAuthModule() { shutdown(); }

uint32_t ZKNFormsAuthModule::initialize() {
    ZKN_ASSERT(configMgr() != nullptr);
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    status = ZKNFormsData::acquireAllocator();
    if (status != 0) {
        m_initialized.clear();
        return status;
    }
    m_module = static_cast<ZKNFormsModule*>(getModule());
    m_instance = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
    if (m_instance == nullptr) {
        m_initialized.clear();
        return DVZIC0012E;
    }

    ZKNModuleConfig config(*this);
    const int form = config.add("login-form", ZKNModuleConfig::kString, "login.html");
    const int uri = config.add("login-uri", ZKNModuleConfig::kString, "/qzrvlogin.form");
    const int baHeader = config.add("create-ba-hdr", ZKNModuleConfig::kBoolean, "true");
    const int utf8 = config.add("use-utf8", ZKNModuleConfig::kBoolean, "true");
    status = config.load(true);
    if (status == 0) {
        zkn_forms_absolute_uri(config.string(uri), &m_loginURI);
        m_createBAHeader = config.boolean(baHeader);
        m_useUTF8 = config.boolean(utf8);
        status = registerURI(m_loginURI, 3, 0);
    }
    const char* page = config.string(form) != nullptr ? config.string(form) : "";
    if (status == 0 && page[0] == '/') status = registerURI(ZKNString(page, -1), 2, 0);
    if (status == 0) {
        const ZKNString fields[] = {ZKNString(kUserField, -1), ZKNString(kPasswordField, -1)};
        status = m_assistant.initialize(this, ZKNLCPStringRef(page), ZKNStringRef(m_loginURI.getData(), m_loginURI.getLen()),
                                        fields, 2, 0);
    }
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNFormsAuthModule::shutdown() {
    m_assistant.shutdown();
    m_initialized.clear();
    return 0;
}

uint32_t ZKNFormsAuthModule::generateResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                              uint32_t status, bool preserveRequest) {
    ZKNMacro::Elements elements(transaction->cachingAllocator(), pageStatus(status), 0, nullptr, nullptr, nullptr);
    elements.oldSession = sessionRef != nullptr && sessionRef->getSessionNotFound();
    const uint32_t sent = m_assistant.generateFormRequest(transaction, sessionRef, &elements, preserveRequest);
    FORMS_TRACE(7, "%s", "ZKNFormsAuthModule::generateResponse - new req generated");
    return sent;
}

uint32_t ZKNFormsAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    uint32_t status = m_assistant.verifyRequest(transaction);
    if (status != 0) return status;
    // The login URI asked for without a POST: the web server's 404 is on
    // its way, and there is no form to read (nor a failure to report).
    if (transaction->rspIsPending()) return 0;

    ZKNString values[2] = {ZKNString(transaction->cachingAllocator()), ZKNString(transaction->cachingAllocator())};
    status = m_assistant.retrievePostData(transaction, values);
    if (status == DVZIC4079E) {
        // A login posted from another site's page: a failed attempt, not
        // tried, and the page again without what that page carried (its
        // hidden fields would come back after the user's own login).
        auditRefusal(transaction, sessionRef, kFormsType, status);
        const uint32_t page = generateResponse(transaction, sessionRef, status, false);
        return page != 0 ? page : kAuthnFailed;
    }
    if (status != 0) return status;
    ZKNString& user = values[0];
    ZKNString& password = values[1];
    FORMS_TRACE(5, "ZKNFormsAuthModule::authenticating - %s", user.getNullTermData());

    uint32_t result;
    unsigned long major = 0;
    if (password.isEmpty()) {
        // Nothing to ask the authentication service.
        major = kNoPassword;
        result = kAuthnFailed;
    } else {
        ytauthn_passwd_info_t record{const_cast<char*>(user.getNullTermData()),
                                     const_cast<char*>(password.getNullTermData())};
        result = doAuthenticate(transaction, sessionRef, kFormsType, user.getNullTermData(), &record, nullptr, &major,
                                nullptr, true);
    }

    if (result == 0 && m_createBAHeader) {
        ZKNString headerUser(transaction->cachingAllocator()), headerPassword(transaction->cachingAllocator());
        if (m_useUTF8) {
            headerUser.set(user.getData(), user.getLen());
            headerPassword.set(password.getData(), password.getLen());
        } else {
            toLocal(user, &headerUser);
            toLocal(password, &headerPassword);
        }
        ZKNHTTPAuthHdr header;
        status = static_cast<uint32_t>(header.set(ZKNHTTPAuthHdr::zkn_auth_basic,
                                                  ZKNStringRefT<char>(headerUser.getData(), headerUser.getLen()),
                                                  ZKNStringRefT<char>(headerPassword.getData(), headerPassword.getLen())));
        memset(headerPassword.getWritableData(), 0, static_cast<size_t>(headerPassword.getLen()));
        ZKNStringRef value;
        if (status == 0) status = static_cast<uint32_t>(header.getAuthHdr(&value));
        ZKNSession* session = sessionRef->getSession();
        if (status == 0 && session != nullptr) {
            ZKNFormsData* data = ZKNFormsData::make(ZKNStringRef(m_instance));
            if (data == nullptr) {
                status = DVZIC0012E;
            } else {
                data->authHdrData(value);
                status = session->setSessionData(m_module->formsDataKey(), data, true);
                if (status != 0) data->deleteMe();
            }
        }
        memset(password.getWritableData(), 0, static_cast<size_t>(password.getLen()));
        return status;
    }
    memset(password.getWritableData(), 0, static_cast<size_t>(password.getLen()));

    if (result == kAuthnFailed) {
        const uint32_t page = generateResponse(transaction, sessionRef, static_cast<uint32_t>(major));
        return page != 0 ? page : kAuthnFailed;
    }
    return result;
}

uint32_t ZKNFormsAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    return generateResponse(transaction, sessionRef, 0);
}

uint32_t ZKNFormsAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                     int flag) {
    const uint32_t status = generateAuthRequest(transaction, sessionRef, flag);
    if (status == 0) transaction->response()->setCode(401);
    return status;
}

uint32_t ZKNFormsAuthModule::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  uint32_t status) {
    if (status != 0 && status != DVZIC0093I) return status;
    // The login URI asked for without a POST has its answer already.
    if (transaction->rspIsPending()) return status;
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    ZKNStringRef authenticatedBy;
    if (session == nullptr || session->getAuthModuleName(&authenticatedBy) != 0) return status;
    if (authenticatedBy.getLen() != name().getLen() ||
        memcmp(authenticatedBy.getData(), name().getData(), static_cast<size_t>(name().getLen())) != 0)
        return status;
    return m_assistant.generatePostResponse(transaction, sessionRef);
}
