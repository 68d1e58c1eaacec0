// The switch-user library's pre-authorization kind: the form, its
// submission (the switch itself), the way back when the switched session
// is logged out, and the audit record of every attempt.
#include <string.h>

#include <new>
#include <string>

#include "azn.h"
#include "kv/kv_audit.h"
#include "kv/kv_svc.h"
#include "kv/util_group.h"
#include "kv/ytauthn.h"
#include "kv_uuid.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_login_target.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_trace.h"
#include "zkn_su_fields.h"
#include "zkn_su_module.h"

namespace {

enum { kSvcModule = 6 };
constexpr int kSwitchEvent = 126;
constexpr int kSwitchedSessionEndEvent = 127;
constexpr long kLegacyAction = 0x5355;
constexpr uint32_t kFormIncomplete = 0x35f0240cu;
constexpr uint32_t kInvalidMethod = 0x35f0240du;
const char kUserField[] = "username";
const char kDestField[] = "dest_url";
const char kMethodField[] = "auth_method";
const char kMechanismStanza[] = "authentication-mechanisms";

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

/* The names of a stanza's entries. */
uint32_t stanzaEntries(ZKNConfigMgr* configMgr, const char* stanza, std::vector<std::string>* out) {
    auto* schema = new (std::nothrow) ZKNConfigStanzaSchemaT<ZKNLCPString>(stanza);
    if (schema == nullptr) return DVZIC0012E;
    if (!schema->stanzaName.set(stanza, -1)) {
        delete schema;
        return DVZIC0012E;
    }
    // The manager owns the schema from here on.
    uint32_t status = configMgr->registerSchema(schema, nullptr, false);
    if (status != 0) return status;
    ZKNHashTable<ZKNString, ZKNLCPString> table(nullptr, 23, true);
    status = schema->loadData(table);
    if (status == DVZIC0002E) return 0;
    if (status != 0) return status;
    table.forEach([&](const ZKNString& key, const ZKNLCPString*) { out->push_back(text(ZKNStringRef(key.getData(), key.getLen()))); });
    return 0;
}

/* A group's identifier text, "" with the look-up's status. */
uint32_t groupIdentifier(const char* name, std::string* out) {
    util_uuid_t found{};
    const unsigned long looked = util_lookup_group_uuid(name, &found, zkn_get_dv_domain_name(), zkn_bexa_handle());
    if (looked != 0) return static_cast<uint32_t>(looked);
    char* textForm = nullptr;
    unsigned long status = 0;
    kv_uuid_to_string(&found, &textForm, &status);
    if (status != 0 || textForm == nullptr) return status != 0 ? static_cast<uint32_t>(status) : DVZIC0012E;
    out->assign(textForm);
    kv_uuid_string_free(&textForm, &status);
    return 0;
}

bool memberOf(const std::string& group, long credential) {
    return credential != 0 && !group.empty() &&
           zkn_is_uuid_group_member(reinterpret_cast<const unsigned char*>(group.c_str()), credential);
}

std::string principalOf(long credential) {
    std::string name;
    azn_string_t value = nullptr;
    if (credential != 0 &&
        azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, azn_cred_principal_name,
                                        &value) == 0 &&
        value != nullptr)
        name = value;
    if (value != nullptr) azn_release_string(&value);
    return name;
}

const char* reasonOf(uint32_t status) {
    switch (status) {
    case DVZIC0002E: return "nextToken";
    case DVZIC0022E: return "application specific";
    case DVZIC0387E: return "invalidUserName";
    case DVZIC0391E: return "passwordExpired";
    case DVZIC0392E: return "accountLockedOutMaxLoginFail";
    case DVZIC0446E: return "accountLockedOutRetryViolation";
    default: return "mappingFailure";
    }
}

}  // namespace

#define SU_TRACE(level, ...)                                                                   \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNSUPreAuthznModule::~ZKNSUPreAuthznModule() { shutdown(); }

