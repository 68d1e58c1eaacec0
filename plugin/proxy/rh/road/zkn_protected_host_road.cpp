/* The set-up of a protected host's road, the road itself, its error pages
 * and its audit event. */
#include "zkn/rh/zkn_protected_host_road.h"

#include <string.h>

#include <string>

#include "azn.h"
#include "kv/kv_audit.h"
#include "kv/kv_svc.h"
#include "kvfmt/cache_control.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_road_statistics.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_high_precision_timer.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_mgr.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_macro_response.h"
#include "zkn_road_model.h"
#include "zkn_road_svc.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "vhost/zkn_virtual_host.h"
#include "model/zkn_proxy_response_session_data.h"

using namespace zkn_road;

namespace {

constexpr int kAuditEventHttp = 109;

template <class Text>
std::string text(const Text& t) {
    return std::string(t.getData(), static_cast<size_t>(t.getLen()));
}

const char* reasonName(uint32_t status) {
    switch (status) {
        case ZKN_AZN_ACCESS_DENIED: return "unauthorized";
        case ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED: return "authnLevelUnauthorized";
        case ZKN_AZN_QOP_UNAUTHORIZED: return "qopUnauthorized";
        case ZKN_AZN_RULE_UNAUTHORIZED: return "authzRuleUnauthorized";
        case ZKN_AZN_REAUTHN_UNAUTHORIZED: return "reauthnUnauthorized";
        case kAccountLocked: return "accountLockedOutMaxLoginFail";
        case kLockedOutRetry: return "accountLockedOutRetryViolation";
        default: return "application specific";
    }
}

}  // namespace

ZKNProtectedHostRoad::ZKNProtectedHostRoad(ZKNVirtualHost& host)
    : m_host(host),
      m_moduleMgr(nullptr),
      m_permInfoHandlers(nullptr, 10, true),
      m_requestTrace(nullptr),
      m_aznTrace(nullptr),
      m_responseSessionDataKey(-1),
      m_successSink(nullptr),
      m_failureSink(nullptr) {}

ZKNProtectedHostRoad::~ZKNProtectedHostRoad() { shutdown(); }

ZKNVirtualHostRoad* ZKNProtectedHostRoad::create(ZKNVirtualHost& host, void*) {
    return new (std::nothrow) ZKNProtectedHostRoad(host);
}

uint32_t ZKNProtectedHostRoad::initialize(ZKNConfigMgr* configMgr) {
    // The same shared components the host takes for itself.
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) {
        m_requestTrace = registry->add("kvsarnik.request", 0, nullptr);
        m_aznTrace = registry->add("kvsarnik.azn", 0, nullptr);
    }
    m_permInfoHandlers.delEntries();
    if (!m_permInfoHandlers.setup(10)) return kNoMemory;
    m_moduleMgr = new (std::nothrow) ZKNModuleMgr();
    if (m_moduleMgr == nullptr) return kNoMemory;
    uint32_t status = m_moduleMgr->initialize(&m_host.config(), configMgr, &m_permInfoHandlers);
    if (status == 0)
        // Under the names the saved request carries, so a session rebuilt
        // from its marshalled data knows the kind (and makes none of it).
        status = m_moduleMgr->createSessionKey(ZKNProxyResponseSessionData::m_type,
                                               ZKNProxyResponseSessionData::m_instance, &m_responseSessionDataKey,
                                               nullptr);
    if (status == 0) status = registerPermInfoHandlers();
    return status;
}

uint32_t ZKNProtectedHostRoad::finalize() {
    ZKNStringRef name;
    m_host.getName(&name);
    const std::string host = text(name);
    unsigned long sinkStatus = 0;
    m_successSink = DVAuditAttachSink2(("zkn." + host + ".access.successful").c_str(), 0, 0, "UTF8", host.c_str(),
                                       &sinkStatus);
    m_failureSink = DVAuditAttachSink2(("zkn." + host + ".access.unsuccessful").c_str(), 0, 0, "UTF8", host.c_str(),
                                       &sinkStatus);
    return m_moduleMgr != nullptr ? m_moduleMgr->finalize() : 0;
}

