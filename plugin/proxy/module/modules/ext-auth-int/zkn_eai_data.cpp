// The session data of the external authentication interface: the
// remembered request, the waiting credential and the finishing of the
// remembered request after the login.
#include <stdlib.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_eai_module.h"

namespace {

// One object carries a login from the first refused request to its replay. initialize records the
// URL, method and POST body, setCredential parks the credential until the authentication module
// takes it with clearCredential, and generateResponse sends the browser back. A remembered body
// needs two steps: a redirect to the URL with the marker as its query, then the restoring of the
// stored request when that marked request arrives. getData and setData carry the same state
// through a table. The object owns its credential handle, and zero means that there is none.
enum { kSvcModule = 6 };

const ZKNStringRef urlName("com.bexolin.dv.sarnik.ext-auth-int.url");
const ZKNStringRef methodName("com.bexolin.dv.sarnik.ext-auth-int.method");
const ZKNStringRef bodyName("com.bexolin.dv.sarnik.ext-auth-int.body");
const ZKNStringRef credentialName("com.bexolin.dv.sarnik.ext-auth-int.credential");
const ZKNStringRef reauthName("com.bexolin.dv.sarnik.ext-auth-int.is_reauthenticaing");
const char kNoCredential[] = "null";
const char kLevelAttribute[] = "AUTHENTICATION_LEVEL";

// A null pointer or a length of zero or less gives the empty string, so unset references can be
// passed in.
std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

// Used for the optional items in setData: an absent entry becomes success, and other failures stay
// as they are.
uint32_t absentIsFine(uint32_t status) { return status == DVZIC0002E ? 0 : status; }

}  // namespace

const ZKNStringRef ZKNExtAuthIntData::m_type("ext-auth-int");
const char* const ZKNExtAuthIntData::marker = "ext-svc-auth-redirect";

ZKNExtAuthIntData::Creator::Creator(const ZKNStringRef& instance, int maxBody, ZKNAllocator* allocator)
    : ZKNSessionDataCreator(ZKNExtAuthIntData::m_type, instance, allocator), m_keptInstance(zkn_module_intern_name(instance)),
      m_maxBody(maxBody) {}

ZKNSessionData* ZKNExtAuthIntData::Creator::createData() const {
    // Without an interned name no object can be made, so callers must expect null.
    if (m_keptInstance == nullptr) return nullptr;
    return new (getAllocator()) ZKNExtAuthIntData(ZKNStringRef(m_keptInstance), m_maxBody);
}

ZKNExtAuthIntData::ZKNExtAuthIntData(const ZKNStringRef& instance, int maxBody)
    : ZKNSessionData(m_type, instance), m_maxBody(maxBody) {}

ZKNExtAuthIntData::~ZKNExtAuthIntData() {
    // Whoever takes the handle over must have it cleared here first, or it would be deleted while
    // in use elsewhere.
    if (m_credential != 0) azn_creds_delete(&m_credential);
    if (!m_body.empty()) memset(m_body.data(), 0, m_body.size());
}

// The body is settled before the URL and method are stored, so a return for missing body data
// leaves those two untouched. Requests that are not POSTs skip the body part entirely.
uint32_t ZKNExtAuthIntData::initialize(ZKNProxyTransaction* transaction, bool isPost) {
    ZKNProxyRequest* request = transaction->request();
    if (isPost) {
        unsigned int contentLength = 0;
        ZKNBuffer body;
        if (request->getContentLength(&contentLength) != 0) contentLength = 0;
        if (request->getPostData(&body) != 0) body.set(static_cast<const unsigned char*>(nullptr), 0);
        const unsigned int held = static_cast<unsigned int>(body.getLen() > 0 ? body.getLen() : 0);
        // The larger of the announced and the received length counts. With no Content-Length and
        // 300 bytes held the length is 300; with 500 announced and 200 held it is 500.
        const unsigned int length = contentLength > held ? contentLength : held;
        // This test comes before the one for missing bytes, so a body announced as too long is
        // never fetched. A negative limit counts as zero.
        if (length > static_cast<unsigned int>(m_maxBody > 0 ? m_maxBody : 0)) {
            // Too long to keep: after the login the browser goes back to
            // the URL without the body.
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1115W, static_cast<int>(length),
                       m_maxBody);
            m_body.clear();
        } else if (held < contentLength) {
            // If the body was already asked for and is still short, asking again could go on
            // without end, so this is an error.
            if (request->bodyRequested()) return DVZIC0257E;
            request->retrieveBody(static_cast<int>(contentLength));
            // The answer code tells the caller that the request is waiting for more data; the
            // status returned with it keeps the login from going on with half a body.
            transaction->setAnswerCode(zkn_require_more_body_data);
            return DVZIC0002E;
        } else {
            m_body.assign(reinterpret_cast<const char*>(body.getData()), held);
        }
    }
    ZKNStringRef full;
    const unsigned long status = request->getFullURL(&full);
    if (status != 0) return static_cast<uint32_t>(status);
    m_url = text(full);
    ZKNStringRef method;
    if (request->getMethod(&method) == 0) m_method = text(method);
    changed();
    return 0;
}

