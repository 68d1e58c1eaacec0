// The external authentication library's response kind: a captured
// response of an application's trigger page authenticates the user its
// headers name (a privilege attribute certificate, or a user identity with
// attributes through the "ext-auth-interface" mechanism); the credential
// waits in the session data and the browser is sent on, with the
// application's cookies. A trigger response without identity may end a
// session and is passed through.
#include <strings.h>

#include <string>
#include <vector>

#include "kv/kv_pam.h"
#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_captured_response.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn_eai_headers.h"
#include "zkn_eai_module.h"

namespace {

enum { kSvcModule = 6 };
const char kMechanism[] = "ext-auth-interface";
const char kLevelAttribute[] = "AUTHENTICATION_LEVEL";

struct HeaderKey {
    const char* key;
    const char* name;
};
// In the order of ZKNExtAuthIntResponseModule::Header.
const HeaderKey kHeaderKeys[] = {
    {"redirect-url-hdr-name", "dv-eai-redir-url"},
    {"pac-hdr-name", "dv-eai-pac"},
    {"pac-svc-id-hdr-name", "dv-eai-pac-svc"},
    {"user-id-hdr-name", "dv-eai-user-id"},
    {"user-auth-level-hdr-name", "dv-eai-auth-level"},
    {"user-qop-hdr-name", "dv-eai-qop"},
    {"user-ext-attr-list-hdr-name", "dv-eai-xatts"},
    {"server-task-hdr-name", "dv-eai-server-task"},
};

// Headers of the application's own framing: the web server sets its own.
const char* const kNotPassedOn[] = {"Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length",
                                    "Date",       "Server",     "Content-Type"};

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

bool sameName(const ZKNStringRefT<char>& a, const std::string& b) {
    return a.getLen() == static_cast<int>(b.size()) && strncasecmp(a.getData(), b.c_str(), b.size()) == 0;
}

}  // namespace

#define EAI_TRACE(level, ...)                                                                  \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

uint32_t ZKNExtAuthIntResponseModule::initialize() {
    m_module = static_cast<ZKNExtAuthIntModule*>(getModule());
    if (m_module == nullptr) return DVZIC0016E;
    const ZKNVirtualHostConfig* host = m_module->virtualHostConfig();
    uint32_t status = m_statusMap.initialize(host != nullptr && host->passThruAuthnError());
    if (status != 0) return status;
    status = m_triggers.load(*this);
    if (status != 0) return status;

    ZKNModuleConfig config(*this, ZKNModuleConfig::kStanzaMessages);
    const int redirectFirst = config.add("use-redirect-url-first", ZKNModuleConfig::kBoolean, nullptr);
    int keys[kHeaderCount];
    for (int i = 0; i < kHeaderCount; ++i)
        keys[i] = config.add(kHeaderKeys[i].key, ZKNModuleConfig::kString, kHeaderKeys[i].name, false, true);
    status = config.load();
    if (status != 0) return status;
    m_useRedirectURLFirst = config.hasValue(redirectFirst) && config.boolean(redirectFirst);
    for (int i = 0; i < kHeaderCount; ++i) {
        const char* value = config.string(keys[i]);
        m_headerNames[i] = value != nullptr ? value : "";
    }
    return 0;
}

uint32_t ZKNExtAuthIntResponseModule::finalize() {
    ytpam_mech_t* handle = nullptr;
    unsigned long status = 0;
    ytpam_mech_select(kMechanism, &handle, &status);
    return m_statusMap.mapStatus(status, status);
}