uint32_t ZKNSUPreAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    struct Undo {
        ZKNSUPreAuthznModule* kind;
        bool done = false;
        ~Undo() {
            if (!done) kind->shutdown();
        }
    } undo{this};
    const ZKNVirtualHostConfig* host = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    if (configMgr() == nullptr || host == nullptr) return DVZIC0016E;
    status = m_statusMap.initialize(host->passThruAuthnError());
    if (status != 0) return status;
    status = ZKNSUSessionData::acquireAllocator();
    if (status != 0) return status;
    m_allocatorTaken = true;
    const ZKNStringRef instance(name().getData(), name().getLen());
    m_instanceName = zkn_module_intern_name(instance);
    if (m_instanceName == nullptr) return DVZIC0012E;
    m_creator = new (std::nothrow) ZKNSUSessionData::Creator(ZKNSUSessionData::m_type, instance);
    if (m_creator == nullptr) return DVZIC0012E;
    status = createSessionDataKey(ZKNSUSessionData::m_type, instance, &m_key, m_creator);
    if (status != 0) return status;

    ZKNModuleConfig config(*this);
    const int form = config.add("switch-user-form", ZKNModuleConfig::kString, "switchuser.html", false, true);
    const int uri = config.add("switch-user-uri", ZKNModuleConfig::kString, nullptr);
    const int post = config.add("switch-user-post-uri", ZKNModuleConfig::kString, "/qzrvsu.form", false, true);
    status = config.load(true);
    if (status != 0) return status;
    m_formPage = config.string(form) != nullptr ? config.string(form) : "switchuser.html";
    if (config.hasValue(uri) && config.string(uri) != nullptr && *config.string(uri) != '\0') {
        m_suURI = config.string(uri);
    } else {
        m_suURI = m_formPage;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0223W, virtualHostName().getData(),
                   name().getData(), "switch-user-uri", name().getData(), configPath(configMgr()), m_formPage.c_str());
    }
    m_postURI = config.string(post) != nullptr ? config.string(post) : "/qzrvsu.form";
    if (m_suURI.empty() || m_suURI[0] != '/') m_suURI.insert(0, "/");
    if (m_postURI.empty() || m_postURI[0] != '/') m_postURI.insert(0, "/");

    const ZKNString fields[] = {ZKNString(kUserField, -1), ZKNString(kDestField, -1), ZKNString(kMethodField, -1)};
    status = m_assistant.initialize(this, ZKNLCPStringRef(m_formPage.c_str()),
                                    ZKNStringRef(m_postURI.c_str(), static_cast<int>(m_postURI.size())), fields, 3, 0);
    if (status != 0) return status;
    status = registerURI(ZKNString(m_postURI.c_str(), static_cast<int>(m_postURI.size())), 3, 0);
    if (status != 0) return status;

    m_adminAttribute = text(ZKNStringRef(host->tagValuePrefix().getData(), host->tagValuePrefix().getLen())) +
                       "su-admin";

    std::vector<std::string> mechanisms;
    status = stanzaEntries(configMgr(), kMechanismStanza, &mechanisms);
    if (status != 0) return status;
    m_mechanismList.clear();
    for (const std::string& mechanism : mechanisms)
        if (mechanism.compare(0, 3, "su-") == 0) m_mechanismList += "<OPTION>" + mechanism + "\n";
    if (m_mechanismList.empty()) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1033W, virtualHostName().getData(),
                   name().getData(), kMechanismStanza, configPath(configMgr()));
        return DVZIC0220E;
    }
    undo.done = true;
    return 0;
}