void ZKNProtectedHostRoad::shutdown() {
    m_permInfoHandlers.delEntries();
    if (m_moduleMgr != nullptr) m_moduleMgr->shutdown();
    delete m_moduleMgr;
    m_moduleMgr = nullptr;
    unsigned long status = 0;
    if (m_successSink != nullptr) DVAuditDetachSink(m_successSink, &status);
    if (m_failureSink != nullptr) DVAuditDetachSink(m_failureSink, &status);
    m_successSink = m_failureSink = nullptr;
}

uint32_t ZKNProtectedHostRoad::getConfigFlags(unsigned& flags) const {
    if (m_moduleMgr == nullptr) return kNoData;
    flags = m_moduleMgr->getConfigFlags();
    return 0;
}

uint32_t ZKNProtectedHostRoad::constructPostURIList(ZKNHashTable<ZKNString, int>& list) const {
    if (m_moduleMgr == nullptr) return kNoData;
    // The URIs whose request bodies modules asked for, with the size each
    // wants; a URI registered twice keeps the larger size.
    uint32_t status = 0;
    m_moduleMgr->forEachRegisteredURI([&](const ZKNString& uri, const ZKNModuleURIData& data) {
        if (status != 0 || (data.flags & ZKNModuleURIData::kPassBody) == 0) return;
        const int size = static_cast<int>(data.minBody);
        if (int* known = list.find(uri)) {
            if (size > *known) *known = size;
            return;
        }
        auto* key = new (static_cast<ZKNAllocator*>(nullptr)) ZKNString();
        int* value = new (std::nothrow) int(size);
        if (key == nullptr || value == nullptr || !key->set(uri.getData(), uri.getLen()) || list.add(key, value) != 0) {
            delete key;
            delete value;
            status = kNoMemory;
        }
    });
    return status;
}

void ZKNProtectedHostRoad::where(ZKNProxyTransaction& transaction, std::string* host, std::string* uri) const {
    ZKNStringRef name, path;
    m_host.getName(&name);
    *host = text(name);
    *uri = zkn_road_request_uri(transaction, &path) == 0 ? text(path) : std::string("<unknown>");
}

uint32_t ZKNProtectedHostRoad::identifySession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNSessionRef* primary) {
    const uint32_t status = primary != nullptr ? m_moduleMgr->getSecondarySession(&transaction, primary, ref)
                                               : m_moduleMgr->getSession(&transaction, ref);
    if (!zkn_road_answer_open(transaction)) return status;
    ZKNSession* session = ref->getSession();
    const bool needsAuthentication =
        status == 0x35f02180u ||
        (status == 0 && (session == nullptr || session->getCredential() == 0 || session->isUnauthCred() ||
                         session->reauthenticating()));
    if (!needsAuthentication) return status;
    const uint32_t a = m_moduleMgr->authenticate(&transaction, ref, primary);
    session = ref->getSession();
    if (a == kNoData && session != nullptr && (session->reauthenticating() || session->isUnauthCred())) return 0;
    return a;
}

bool ZKNProtectedHostRoad::isProxySession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref) {
    ZKNSession* session = ref->getSession();
    if (session->isProxy() == ZKNSession::kUndetermined && !session->isUnauthCred()) {
        const ZKNString& object = m_host.config().mpaProtectedObject();
        ZKNStringRef branch;
        if (object.getLen() == 0 || object.getData()[0] != '/') m_host.getBranch(&branch);
        int status = 0;
        ZKNProxyDecision decision(branch, ZKNStringRef(object.getData(), object.getLen()),
                                  ZKNStringRef("[KVSarnik]p"), session->getCredential(), 0,
                                  transaction.cachingAllocator(), &status);
        if (status != 0)
            session->setIsNotProxy();
        else if (makeAznDecision(transaction, ref, &decision) == 0 && decision.permitted())
            session->setIsProxy();
        else
            session->setIsNotProxy();
    }
    return session->isProxy() == ZKNSession::kProxy;
}