// Ownership moves in: the caller's handle is set to zero so that it cannot be freed twice. A
// credential already waiting is deleted first, and a null pointer simply removes it.
void ZKNExtAuthIntData::setCredential(azn_creds_h_t* credential) {
    if (m_credential != 0) azn_creds_delete(&m_credential);
    m_credential = credential != nullptr ? *credential : 0;
    if (credential != nullptr) *credential = 0;
    m_level = -1;
    changed();
}

void ZKNExtAuthIntData::clearCredential() {
    if (m_credential == 0) return;
    // The handle is dropped without being deleted. The caller must have passed it on already, or
    // hold a copy and free it.
    m_credential = 0;
    m_level = -1;
    changed();
}

int ZKNExtAuthIntData::getAuthnLevel() {
    // The level is read from the credential once and then kept. -1 means not read yet, which is
    // why a change of credential through the two methods above resets it.
    if (m_level != -1) return m_level;
    azn_string_t value = nullptr;
    if (m_credential == 0 || azn_creds_get_attr_value_string(m_credential, 0, kLevelAttribute, &value) != 0 ||
        value == nullptr) {
        m_level = 1;
    } else {
        // strtol gives 0 for text that does not start with a number, so such an attribute yields 0
        // and not the default of 1.
        m_level = static_cast<int>(strtol(value, nullptr, 10));
    }
    if (value != nullptr) azn_release_string(&value);
    return m_level;
}

// The stored URL and method are written even when empty, but the body only when there is one. The
// credential item is always needed because setData insists on it.
uint32_t ZKNExtAuthIntData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addString(urlName, ZKNStringRef(m_url.c_str(), static_cast<int>(m_url.size())));
    if (status == 0)
        status = table.addString(methodName, ZKNStringRef(m_method.c_str(), static_cast<int>(m_method.size())));
    if (status == 0 && !m_body.empty())
        status = table.addBase64String(bodyName, ZKNBuffer(m_body.data(), static_cast<int>(m_body.size())));
    if (status != 0) return status;
    if (m_credential != 0) {
        azn_buffer_t pac = nullptr;
        const azn_status_t exported = azn_creds_get_pac(m_credential, nullptr, &pac);
        if (exported != 0) return zkn_map_azn_status(exported);
        status = table.addBase64String(
            credentialName, ZKNBuffer(static_cast<const unsigned char*>(pac->value), static_cast<int>(pac->length)));
        // The exported buffer may be released only after the table call, which reads from it.
        azn_release_buffer(&pac);
    } else {
        // The length 4 leaves out the terminating zero, matching the four-byte comparison in
        // setData.
        status = table.addBase64String(credentialName, ZKNBuffer(kNoCredential, 4));
    }
    if (status == 0) status = table.addBool(reauthName, m_reauthenticating);
    return status;
}