uint32_t ZKNSUPreAuthznModule::finalize() {
    const std::pair<const char*, std::string*> groups[] = {
        {"su-admins", &m_adminsGroup}, {"su-excluded", &m_excludedGroup}, {"SecurityGroup", &m_securityGroup}};
    for (const auto& [group, identifier] : groups) {
        const uint32_t status = groupIdentifier(group, identifier);
        if (status != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1034W, virtualHostName().getData(),
                       name().getData(), group);
            return DVZIC1035E;
        }
    }
    // The switch records go with the host's authentication records.
    const std::string sink = "zkn." + text(ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen())) +
                             ".authn." + text(ZKNStringRef(name().getData(), name().getLen()));
    unsigned long status = 0;
    if (m_successSink == nullptr)
        m_successSink = DVAuditAttachSink2((sink + ".successful").c_str(), 0, 0, "UTF8",
                                           virtualHostName().getData(), &status);
    if (m_failureSink == nullptr)
        m_failureSink = DVAuditAttachSink2((sink + ".unsuccessful").c_str(), 0, 0, "UTF8",
                                           virtualHostName().getData(), &status);
    return 0;
}

uint32_t ZKNSUPreAuthznModule::shutdown() {
    unsigned long detached = 0;
    if (m_successSink != nullptr) DVAuditDetachSink(m_successSink, &detached);
    if (m_failureSink != nullptr) DVAuditDetachSink(m_failureSink, &detached);
    m_successSink = m_failureSink = nullptr;
    m_assistant.shutdown();
    delete m_creator;
    m_creator = nullptr;
    m_key = -1;
    if (m_allocatorTaken) ZKNSUSessionData::releaseAllocator();
    m_allocatorTaken = false;
    m_adminsGroup.clear();
    m_excludedGroup.clear();
    m_securityGroup.clear();
    m_initialized.clear();
    return 0;
}

bool ZKNSUPreAuthznModule::authorizeSession(ZKNSession* session) const {
    if (session == nullptr || session->isUnauthCred() || session->getCredential() == 0) {
        SU_TRACE(3, "ZKNSUPreAuthznModule::sendSUForm: not an authenticated user");
        return false;
    }
    if (!memberOf(m_adminsGroup, session->getCredential())) {
        SU_TRACE(3, "ZKNSUPreAuthznModule::sendSUForm: not an admin user");
        return false;
    }
    return true;
}

uint32_t ZKNSUPreAuthznModule::returnTarget(ZKNProxyTransaction* transaction, const std::string& target,
                                            std::string* out) const {
    // Only this server's pages: a Referer or destination naming another
    // site would make the switch an open redirect.
    const bool local = zkn_login_target_is_local(transaction->request(),
                                                 ZKNStringRefT<char>(target.c_str(), static_cast<int>(target.size())));
    const std::string chosen = zkn_su_safe_target(target, local);
    ZKNString absolute(transaction->cachingAllocator());
    const unsigned long status =
        transaction->buildRedirectURL(ZKNStringRef(chosen.c_str(), static_cast<int>(chosen.size())), &absolute);
    if (status != 0) return static_cast<uint32_t>(status);
    out->assign(absolute.getData() != nullptr ? absolute.getData() : "",
                static_cast<size_t>(absolute.getLen() > 0 ? absolute.getLen() : 0));
    return 0;
}

uint32_t ZKNSUPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                               ZKNProxyDecision*) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef uri, query;
    const unsigned long read = request->getURI(&uri);
    if (read != 0) return static_cast<uint32_t>(read);
    if (request->getQuery(&query) != 0) query.clear();
    if (text(uri) == m_suURI && text(query) != m_postURI) return sendSUForm(transaction, sessionRef, -1);
    if (m_assistant.verifyRequest(transaction) == 0) {
        if (transaction->rspIsPending()) return 0;
        return handleSUPost(transaction, sessionRef);
    }
    ZKNSession* session = sessionRef->getSession();
    auto* data = session != nullptr ? static_cast<ZKNSUSessionData*>(session->getSessionData(m_key)) : nullptr;
    if (data != nullptr && data->isSwitched() && !data->registered()) {
        session->registerForEvents(this);
        data->setRegistered(true);
    }
    return 0;
}