uint32_t ZKNProtectedHostRoad::buildErrorPage(ZKNProxyTransaction& transaction, uint32_t status,
                                              const char* userName) {
    ZKNProxyResponse* response = transaction.response();
    if (response->clearExistingBody() == 0) {
        const ZKNStringRef user(userName != nullptr ? userName : "", -1);
        ZKNMacro::Elements elements(transaction.cachingAllocator(), static_cast<int>(status), 0,
                                    userName != nullptr ? &user : nullptr, nullptr, nullptr);
        // The page reports a failure: 400 when the URL itself is what was
        // refused (the daemon could not read it, or no object name the
        // authorization takes comes of it), 500 for anything else.
        ZKNStringRef uri;
        const bool refused = transaction.urlRefused() || zkn_road_request_uri(transaction, &uri) != 0;
        elements.pageStatus = refused ? 400 : 500;
        if (m_host.errorPageMap().generatePage(status, &transaction, &elements, true) == 0) return 0;
    }
    // No page could be made: the web server answers with its own 500, and
    // nothing of a page begun stays in its body.
    response->clearExistingBody();
    const uint32_t code = static_cast<uint32_t>(response->setCode(500));
    if (code == 0) transaction.setAnswerCode(zkn_send_default_rsp_to_client);
    return code;
}

void ZKNProtectedHostRoad::buildUnrestoredPage(ZKNProxyTransaction& transaction, uint32_t status) {
    // The same text for every value, for the life of the process.
    static const char unavailable[] = "unavailable";
    constexpr int length = static_cast<int>(sizeof unavailable - 1);
    ZKNMacro::Elements elements(transaction.cachingAllocator(), static_cast<int>(status), 0, nullptr, nullptr,
                                nullptr);
    for (ZKNString* value : {&elements.pageURL, &elements.serverName, &elements.referrer, &elements.cookies,
                             &elements.hostName, &elements.portText})
        value->set(unavailable, length);
    elements.body = ZKNBuffer(unavailable, length);
    elements.protocol = 0;
    elements.port = 0;
    elements.pageStatus = 500;
    ZKNProxyResponse* response = transaction.response();
    if (m_host.errorPageMap().generatePage(status, &transaction, &elements, true) == 0) return;
    response->clearExistingBody();
    response->setCode(500);
}

uint32_t ZKNProtectedHostRoad::statusStep(ZKNProxyTransaction& transaction, ZKNSessionRef* current, uint32_t d) {
    ZKNProxyResponse* response = transaction.response();
    auto setStatus = [&](int code) {
        const uint32_t status = static_cast<uint32_t>(response->setCode(code));
        if (status == 0) transaction.setAnswerCode(zkn_send_default_rsp_to_client);
        return status;
    };
    switch (d) {
        case ZKN_AZN_QOP_UNAUTHORIZED:
            response->setSubCode(4);
            return setStatus(403);
        case ZKN_AZN_ACCESS_DENIED:
        case ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED:
        case ZKN_AZN_RULE_UNAUTHORIZED:
        case ZKN_AZN_REAUTHN_UNAUTHORIZED: return setStatus(403);
        case kMalformedRequest: return setStatus(400);
        case kNotFound: return setStatus(404);
        case kChallengeOnly: return 0;
        case kLoginSuccessPage:
            return static_cast<uint32_t>(m_host.errorPageMap().generatePage(d, &transaction, current, false, -1));
        case kAccountLocked:
        case kLockedOutRetry:
            return static_cast<uint32_t>(m_host.errorPageMap().generatePage(d, &transaction, current, false, -2));
        default: return d;
    }
}