// Items are applied one after another, so a later failure leaves the earlier ones in place. The
// credential comes last and is the only one whose absence is returned as DVZIC0002E.
uint32_t ZKNExtAuthIntData::setData(const ZKNSessionDataStrings& table) {
    ZKNString url, method;
    uint32_t status = table.getString(urlName, &url);
    if (status == 0) m_url = text(ZKNStringRef(url.getData(), url.getLen()));
    if ((status = absentIsFine(status)) != 0) return status;
    status = table.getString(methodName, &method);
    if (status == 0) m_method = text(ZKNStringRef(method.getData(), method.getLen()));
    if ((status = absentIsFine(status)) != 0) return status;
    ZKNBinaryString body;
    status = table.getBase64String(bodyName, &body);
    if (status == 0) m_body.assign(reinterpret_cast<const char*>(body.getData()), static_cast<size_t>(body.getLen()));
    if ((status = absentIsFine(status)) != 0) return status;
    bool reauth = false;
    status = table.getBool(reauthName, &reauth);
    if (status == 0) m_reauthenticating = reauth;
    if ((status = absentIsFine(status)) != 0) return status;

    ZKNBinaryString pac;
    status = table.getBase64String(credentialName, &pac);
    if (status != 0) return status;
    // The length is tested first, so memcmp never reads past a shorter item.
    if (pac.getLen() == 4 && memcmp(pac.getData(), kNoCredential, 4) == 0) {
        if (m_credential != 0) azn_creds_delete(&m_credential);
        return 0;
    }
    // The descriptor's pointer is not const, hence the cast. It borrows the bytes of pac, which
    // must stay alive until the credential is built.
    azn_buffer_desc buffer{static_cast<size_t>(pac.getLen()),
                           const_cast<void*>(static_cast<const void*>(pac.getData()))};
    azn_creds_h_t credential = 0;
    // The credential is built in a local, so a failed import leaves the one already held
    // untouched, and a partly built one is deleted.
    const azn_status_t built = azn_pac_get_creds(&buffer, nullptr, &credential);
    if (built != 0) {
        if (credential != 0) azn_creds_delete(&credential);
        return zkn_map_azn_status(built);
    }
    if (m_credential != 0) azn_creds_delete(&m_credential);
    m_credential = credential;
    // The kept level belonged to the former credential and must be read anew.
    m_level = -1;
    return 0;
}

// The redirect is made in the response kind, the replay in the post-authorization kind. completed
// tells the caller whether the data are still needed.
uint32_t ZKNExtAuthIntData::generateResponse(ZKNProxyTransaction* transaction, int kind, bool* completed) {
    *completed = false;
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef query;
    const unsigned long read = request->getQuery(&query);
    if (read != 0 && read != DVZIC0002E) return static_cast<uint32_t>(read);
    // The whole query must equal the marker: "ext-svc-auth-redirect&x=1" is an ordinary request.
    const bool marked = read == 0 && query.getLen() == static_cast<int>(strlen(marker)) &&
                        memcmp(query.getData(), marker, strlen(marker)) == 0;
    if (marked) {
        if (kind != kPostAuthznKind) {
            *completed = true;
            return DVZIC0002E;
        }
        // Without a remembered body there is nothing to replay: the marked
        // request goes on as it is, and the data are done with.
        if (m_body.empty()) {
            *completed = true;
            return 0;
        }
        const size_t q = m_url.find('?');
        const std::string storedQuery = q == std::string::npos ? std::string() : m_url.substr(q + 1);
        unsigned long status =
            request->setQuery(ZKNStringRef(storedQuery.c_str(), static_cast<int>(storedQuery.size())));
        if (status == 0 && !m_method.empty())
            status = request->setMethod(ZKNStringRef(m_method.c_str(), static_cast<int>(m_method.size())));
        // The browser follows the redirect without the form's data, so the body is put back from
        // the session along with the method and the form's content type.
        if (status == 0) status = request->setBody(ZKNBuffer(m_body.data(), static_cast<int>(m_body.size())));
        if (status == 0)
            status = request->setHeader(ZKNStringRef("Content-Type"),
                                        ZKNStringRef("application/x-www-form-urlencoded"));
        if (status != 0) return static_cast<uint32_t>(status);
        *completed = true;
        return 0;
    }
    if (kind != kResponseKind) return DVZIC0002E;
    std::string target = m_url;
    if (m_body.empty()) {
        *completed = true;
    } else {
        const size_t q = target.find('?');
        if (q != std::string::npos) target.resize(q);
        target += "?";
        target += marker;
    }
    return static_cast<uint32_t>(transaction->response()->generateUTF8Redirect(
        ZKNStringRef(target.c_str(), static_cast<int>(target.size())), nullptr, nullptr));
}