uint32_t ZKNSUPreAuthznModule::sendSUForm(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int status) {
    SU_TRACE(7, "ZKNSUPreAuthznModule::sendSUForm");
    ZKNSession* session = sessionRef->getSession();
    if (!authorizeSession(session)) return DVZIC0316E;
    if (session->getSessionData(m_key) == nullptr) {
        ZKNSUSessionData* data = ZKNSUSessionData::make(ZKNStringRef(m_instanceName));
        if (data == nullptr) return DVZIC0012E;
        ZKNStringRef referer;
        std::string from = "/";
        if (transaction->request()->getUTF8Header(ZKNStringRef("Referer"), &referer) == 0 && referer.getLen() > 0)
            from = text(referer);
        std::string back;
        uint32_t made = returnTarget(transaction, from, &back);
        if (made == 0) {
            data->redirectURL(back);
            made = session->setSessionData(m_key, data, true);
        }
        if (made != 0) {
            data->deleteMe();
            return made;
        }
    }
    const ZKNStringRef custom(m_mechanismList.c_str(), static_cast<int>(m_mechanismList.size()));
    ZKNMacro::Elements elements(transaction->cachingAllocator(), status, 0, nullptr, nullptr, &custom);
    elements.customEscape = false;
    const uint32_t page = m_assistant.generateFormRequest(transaction, sessionRef, &elements, false);
    SU_TRACE(7, "ZKNSUPreAuthznModule::sendSUForm EXIT");
    return page;
}

