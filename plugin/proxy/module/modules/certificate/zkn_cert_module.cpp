// The client-certificate module's object and authentication kind.
#include "zkn_cert_module.h"

#include <string.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_certificate.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_ssl_session.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNCertModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNCertAuthModule)

namespace {

enum { kSvcModule = 6 };
// The certificate-data identifiers the "ssl" mechanism reads.
constexpr uint32_t kSubjectDN = 616;
constexpr uint32_t kIssuerDN = 656;
constexpr uint32_t kSerialNumber = 602;

}  // namespace

#define CERT_TRACE(level, ...)                                                              \
    do {                                                                                    \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);    \
    } while (0)

ZKNCertAuthModule::ZKNCertAuthModule() : ZKNYTAuthModule("ssl", true) {}

ZKNCertAuthModule::~ZKNCertAuthModule() { shutdown(); }

uint32_t ZKNCertAuthModule::initialize() {
    ZKNModule* module = getModule();
    if (module == nullptr) return DVZIC0016E;
    return m_marker.registerFor(*module, "certificate");
}

uint32_t ZKNCertAuthModule::shutdown() {
    m_marker.release();
    return 0;
}

uint32_t ZKNCertAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNProxyRequest* request = transaction->request();
    int secure = 0;
    const unsigned long asked = request->getSecurity(&secure);
    if (asked != 0) {
        char why[KV_MSG_ERROR_TEXT_SIZE] = {};
        int ignored = 0;
        kv_error_inq_text(asked, reinterpret_cast<unsigned char*>(why), &ignored);
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0768E, virtualHostName().getData(),
                   name().getData(), why, static_cast<unsigned>(asked));
        return DVZIC0002E;
    }
    if (secure == 0) return DVZIC0002E;
    ZKNProxySSLSession* ssl = request->getSSLSession();
    if (ssl == nullptr || !ssl->canRequestClientCert()) return DVZIC0002E;
    ZKNSession* session = sessionRef->getSession();
    if (ssl->clientCertRequested() ||
        (session != nullptr && session->getSessionData(m_marker.key()) != nullptr))
        return DVZIC0002E;
    const unsigned long requested = ssl->requestClientCert();
    if (requested != 0) return static_cast<uint32_t>(requested);

    const bool made = session == nullptr;
    if (made) {
        session = createSession();
        if (session == nullptr) return DVZIC0012E;
        session->lock(true);
    }
    uint32_t status = session->setSessionData(m_marker.key(), m_marker.creator()->createData(), true);
    if (status == 0 && made) status = sessionRef->setSession(session);
    if (status != 0) {
        if (made) {
            // Held by nobody yet: the reference takes it only to end it.
            sessionRef->setSession(session);
            sessionRef->destroySession();
        }
        return status;
    }
    CERT_TRACE(5, "%s", "ZKNCertAuthModule::generateAuthRequest - client certificate requested\n");
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

uint32_t ZKNCertAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;
    ZKNProxySSLSession* ssl = transaction->request()->getSSLSession();
    ZKNCertificate* certificate = ssl != nullptr ? ssl->getClientCert() : nullptr;
    if (certificate == nullptr) return DVZIC0002E;
    CERT_TRACE(5, "%s", "Client certificate presented:\n");

    // The texts are terminated copies; the mechanisms of this system also
    // read each element's length.
    ZKNString subject(transaction->cachingAllocator()), issuer(transaction->cachingAllocator()),
        serial(transaction->cachingAllocator());
    ytauthn_cert_element_t elements[3] = {};
    uint32_t count = 0;
    auto append = [&](unsigned long read, const ZKNStringRef& value, ZKNString& copy, uint32_t type,
                      const char* format) {
        if (read != 0 || value.getData() == nullptr || !copy.set(value.getData(), value.getLen())) return;
        elements[count].type = type;
        elements[count].data = const_cast<char*>(copy.getNullTermData());
        elements[count].size = static_cast<uint32_t>(copy.getLen());
        ++count;
        CERT_TRACE(5, format, copy.getNullTermData());
    };
    ZKNStringRef value;
    append(certificate->getSubjectDN(&value), value, subject, kSubjectDN, "user - \"%s\"\n");
    value = ZKNStringRef();
    append(certificate->getIssuerDN(&value), value, issuer, kIssuerDN, "issuer - \"%s\"\n");
    value = ZKNStringRef();
    append(certificate->getSerialNumber(&value), value, serial, kSerialNumber, "SN - \"%s\"\n");
    if (count == 0) return DVZIC0002E;

    ytauthn_ssl_info_t record{count, elements};
    const char* principal = subject.getLen() > 0 ? subject.getNullTermData() : "";
    const uint32_t status = doAuthenticate(transaction, sessionRef, zkn_cert_authn_type, principal, &record, nullptr,
                                           nullptr, nullptr, true);
    if (status == 0) {
        if (ZKNSession* now = sessionRef->getSession()) now->setNoLogout(true);
        return 0;
    }
    // A refused certificate lets the other kinds try.
    return status == DVZIC0387E ? DVZIC0002E : status;
}
