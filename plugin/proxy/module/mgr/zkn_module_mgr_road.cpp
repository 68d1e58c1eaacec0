// The module manager's part of every request: sessions, the transaction,
// pre-authorization, post-authorization and response modules, the URIs
// modules serve themselves, storing and logging sessions out.
#include <string.h>

#include "kvfmt/cache_control.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_ses_cache.h"
#include "zkn/zkn_trace.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_mgr.h"
#include "zkn_module_svc.h"

namespace {

constexpr uint32_t kNoData = DVZIC0002E;
constexpr uint32_t kBadTransaction = DVZIC0024E;
constexpr uint32_t kAccessDenied = DVZIC0052E;
constexpr uint32_t kNoSession = DVZIC0384E;
constexpr uint32_t kNotStored = DVZIC0386E;
constexpr uint32_t kNoAuthInterface = DVZIC0390E;
constexpr uint32_t kAuthByOwnModule = DVZIC0393E;
constexpr uint32_t kLoginRequired = 0x35f0218au;
constexpr uint32_t kLogoutRequired = 0x35f0218bu;

void countCacheEvent(ZKNStatsSesCacheEvent event) {
    if (ZKNStatsMgr::c_statsSesCache.isOn()) ZKNStatsMgr::c_statsSesCache._event(event);
}

}  // namespace

uint32_t ZKNModuleMgr::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    // A captured response names the session that asked for it.
    ZKNStringRef id;
    if (transaction->response()->getSessionID(&id) == 0 && id.getLen() > 0) {
        ZKNSession* session = nullptr;
        if (ZKNSession::locateSession(id, &session) != 0 || session == nullptr) return kNoSession;
        sessionRef->setSession(session);
        return 0;
    }
    for (size_t i = 0; i < m_sessionHandles.size(); ++i) {
        ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::getSession - checking for session at %d", static_cast<int>(i));
        const uint32_t status = m_sessionHandles[i]->getSession(transaction, sessionRef);
        if (status == 0) {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::getSession - found session at %d", static_cast<int>(i));
            sessionRef->setSessionIdx(static_cast<int>(i));
            return 0;
        }
        // The module answered the request itself (a redirect, say).
        if (transaction->rspIsPending()) return 0;
    }
    return kNoSession;
}

uint32_t ZKNModuleMgr::getSecondarySession(ZKNProxyTransaction* transaction, ZKNSessionRef* primaryRef,
                                           ZKNSessionRef* sessionRef) {
    const int primary = primaryRef->getSessionIdx();
    for (size_t i = 0; i < m_sessionHandles.size(); ++i) {
        if (static_cast<int>(i) == primary) continue;
        ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::getSecondarySession - checking for session at %d",
                   static_cast<int>(i));
        const uint32_t status = m_sessionHandles[i]->getSession(transaction, sessionRef);
        if (status == 0) {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::getSecondarySession - found session at %d", static_cast<int>(i));
            sessionRef->setSessionIdx(static_cast<int>(i));
            return 0;
        }
        if (transaction->rspIsPending()) return 0;
    }
    return kNoSession;
}

uint32_t ZKNModuleMgr::handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    const bool decidedOnEntry = transaction->rspIsPending();
    for (ZKNTransactionModuleHandle* h : m_transactionHandles) {
        const uint32_t status = h->handleTransaction(transaction, sessionRef);
        if (!decidedOnEntry && transaction->rspIsPending())
            ZKN_MTRACE(m_trace, 2, "ZKNModuleMgr::handleTransaction - module %s decided the response",
                       h->name().getNullTermData());
        if (status != 0) return status;
    }
    return 0;
}

bool ZKNModuleMgr::isURIRegistered(const ZKNStringRef& uri, int mask) const {
    ZKNString key;
    if (!key.set(uri.getData(), uri.getLen()) && uri.getLen() > 0) return false;
    return isURIRegistered(key, mask);
}

bool ZKNModuleMgr::isURIRegistered(const ZKNString& uri, int mask) const {
    const ZKNModuleURIData* data = m_uriTable.find(uri);
    if (data == nullptr) return false;
    if (mask == 0) return true;
    return (data->flags & static_cast<uint32_t>(mask)) != 0;
}

ZKNAuthModuleHandle* ZKNModuleMgr::authHandleOf(const ZKNModuleHandle* moduleHandle) const {
    return moduleHandle != nullptr ? moduleHandle->getInterfaceHandles()->auth() : nullptr;
}

uint32_t ZKNModuleMgr::authEndStep(ZKNSessionRef* sessionRef, ZKNProxyDecision* decision, uint32_t status) {
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->justAuthenticated() && decision != nullptr)
        decision->setCredential(static_cast<unsigned long>(session->getCredential()));
    return status;
}