uint32_t ZKNProtectedHostRoad::handleRequest(ZKNProxyTransaction& transaction) {
    // The host's name and the URI are made into texts only for a log line.
    std::string host, uri;
    auto named = [&] {
        if (host.empty()) where(transaction, &host, &uri);
    };
    ZKNStringRef path;
    zkn_road_request_uri(transaction, &path);
    transaction.response()->setVirtualHostConfig(&m_host.config());
    ZKNSessionRef primary, secondary;
    ZKNSessionRef* current = &primary;
    ZKNHighPrecisionTimer timer;
    ZKNRoadStatistics* statistics = ZKNRoadStatistics::installed();
    const bool timed = statistics != nullptr && statistics->startHostTimer(m_host.index(), timer);

    uint32_t b = identifySession(transaction, &primary, nullptr);
    if (zkn_road_answer_open(transaction) && m_host.config().mpaEnabled() && (b == 0 || b == kSessionNotStored) &&
        primary.getSession() != nullptr && isProxySession(transaction, &primary)) {
        transaction.setProxyAgent(true);
        b = identifySession(transaction, &secondary, &primary);
        if (primary.getSession() != nullptr && primary.getSession()->stored())
            primary.releaseSession();
        else
            primary.destroySession();
        current = &secondary;
    }
    // Only this host's modules, or a trusted agent in front of it, vouch for
    // identity: the client's own identity headers, in every spelling a back
    // end reads as one, never reach the web server, whichever modules run.
    if (zkn_road_answer_open(transaction) && !transaction.isProxyAgent()) {
        const unsigned long removed = transaction.request()->removeIdentityHeaders(nullptr);
        if (removed != 0 && b == 0) b = static_cast<uint32_t>(removed);
    }
    const uint32_t c = m_moduleMgr->handleTransaction(&transaction, current);
    uint32_t d = b != 0 ? b : c;

    ZKNProxyDecision decision(transaction.cachingAllocator());
    auto passwordExpiredCase = [&] {
        return d == kPasswordExpired && current->getSession() != nullptr && current->getSession()->getPasswordExpired();
    };
    if (zkn_road_answer_open(transaction) && (d == 0 || passwordExpiredCase())) {
        d = setupDecision(transaction, current, &decision);
        if (d == 0) {
            if (m_moduleMgr->isURIRegistered(path, 2))
                decision.bypassDecision(true);
            d = m_moduleMgr->handlePreAuthzn(&transaction, current, &decision);
            if (d == 0 && zkn_road_answer_open(transaction) && !decision.bypassed())
                d = authorize(transaction, current, &decision);
        }
    }
    if (zkn_road_answer_open(transaction) && (decision.decided() || passwordExpiredCase())) {
        const uint32_t e = m_moduleMgr->handlePostAuthzn(&transaction, current, &decision);
        if (e == kUserChanged) {
            d = ZKN_AZN_ACCESS_DENIED;
        } else {
            if (e == kChallengeOnly || e == kLoginSuccessPage || e == kPasswordExpired || e == kAccountLocked ||
                e == kLockedOutRetry) {
                d = e;
            } else if (e != 0) {
                named();
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0278E, host.c_str(),
                           uri.c_str(), ZKNStatusText(e).c_str(), e);
                if (d == 0) d = e;
            }
            if (d == kPasswordExpired &&
                (current->getSession() == nullptr || !current->getSession()->getPasswordExpired()))
                d = 0;
        }
    }
    if (m_moduleMgr->shouldStoreSession(&transaction, current)) {
        ZKNSession* const held = current->getSession();
        const uint32_t stored = m_moduleMgr->storeSession(&transaction, current);
        if (stored != 0) d = stored;
        // A session module may store the session as a new one (under a new
        // identifier after a step-up) and let the old one go: the audit
        // below names the user through the credential of the session the
        // request holds now, never through the one it replaced.
        if (current->getSession() != held && current->getSession() != nullptr && decision.getCredential() != 0)
            decision.setCredential(static_cast<unsigned long>(current->getSession()->getCredential()));
    }
    d = statusStep(transaction, current, d);
    if (transaction.answerCode() == zkn_require_more_body_data) {
        d = 0;
    } else if (d != 0) {
        named();
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0279E, host.c_str(), uri.c_str(),
                   ZKNStatusText(d).c_str(), d);
        ZKNSession* session = current->getSession();
        d = buildErrorPage(transaction, d, session != nullptr ? session->userName()->getNullTermData() : nullptr);
    }
    ZKNSession* session = current->getSession();
    const bool capturing = transaction.response()->isCapturingResponse();
    // What the web server serves a logged-in user is that user's: the
    // browser must not store it, or Back after the logout shows it again
    // from its cache without asking (history navigation ignores
    // "no-cache" and any freshness), and no cache between the browser and
    // the web server keeps it for someone else. The plug-in lays the value
    // on the web server's answer unless that is marked public (a static
    // file the same for everyone) or says "no-store" itself.
    if (d == 0 && !capturing && !transaction.rspIsPending() && decision.decided() && decision.permitted() &&
        session != nullptr && !session->isUnauthCred())
        d = static_cast<uint32_t>(transaction.response()->setHeader(ZKNStringRef("Cache-Control"),
                                                                    ZKNStringRef(kv_cache_control::kNoStore)));
    if (!capturing && session != nullptr && session->stored()) session->commitChange(&transaction, false);
    bool answerWritten = false;
    if (d == 0) {
        d = static_cast<uint32_t>(transaction.finalize());
        if (d != 0) {
            named();
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0283E, host.c_str(), uri.c_str(),
                       ZKNStatusText(d).c_str(), d);
        } else {
            answerWritten = true;
            if (capturing) d = saveCapturedRequest(transaction, current);
        }
    }
    // The audit event names the user through the decision's credential,
    // which the session owns: it is written before a session that no cache
    // keeps is destroyed.
    audit(&transaction, d, &decision, session);
    if (session != nullptr && !session->stored()) {
        if (!session->isUnauthCred()) {
            named();
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0284E, host.c_str());
        }
        current->destroySession();
        session = nullptr;
    }
    if (d != 0) {
        named();
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0281E, host.c_str(), uri.c_str(),
                   ZKNStatusText(d).c_str(), d);
        transaction.setAnswerCode(zkn_severe_error);
        if (answerWritten) transaction.writer()->setRspCode(zkn_severe_error);
    }
    if (timed) statistics->stopHostTimer(m_host.index(), timer);
    return 0;
}