uint32_t ZKNExtAuthIntResponseModule::handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNProxyRequest* request = transaction->request();
    ZKNProxyResponse* response = transaction->response();
    ZKNStringRef full;
    const unsigned long read = request->getFullURL(&full);
    if (read != 0) return static_cast<uint32_t>(read);
    const std::string url = text(full);
    const std::string* pattern = m_triggers.match(url);
    if (pattern == nullptr) return DVZIC0002E;
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0384E;
    ZKNStringRef id;
    session->getSessionID(&id);
    EAI_TRACE(2, "ExtAuthIntResponse: matching URI found for session: %.*s (%s)", id.getLen(), id.getData(),
              pattern->c_str());

    std::string values[kHeaderCount];
    const uint32_t decoded = zkn_eai_header_values(response, m_headerNames, kHeaderCount, values);
    if (decoded != 0) return decoded;
    for (int i = 0; i < kHeaderCount; ++i) {
        // A certificate is a credential of its own: never in a trace.
        EAI_TRACE(3, "ExtAuthIntResponse: header %s = %s", m_headerNames[i].c_str(),
                  isSecret(static_cast<Header>(i)) && !values[i].empty() ? "<hidden>" : values[i].c_str());
    }
    ZKNStringRef address;
    if (request->getClientIP(address) != 0) address.clear();
    const std::string client = text(address);
    const std::string browser = text(request->userAgent());
    EAI_TRACE(4, "ExtAuthIntResponse: client IP : %s", client.c_str());
    EAI_TRACE(4, "ExtAuthIntResponse: browser info: %s", browser.c_str());

    azn_creds_h_t credential = 0;
    uint32_t status = 0;
    std::string principal;
    if (!values[kPAC].empty()) {
        EAI_TRACE(3, "ExtAuthIntResponse: authenticating using the PAC");
        azn_buffer_desc pac{values[kPAC].size(), values[kPAC].data()};
        const azn_status_t built = azn_pac_get_creds(
            &pac, values[kPACService].empty() ? nullptr : values[kPACService].c_str(), &credential);
        status = built == 0 ? 0 : zkn_map_azn_status(built);
        principal = "unknown";
    } else if (!values[kUserID].empty()) {
        EAI_TRACE(3, "ExtAuthIntResponse: authenticating using user information");
        status = authenticateUsingUserInfo(transaction, values, client, browser, &credential);
        principal = values[kUserID];
    } else {
        status = processServerTaskHdr(values[kServerTask]);
        if (status != 0) return status;
        return passThrough(transaction);
    }

    ZKNAuthModule* auth = m_module->getInterfaces()->auth;
    if (auth != nullptr)
        auth->audit(zkn_eai_authn_type, status, session, principal.c_str(), static_cast<long>(credential),
                    address);
    if (status != 0) {
        if (credential != 0) azn_creds_delete(&credential);
        return status;
    }

    azn_string_t who = nullptr;
    if (azn_creds_get_attr_value_string(credential, 0, azn_cred_principal_name, &who) == 0 && who != nullptr) {
        EAI_TRACE(4, "ExtAuthIntResponse: authenticated user: %s", who);
        azn_release_string(&who);
    }

    ZKNExtAuthIntData* data = m_module->dataOf(session);
    const std::string& redirect = values[kRedirectURL];
    uint32_t result = 0;
    if (data != nullptr && (!m_useRedirectURLFirst || redirect.empty())) {
        bool completed = false;
        result = data->generateResponse(transaction, ZKNExtAuthIntData::kResponseKind, &completed);
    } else if (!redirect.empty()) {
        result = static_cast<uint32_t>(response->generateUTF8Redirect(
            ZKNStringRef(redirect.c_str(), static_cast<int>(redirect.size())), nullptr, nullptr));
    } else {
        result = DVZIC0093I;
    }
    if (result != 0 && result != DVZIC0093I) {
        azn_creds_delete(&credential);
        return result;
    }
    // The application's cookies go with the redirect; nothing else of its
    // response does.
    ZKNNCPStringRef cookie;
    for (unsigned long got = response->getNCPHeader(ZKNStringRef("Set-Cookie"), &cookie); got == 0;
         got = response->getNextNCPHeader(&cookie))
        response->addHeader(ZKNStringRef("Set-Cookie"), cookie);

    if (data == nullptr) {
        data = m_module->createData();
        if (data == nullptr) {
            azn_creds_delete(&credential);
            return DVZIC0012E;
        }
        const uint32_t stored = session->setSessionData(m_module->dataKey(), data, true);
        if (stored != 0) {
            data->deleteMe();
            azn_creds_delete(&credential);
            return stored;
        }
    }
    data->setCredential(&credential);
    if (result == DVZIC0093I) return result;
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