uint32_t ZKNModuleMgr::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                       ZKNProxyDecision* decision) {
    uint32_t result = 0;
    for (ZKNPreAuthznModuleHandle* h : m_preAuthznHandles) {
        const uint32_t status = h->handlePreAuthzn(transaction, sessionRef, decision);
        ZKNSession* session = sessionRef->getSession();
        switch (status) {
        case kNoData:
            result = 0;
            break;
        case kAccessDenied:
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::handlePreAuthzn - access denied");
            return kAccessDenied;
        case kAuthByOwnModule: {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::handlePreAuthzn - auth required");
            ZKNAuthModuleHandle* auth = authHandleOf(h->moduleHandle());
            if (auth == nullptr) {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0405E,
                           h->name().getNullTermData());
                return kNoAuthInterface;
            }
            if (sessionRef->getAuthModuleID() == auth->getAuthModuleHandleID()) return 0;
            const bool secondary = session != nullptr && session->isSecondary();
            if (secondary && static_cast<int>(session->getPrimaryAuthModuleID()) == auth->getAuthModuleHandleID())
                ZKN_MTRACE(m_trace, 2,
                           "ZKNModuleMgr::handlePreAuthzn - module %s asks to authenticate the secondary session "
                           "of its own primary",
                           h->name().getNullTermData());
            const uint32_t s = doAuthenticate(auth, static_cast<unsigned>(auth->getLevel()), transaction, sessionRef,
                                              secondary, -1);
            return authEndStep(sessionRef, decision, s);
        }
        case kLoginRequired:
            if (session != nullptr && !session->isUnauthCred()) {
                result = 0;
                break;
            }
            return authEndStep(sessionRef, decision, upgradeSession(transaction, sessionRef, 1, false, false, 0));
        case kLogoutRequired:
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::handlePreAuthzn - logout required");
            logoutSession(transaction, sessionRef);
            return 0;
        default:
            result = status;
            break;
        }
    }
    return result;
}

uint32_t ZKNModuleMgr::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                        ZKNProxyDecision* decision) {
    if (sessionRef->getSession() == nullptr) return 0;
    uint32_t result = 0;
    for (ZKNPostAuthznModuleHandle* h : m_postAuthznHandles) {
        const uint32_t status = h->handlePostAuthzn(transaction, sessionRef, decision);
        ZKNSession* session = sessionRef->getSession();
        switch (status) {
        case kAuthByOwnModule: {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::handlePostAuthzn - auth required");
            ZKNAuthModuleHandle* auth = authHandleOf(h->moduleHandle());
            if (auth == nullptr) {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0405E,
                           h->name().getNullTermData());
                return kNoAuthInterface;
            }
            const bool secondary = session != nullptr && session->isSecondary();
            return doAuthenticate(auth, static_cast<unsigned>(auth->getLevel()), transaction, sessionRef, secondary,
                                  -1);
        }
        case kLoginRequired:
            if (session != nullptr && !session->isUnauthCred()) {
                result = 0;
                break;
            }
            return upgradeSession(transaction, sessionRef, 1, false, false, 0);
        case kNoData:
            result = 0;
            break;
        case kLogoutRequired:
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::handlePostAuthzn - logout required");
            logoutSession(transaction, sessionRef);
            return 0;
        default:
            result = status;
            break;
        }
        if (transaction->rspIsPending()) return result;
    }
    return result;
}

uint32_t ZKNModuleMgr::handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    uint32_t status = 0;
    for (ZKNResponseModuleHandle* h : m_responseHandles) {
        status = h->handleResponse(transaction, sessionRef);
        if (transaction->rspIsPending()) return status;
        if (status == kNoData) status = 0;
    }
    return status;
}

bool ZKNModuleMgr::shouldStoreSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return false;
    if (sessionRef->shouldStoreSession()) return true;
    return !session->stored() && transaction->response()->isCapturingResponse();
}

uint32_t ZKNModuleMgr::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    for (size_t i = 0; i < m_sessionHandles.size(); ++i) {
        ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::storeSession - trying module at %d", static_cast<int>(i));
        const uint32_t status = m_sessionHandles[i]->storeSession(transaction, sessionRef);
        if (status == kNoData) continue;
        if (status != 0) return status;
        ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::storeSession - session stored with %d", static_cast<int>(i));
        sessionRef->setSessionIdx(static_cast<int>(i));
        ZKNSession* session = sessionRef->getSession();
        if (session != nullptr) {
            const uint32_t stored = session->setStored(true);
            if (stored != 0) return stored;
        }
        countCacheEvent(zkn_stats_sescache_add);
        return 0;
    }
    return kNotStored;
}

uint32_t ZKNModuleMgr::logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return 0;
    session->setTermReason(3);
    for (ZKNPostAuthznModuleHandle* h : m_postAuthznHandles) h->logout(transaction, sessionRef);
    return 0;
}

uint32_t ZKNModuleMgr::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (transaction == nullptr) return kBadTransaction;
    // Whatever the browser stored of the site while the user was logged in
    // goes with the session; a module's own logout page is built by now.
    transaction->response()->setHeader(ZKNStringRef(kv_cache_control::kClearSiteData),
                                       ZKNStringRef(kv_cache_control::kClearCache));
    if (sessionRef == nullptr) return kNoSession;
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return 0;
    logout(transaction, sessionRef);
    session->handleEvent(ZKNSession::eventTerminated, transaction);
    const int index = sessionRef->getSessionIdx();
    if (index < 0 || static_cast<size_t>(index) >= m_sessionHandles.size()) return 0;
    sessionRef->setSession(nullptr);
    countCacheEvent(zkn_stats_sescache_delete);
    return m_sessionHandles[static_cast<size_t>(index)]->logoutSession(transaction, sessionRef);
}