uint32_t ZKNProtectedHostRoad::saveCapturedRequest(ZKNProxyTransaction& transaction, ZKNSessionRef* current) {
    ZKNSession* session = current->getSession();
    if (session == nullptr) return DVZIC0384E;
    // On the heap, not on the question's allocator: the data outlives the
    // request and the session's data manager deletes it.
    auto* data = new (static_cast<ZKNAllocator*>(nullptr)) ZKNProxyResponseSessionData(nullptr);
    if (data == nullptr) return kNoMemory;
    uint32_t status = data->initialize(&transaction);
    if (status == 0) status = session->setSessionData(m_responseSessionDataKey, data, true);
    if (status != 0) data->deleteMe();
    return status;
}

ZKNCapturedRestore::~ZKNCapturedRestore() {
    if (saved != nullptr) saved->deleteMe();
}

uint32_t ZKNProtectedHostRoad::handleResponse(ZKNProxyTransaction& transaction, ZKNCapturedRestore& restore) {
    if (m_moduleMgr == nullptr) return kNoData;
    ZKNStringRef name;
    m_host.getName(&name);
    const std::string host = text(name);
    transaction.response()->setVirtualHostConfig(&m_host.config());
    ZKNSessionRef ref;

    uint32_t status = m_moduleMgr->getSession(&transaction, &ref);
    ZKNSession* session = ref.getSession();
    ZKNProxyResponseSessionData* saved = nullptr;
    if (status == 0) {
        saved = session != nullptr ? dynamic_cast<ZKNProxyResponseSessionData*>(
                                         session->getSessionData(m_responseSessionDataKey))
                                   : nullptr;
        status = saved != nullptr ? saved->restore(&transaction, &restore.reader, &restore.question) : DVZIC1047E;
    }
    // The restored request reads the saved question as long as the
    // transaction lives, and a module may end the session meanwhile: the
    // caller takes the data over. It leaves the session at once, so a
    // second captured answer for the same request finds nothing.
    if (status == 0) {
        session->setSessionData(m_responseSessionDataKey, saved, false);
        session->setSessionData(m_responseSessionDataKey, nullptr, true);
        restore.saved = saved;
    }
    if (status != 0) {
        // Nothing to answer the response with: an error page, and the
        // handler adds its 500 and the severe answer code.
        buildUnrestoredPage(transaction, status);
        session = ref.getSession();
        if (session != nullptr && session->stored()) session->commitChange(&transaction, false);
        return status;
    }

    uint32_t h = m_moduleMgr->handleResponse(&transaction, &ref);
    if (m_moduleMgr->shouldStoreSession(&transaction, &ref)) {
        const uint32_t stored = m_moduleMgr->storeSession(&transaction, &ref);
        if (stored != 0) h = stored;
    }
    session = ref.getSession();
    if (h == kLoginSuccessPage)
        h = static_cast<uint32_t>(m_host.errorPageMap().generatePage(h, &transaction, &ref, false, -1));
    if (h == kMalformedRequest) {
        h = static_cast<uint32_t>(transaction.response()->setCode(400));
        if (h == 0) transaction.setAnswerCode(zkn_send_default_rsp_to_client);
    }
    if (h != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0279E, host.c_str(), "",
                   ZKNStatusText(h).c_str(), h);
        const uint32_t c = buildErrorPage(transaction, h, nullptr);
        if (c != 0) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0281E, host.c_str(), "",
                       ZKNStatusText(c).c_str(), c);
            transaction.setAnswerCode(zkn_severe_error);
        }
    }
    if (session != nullptr && session->stored()) session->commitChange(&transaction, false);
    const uint32_t f = static_cast<uint32_t>(transaction.finalize());
    if (f != 0) {
        ZKNStringRef uri;
        std::string uriText;
        if (transaction.request() != nullptr && transaction.request()->getURI(&uri) == 0) uriText = text(uri);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0283E, host.c_str(),
                   uriText.c_str(), ZKNStatusText(f).c_str(), f);
    }
    if (session != nullptr && !session->stored()) ref.destroySession();
    return f;
}