uint32_t ZKNSUPreAuthznModule::handleSUPost(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    SU_TRACE(7, "ZKNSUPreAuthznModule::handleSUPost");
    ZKNSession* admin = sessionRef->getSession();
    if (!authorizeSession(admin)) return DVZIC0316E;
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    ZKNString values[3] = {ZKNString(allocator), ZKNString(allocator), ZKNString(allocator)};
    uint32_t status = m_assistant.retrievePostData(transaction, values);
    if (status == DVZIC4079E) {
        // Another site's page would switch the administrator's browser to
        // a user of its choosing: refused untried, and audited.
        ZKNStringRef address;
        std::string client;
        if (transaction->request()->getClientIP(address) == 0) client = text(address);
        audit(zkn_su_authn_type(""), status, admin, "", 0, client);
        return sendSUForm(transaction, sessionRef, static_cast<int>(status));
    }
    if (status == DVZIC0402E) return sendSUForm(transaction, sessionRef, static_cast<int>(kFormIncomplete));
    if (status != 0) return status;
    const std::string user = text(ZKNStringRef(values[0].getData(), values[0].getLen()));
    const std::string destination = text(ZKNStringRef(values[1].getData(), values[1].getLen()));
    const std::string mechanism = text(ZKNStringRef(values[2].getData(), values[2].getLen()));
    if (user.empty() || destination.empty() || mechanism.empty())
        return sendSUForm(transaction, sessionRef, static_cast<int>(kFormIncomplete));
    if (!zkn_su_mechanism_offered(m_mechanismList, mechanism)) {
        SU_TRACE(2, "An invalid auth method was specified (%s)", mechanism.c_str());
        return sendSUForm(transaction, sessionRef, static_cast<int>(kInvalidMethod));
    }

    ZKNProxyRequest* request = transaction->request();
    const ZKNVirtualHostConfig* host = getModule()->virtualHostConfig();
    std::string adminName = principalOf(admin->getCredential());
    std::string target = user, method = mechanism;
    ytauthn_su_info_t record{target.data(), method.data(), adminName.data(),
                             static_cast<azn_creds_h_t>(admin->getCredential())};
    const std::string qop = text(request->qopString());
    const std::string browser = text(request->userAgent());
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    info.qop = qop.c_str();
    info.browser_info = browser.c_str();
    info.domain = zkn_get_dv_domain_name();
    ZKNStringRef address;
    std::string client;
    in_addr binary{};
    // The record points into the address text: it lives as long as the record.
    ZKNStringRef clientText;
    const unsigned long addressed = request->getClientIP(address);
    if (addressed != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0776E, virtualHostName().getData(),
                   name().getData(), "", static_cast<unsigned>(addressed));
    } else {
        client = text(address);
        clientText.set(client.c_str(), static_cast<int>(client.size()), true);
        if (zkn_authn_add_ipaddr_fields(clientText, &info, &binary, host->ipv6Support(), host->compatIPv4Support()) !=
            0)
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1069E);
    }

    azn_creds_h_t credential = 0;
    unsigned long major = 0, minor = 0;
    ytauthn_authenticate2(mechanism.c_str(), &info, &credential, &major, &minor);
    status = m_statusMap.mapStatus(major, minor);
    const ZKNAuthnType type = zkn_su_authn_type(mechanism);
    audit(type, status, admin, user, static_cast<long>(credential), client);
    if (status != 0) {
        if (credential != 0) azn_creds_delete(&credential);
        return sendSUForm(transaction, sessionRef, static_cast<int>(status));
    }
    const long held = static_cast<long>(credential);
    if (memberOf(m_adminsGroup, held) || memberOf(m_excludedGroup, held) || memberOf(m_securityGroup, held)) {
        SU_TRACE(3, "ZKNSUPreAuthznModule::handleSUPost: su user is a member of a protected group");
        azn_creds_delete(&credential);
        return DVZIC0052E;
    }

    // What the switched session needs of the administrator's, read before
    // the request's reference lets that one go.
    const unsigned level = admin->getAuthnLevel();
    ZKNStringRef authenticatedBy;
    ZKNString moduleName;
    if (admin->getAuthModuleName(&authenticatedBy) == 0) moduleName.set(authenticatedBy.getData(), authenticatedBy.getLen());
    const unsigned moduleId = admin->getAuthModuleID();
    const bool secondary = admin->isSecondary();
    const unsigned primaryId = admin->getPrimaryAuthModuleID();
    auto* adminData = static_cast<ZKNSUSessionData*>(admin->getSessionData(m_key));
    const std::string returnURL = adminData != nullptr ? adminData->redirectURL() : std::string("/");
    if (adminData != nullptr) {
        std::string home;
        status = returnTarget(transaction, "/", &home);
        if (status != 0) {
            azn_creds_delete(&credential);
            return status;
        }
        adminData->redirectURL(home);
    }

    ZKNSession* switched = createSession();
    if (switched == nullptr) {
        SU_TRACE(3, "no memory left");
        azn_creds_delete(&credential);
        return DVZIC0012E;
    }
    switched->lock(true);
    switched->registerForEvents(this);
    azn_creds_set_attr_value_string(credential, 0, m_adminAttribute.c_str(), adminName.c_str());
    status = switched->setCredential(static_cast<long>(credential), false, false);
    if (status != 0) {
        azn_creds_delete(&credential);
        switched->unlock();
        switched->deleteMe();
        return status;
    }
    switched->setAuthType(type);
    switched->setStorageMode(ZKNSession::zkn_storage_keep_prior);
    switched->setCanBeTerminated(false);
    switched->enableConcurrentSessPolicy(false);
    sessionRef->setSession(switched);

    ZKNStringRef requestURI;
    if (request->getURI(&requestURI) != 0) requestURI.clear();
    ZKNStringRef clientRef(client.c_str(), static_cast<int>(client.size()));
    int secure = 0;
    request->getSecurity(&secure);
    ZKNString sessionAttribute(host->sessionIdCredAttribute().getData(), host->sessionIdCredAttribute().getLen());
    status = switched->addAuthenticationData(level, moduleName, static_cast<int>(moduleId), requestURI, secondary,
                                             static_cast<int>(primaryId), false, host->ipv6Support(),
                                             host->compatIPv4Support(), host->enablePop() ? &clientRef : nullptr,
                                             host->enablePop() ? &secure : nullptr,
                                             host->addSessionIdToCred() ? &sessionAttribute : nullptr);
    if (status != 0) return status;
    switched->setTerminateAuditAction(kSwitchedSessionEndEvent);

    ZKNSUSessionData* data = ZKNSUSessionData::make(ZKNStringRef(m_instanceName));
    if (data == nullptr) return DVZIC0012E;
    data->redirectURL(returnURL);
    data->setSwitched(true);
    data->setRegistered(true);
    status = switched->setSessionData(m_key, data, true);
    if (status != 0) {
        data->deleteMe();
        return status;
    }
    std::string go;
    status = returnTarget(transaction, destination, &go);
    if (status != 0) return status;
    status = static_cast<uint32_t>(
        transaction->response()->generateUTF8Redirect(ZKNStringRef(go.c_str(), static_cast<int>(go.size())),
                                                      nullptr, nullptr));
    if (status != 0) return status;
    SU_TRACE(7, "ZKNSUPreAuthznModule::handleSUPost EXIT");
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

