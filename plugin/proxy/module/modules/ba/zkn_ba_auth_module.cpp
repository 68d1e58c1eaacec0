// The basic-authentication library's authentication kind.
#include <string.h>

#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_http_auth_hdr.h"
#include "zkn/zkn_trace.h"
#include "zkn_ba_module.h"

namespace {

enum { kSvcModule = 6 };

constexpr ZKNAuthnType kBasicType = 0x4241;  // 'B','A': "basicAuthRFC2617"
constexpr uint32_t kAuthnFailed = DVZIC0387E;
constexpr uint32_t kPasswordExpired = DVZIC0391E;

const char kAuthorization[] = "Authorization";

}  // namespace

#define BA_TRACE(level, ...)                                                                   \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNBAAuthModule::ZKNBAAuthModule() : ZKNYTAuthModule("password", true) {}

ZKNBAAuthModule::~ZKNBAAuthModule() { shutdown(); }

uint32_t ZKNBAAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNBAModule*>(getModule());
    m_instance = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
    ZKNModuleConfig config(*this);
    const int realm = config.add("basic-auth-realm", ZKNModuleConfig::kString, virtualHostName().getData());
    status = m_instance != nullptr ? config.load() : DVZIC0012E;
    if (status == 0) {
        // Written as the scheme word in lower case and the realm without
        // quotation marks, as browsers have always taken it.
        m_challenge.set("basic realm=", -1);
        if (config.string(realm) != nullptr) m_challenge.append(config.string(realm), -1);
        status = ZKNBAData::acquireAllocator();
    }
    if (status == 0) status = static_cast<uint32_t>(m_charsetDecoder.initialize(*configMgr(), virtualHostName()));
    if (status == 0)
        status = static_cast<uint32_t>(
            m_messages.initialize(*configMgr(), ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen())));
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNBAAuthModule::shutdown() {
    m_initialized.clear();
    return 0;
}

uint32_t ZKNBAAuthModule::setAuthHeader(ZKNProxyTransaction* transaction, ZKNSessionRef*, uint32_t status) {
    if (status != 0) m_messages.sendMsg(transaction, static_cast<int>(status));
    ZKNProxyResponse* response = transaction->response();
    // Added, not set: the other authentication kinds of the host may add
    // their own challenges to the same response.
    unsigned long failed =
        response->addHeader(ZKNStringRef("WWW-Authenticate"), ZKNStringRef(m_challenge.getData(), m_challenge.getLen()));
    if (failed != 0) return static_cast<uint32_t>(failed);
    failed = response->setCode(401);
    if (failed != 0) return static_cast<uint32_t>(failed);
    BA_TRACE(7, "%s", "ZKNBAAuthModule::generateAuthReq - new req generated");
    transaction->setAnswerCode(zkn_send_default_rsp_to_client);
    return DVZIC0092I;
}

uint32_t ZKNBAAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->reauthenticating()) {
        BA_TRACE(1, "%s", "ZKNBAAuthModule::authenticate - module is not supported for reauthentication");
        return DVZIC0001E;
    }
    if (session != nullptr && session->getPasswordExpired()) return DVZIC0002E;

    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef value;
    if (request->getUTF8Header(ZKNStringRef(kAuthorization), &value) != 0 || value.getData() == nullptr)
        return DVZIC0002E;
    ZKNHTTPAuthHdr header;
    uint32_t status = static_cast<uint32_t>(header.set(value));
    if (status == DVZIC0002E) return status;
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0401E, virtualHostName().getData(),
                   name().getData());
        return status;
    }
    ZKNStringRefT<char> rawUser, rawPassword;
    header.getUserName(&rawUser);
    header.getPassword(&rawPassword);

    if (rawPassword.getLen() == 0) {
        // Nothing to ask the mechanism: the challenge again.
        status = kAuthnFailed;
    } else {
        ZKNStringRef acceptCharset;
        if (request->getUTF8Header(ZKNStringRef("Accept-Charset"), &acceptCharset) != 0 ||
            acceptCharset.getData() == nullptr)
            acceptCharset.set("", 0);
        ZKNNCPStringRef userAgent;
        if (request->getNCPHeader(ZKNStringRef("User-Agent"), &userAgent) != 0 || userAgent.getData() == nullptr)
            userAgent.set("", 0);
        ZKNCharsetDecoder::Context context;
        ZKNString user(transaction->cachingAllocator()), password(transaction->cachingAllocator());
        if (m_charsetDecoder.decode(acceptCharset, userAgent, rawUser, &user, &context) != 0) {
            user.set(rawUser.getData(), rawUser.getLen());
            BA_TRACE(2, "Failed to decode the username (%s)", user.getNullTermData());
            password.set(rawPassword.getData(), rawPassword.getLen());
        } else if (m_charsetDecoder.decode(context, rawPassword, &password) != 0) {
            password.set(rawPassword.getData(), rawPassword.getLen());
        }
        BA_TRACE(5, "ZKNBAAuthModule::authenticating user - %s", user.getNullTermData());
        ytauthn_passwd_info_t record{const_cast<char*>(user.getNullTermData()),
                                     const_cast<char*>(password.getNullTermData())};
        unsigned long major = 0;
        status = doAuthenticate(transaction, sessionRef, kBasicType, user.getNullTermData(), &record, nullptr, &major,
                                nullptr, true);
        memset(password.getWritableData(), 0, static_cast<size_t>(password.getLen()));
        session = sessionRef->getSession();
        if ((status == 0 || status == kPasswordExpired) && session != nullptr) {
            // The browser sends these credentials with every request: the
            // session cannot be logged out while it does.
            session->setNoLogout(true);
            if (status == kPasswordExpired) {
                ZKNStringRef full;
                if (request->getFullURL(&full) == 0) session->setPostAuthURL(full);
                session->setPasswordExpired(true);
            }
            ZKNBAData* data = ZKNBAData::make(ZKNStringRef(m_instance));
            if (data != nullptr && data->setBAData(value) &&
                session->setSessionData(m_module->baDataKey(), data, true) == 0) {
                BA_TRACE(2, "ZKNBAAuthModule::authenticate - the header that authenticated %s is recorded",
                         user.getNullTermData());
            } else if (data != nullptr) {
                data->deleteMe();
            }
        }
    }
    if (status == kAuthnFailed) {
        const uint32_t challenged = setAuthHeader(transaction, sessionRef, 0);
        if (challenged != DVZIC0092I) return challenged;
    }
    return status;
}

uint32_t ZKNBAAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                  int reauthenticate) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (reauthenticate != 0 || (session != nullptr && session->reauthenticating())) {
        BA_TRACE(1, "%s", "ZKNBAAuthModule::generateHTTPAuthRequest - module is not supported for reauthentication");
        return DVZIC0001E;
    }
    ZKNStringRef value;
    if (transaction->request()->getUTF8Header(ZKNStringRef(kAuthorization), &value) != 0 || value.getData() == nullptr)
        return setAuthHeader(transaction, sessionRef, 0);
    ZKNHTTPAuthHdr header;
    const uint32_t status = static_cast<uint32_t>(header.set(value));
    if (status == 0) return DVZIC0389E;
    if (status == DVZIC0002E) return setAuthHeader(transaction, sessionRef, 0);
    return status;
}

uint32_t ZKNBAAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                              int reauthenticate) {
    return generateHTTPAuthRequest(transaction, sessionRef, reauthenticate);
}