void ZKNProtectedHostRoad::audit(ZKNProxyTransaction* transaction, uint32_t status, ZKNProxyDecision* decision,
                           ZKNSession*) {
    kv_audit_sink_t* sink = status != 0 ? m_failureSink : m_successSink;
    const bool permitted = status == 0 && decision->permitted();
    const int outcome = status != 0 ? 3 : (permitted ? 0 : 1);
    unsigned long rc = 0;
    kv_audit_event_t* event = DVAuditEventStart(sink, kAuditEventHttp, outcome, &rc);
    if (event == nullptr) return;
    DVAuditEventSetNameValue(event, "dvtrc resource", "6", &rc);
    DVAuditEventSetNameValue(event, "dvtrc rsrcaction", "httpRequest", &rc);
    if (!permitted) {
        if (status == 0) status = decision->getDecisionReason();
        DVAuditEventSetNameValue(event, "dvtrc reason", reasonName(status), &rc);
    }
    DVAuditEventSetNameVal(event, "dvtrc status", static_cast<long>(status), &rc);
    KVAuditEventSetCredInfo(event, decision->getCredential(), &rc);
    DVAuditEventSetNameValue(event, "dvtrc target", decision->getFullObjectName().getNullTermData(), &rc);
    if (!decision->getAction().isEmpty())
        DVAuditEventSetNameValue(event, "dvtrc permission", decision->getAction().getNullTermData(), &rc);
    // The request keeps its full URL terminated: no copy of it on the heap
    // for every audited request (a method name fits a string's own room).
    ZKNStringRef url, method;
    const char* urlText = zkn_road_full_url(*transaction, &url) == 0 ? url.getNullTermData() : nullptr;
    const std::string methodText =
        zkn_road_method_name(*transaction, &method) == 0 ? text(method) : std::string("<unknown-method>");
    DVAuditAddResourceAccessHTTPURL(event, urlText != nullptr ? urlText : "<unknown-URL>", methodText.c_str(), 0, 0,
                                    0, &rc);
    KVLogEventCommit(event, 0, &rc);
}