uint32_t ZKNSUPreAuthznModule::handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction) {
    SU_TRACE(7, "ZKNSUPreAuthznModule::handleEvent");
    if (event != zkn_session_event_end || transaction == nullptr || session == nullptr ||
        session->getTermReason() != ZKNSession::termUserLoggedOut)
        return 0;
    const auto* data = static_cast<const ZKNSUSessionData*>(session->getSessionData(m_key));
    if (data == nullptr || !data->isSwitched()) return 0;
    const std::string& url = data->redirectURL();
    return static_cast<uint32_t>(transaction->response()->generateUTF8Redirect(
        ZKNStringRef(url.c_str(), static_cast<int>(url.size())), nullptr, nullptr));
}

void ZKNSUPreAuthznModule::audit(ZKNAuthnType type, uint32_t status, ZKNSession* adminSession,
                                 const std::string& user, long credential, const std::string& clientAddress) {
    const bool failed = status != 0;
    kv_audit_sink_t* sink = failed ? m_failureSink : m_successSink;
    unsigned long st = 0;
    kv_audit_event_t* event = sink != nullptr ? KVAuditEventStart(sink, kSwitchEvent, failed ? 1 : 0, &st) : nullptr;
    if (event != nullptr) {
        DVAuditEventSetNameVal(event, "dvtrc legacyaction", kLegacyAction, &st);
        DVAuditEventSetNameValue(event, "dvtrc authntype", zkn_authn_map_authn_type(type, false), &st);
        DVAuditEventSetNameValue(event, "dvtrc authnprovider", name().getData(), &st);
        DVAuditEventSetNameVal(event, "dvtrc status", static_cast<long>(status), &st);
        DVAuditEventSetNameValue(event, "dvtrc resource", "3", &st);
        if (failed) {
            if (credential != 0) KVAuditEventSetCredInfo(event, static_cast<unsigned long>(credential), &st);
            KVAuditEventAddText(event, &st, user.size() + 1, "%s", user.c_str());
            DVAuditEventSetNameValue(event, "dvtrc principal", user.c_str(), &st);
            DVAuditEventSetNameValue(event, "dvtrc prncpl rgy", "Not Available", &st);
            DVAuditEventSetNameValue(event, "dvtrc reason", reasonOf(status), &st);
        } else if (adminSession != nullptr && adminSession->getCredential() != 0) {
            KVAuditEventSetCredInfo(event, static_cast<unsigned long>(adminSession->getCredential()), &st);
            KVAuditEventAddText(event, &st, user.size() + 1, "%s", user.c_str());
        }
        std::string sessionId;
        ZKNStringRef annotated;
        if (adminSession != nullptr && adminSession->getAnnotatedSessionID(&annotated) == 0)
            sessionId = text(annotated);
        DVAuditEventSetNameValue(event, "dvtrc sessionid", sessionId.c_str(), &st);
        DVAuditEventSetNameValue(event, "dvtrc userloc", clientAddress.c_str(), &st);
        DVAuditEventSetNameValue(event, "dvtrc userloctype",
                                 clientAddress.find(':') != std::string::npos ? "IPV6" : "IPV4", &st);
        KVLogEventCommit(event, 0, &st);
    }
    const std::string principal = principalOf(credential);
    processAuditEvent(status, principal.empty() ? user.c_str() : principal.c_str());
}