uint32_t ZKNExtAuthIntResponseModule::authenticateUsingUserInfo(ZKNProxyTransaction* transaction,
                                                               const std::string* values,
                                                               const std::string& clientAddress,
                                                               const std::string& browser,
                                                               azn_creds_h_t* credential) {
    std::vector<std::string> names, attributeValues, missing;
    if (!values[kAttributes].empty()) {
        for (auto& [name, value] : zkn_eai_attributes(transaction->response(), values[kAttributes], &missing)) {
            EAI_TRACE(3, "ExtAuthIntResponse: adding the following ext attr: %s - %s", name.c_str(), value.c_str());
            names.push_back(std::move(name));
            attributeValues.push_back(std::move(value));
        }
        for (const std::string& name : missing)
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1046W, name.c_str());
    }
    std::vector<ytauthn_pair_t> pairs(names.size());
    for (size_t i = 0; i < names.size(); ++i) pairs[i] = {names[i].data(), attributeValues[i].data()};
    std::string user = values[kUserID];
    ytauthn_eai_info_t record{user.data(), pairs.size(), pairs.empty() ? nullptr : pairs.data()};

    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    const ZKNVirtualHostConfig* host = m_module->virtualHostConfig();
    in_addr binary{};
    // The record points into the address text: it lives as long as the record.
    const ZKNStringRef clientText(clientAddress.c_str(), static_cast<int>(clientAddress.size()), nullptr, true);
    if (!clientAddress.empty() &&
        zkn_authn_add_ipaddr_fields(clientText, &info, &binary, host != nullptr && host->ipv6Support(),
                                    host != nullptr && host->compatIPv4Support()) != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1069E);
    const std::string qop = values[kQoP].empty() ? "None" : values[kQoP];
    const std::string agent = browser.empty() ? "None" : browser;
    info.domain = zkn_get_dv_domain_name();
    info.audit_user = user.c_str();
    info.qop = qop.c_str();
    info.browser_info = agent.c_str();

    unsigned long major = 0, minor = 0;
    ytauthn_authenticate2(kMechanism, &info, credential, &major, &minor);
    const uint32_t status = m_statusMap.mapStatus(major, minor);
    if (status != 0) return status;

    const std::string& level = values[kLevel];
    if (level.empty()) return 0;
    if (zkn_eai_leading_level(level) > 0)
        return zkn_map_azn_status(azn_creds_set_attr_value_string(*credential, 0, kLevelAttribute, level.c_str()));
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1071W, level.c_str());
    return DVZIC0053E;
}

uint32_t ZKNExtAuthIntResponseModule::processServerTaskHdr(const std::string& value) {
    std::string encoded;
    if (value.empty() || !zkn_eai_server_task_session(value, &encoded)) return 0;
    ZKNStringT<char> decoded;
    uint32_t status =
        ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(encoded.c_str(), static_cast<int>(encoded.size())), &decoded);
    if (status != 0) return status;
    const std::string id(decoded.getData() != nullptr ? decoded.getData() : "",
                         static_cast<size_t>(decoded.getLen() > 0 ? decoded.getLen() : 0));
    EAI_TRACE(3, "ExtAuthIntResponse: terminating the session: %s", id.c_str());
    ZKNSession* found = nullptr;
    status = ZKNSession::locateSession(ZKNStringRef(id.c_str(), static_cast<int>(id.size())), &found);
    if (status == DVZIC0384E || (status == 0 && found == nullptr)) return DVZIC0384E;
    if (status != 0) return status;
    if (found->terminated()) {
        found->unlock();
        return DVZIC0384E;
    }
    found->terminate(true);
    found->unlock();
    return 0;
}

uint32_t ZKNExtAuthIntResponseModule::passThrough(ZKNProxyTransaction* transaction) {
    ZKNProxyResponse* response = transaction->response();
    int code = 0;
    if (response->getCode(&code) == 0) response->setCode(code);
    ZKNNCPStringRef type;
    if (response->getContentType(&type) == 0 && type.getLen() > 0) response->setContentType(type);
    ZKNHTTPHeaderSet* headers = nullptr;
    unsigned long status = response->getHeaderSet(&headers);
    if (status == 0 && headers != nullptr) {
        const std::string& task = m_headerNames[kServerTask];
        headers->forEach([&](const ZKNHTTPHdrNameRef& name, const ZKNNCPStringRef& value) {
            if (status != 0 || sameName(name, task)) return;
            for (const char* skipped : kNotPassedOn)
                if (sameName(name, skipped)) return;
            status = response->addHeader(name, value);
        });
        if (status != 0) return static_cast<uint32_t>(status);
    }
    ZKNBuffer body;
    if (response->getBody(&body) == 0 && body.getLen() > 0) {
        status = response->setBody(body);
        if (status != 0) return static_cast<uint32_t>(status);
    }
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}
