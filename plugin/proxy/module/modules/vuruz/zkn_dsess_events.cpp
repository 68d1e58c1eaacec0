// The distributed-session module's reactions to what happens to its
// sessions in the daemon (changes sent to the server, idle time-outs,
// terminations, failed logins reported) and to the session client's
// broadcasts (sessions ended or changed elsewhere, the server (re)joined).
#include <stdio.h>

#include "dvvuruz/dvqlv_status.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn_dsess_module.h"
#include "zkn_dsess_trace.h"

uint32_t ZKNDSessSessionModule::handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction) {
    DSESS_TRACE(3, "received the event(%d)\n", event);
    if (session == nullptr) return 0;
    if (event == ZKNSession::eventChanged) return handleSessionUpdate(transaction, session);
    if (event != ZKNSession::eventTerminated) return 0;
    switch (session->getTermReason()) {
        case ZKNSession::termIdleTimeout: return handleIdleTimeout(session);
        case ZKNSession::termByAdmin: return handleSessionTermination(session, DV_VURUZ_REASON_ADMIN_TERMINATION);
        case ZKNSession::termReauthLockout: return handleSessionTermination(session, DV_VURUZ_REASON_REAUTH_FAILURE);
        case ZKNSession::termExpired: return handleSessionTermination(session, DV_VURUZ_REASON_LIFETIME_EXPIRY);
        default: return 0;
    }
}

uint32_t ZKNDSessSessionModule::handleSessionUpdate(ZKNProxyTransaction* transaction, ZKNSession* session) {
    // A change raised outside a request (a credential refresh) goes to the
    // server all the same, so that the other servers learn it; the cookie
    // is reissued by the next request's version check.
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr) return 0;
    int limit = 0;
    uint32_t status = getConcurrentSessionPolicy(session, &limit);
    if (status != 0) return status;
    char internalId[DV_VURUZ_INTERNAL_ID_SIZE];
    char externalId[DV_VURUZ_EXTERNAL_ID_SIZE] = "";
    snprintf(internalId, sizeof internalId, "%s", item->internalId().getData());
    unsigned int version = item->version();
    status = sendSessionToQLV(transaction, session, false, limit, internalId, externalId, &version);
    if (status == dvqlv::kNotFound) {
        session->terminate(true);
        return 0;
    }
    if (status != 0) return 0;  // the change stays local
    if (transaction == nullptr) {
        session->dataMgr()->commitChange();
        return 0;
    }
    ZKNManagedCookie cookie;
    status = cookie.initialize(transaction, &m_cookies, false);
    if (status != 0) return status;
    ZKNString value(transaction->cachingAllocator());
    if (!addCookiePrefix(externalId, &value)) return DVZIC0012E;
    // The value lives in the transaction's memory until the answer is written.
    cookie.setValue(ZKNStringRef(value.getData(), value.getLen()), true);
    return cookie.send(true, true);
}

uint32_t ZKNDSessSessionModule::handleIdleTimeout(ZKNSession* session) {
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr || m_replicaSet == nullptr) return 0;
    DSESS_TRACE(3, "sending an idle timeout for (%s)\n",
                dsessTraced(item->internalId().getData()).c_str());
    dv_vuruz_idle_timeout(m_replicaSet, item->internalId().getData());
    return 0;
}

uint32_t ZKNDSessSessionModule::handleSessionTermination(ZKNSession* session, unsigned long reason) {
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr || m_replicaSet == nullptr) return 0;
    DSESS_TRACE(3, "deleting the session for (%s)\n",
                dsessTraced(item->internalId().getData()).c_str());
    const unsigned long status =
        dv_vuruz_terminate_session(m_replicaSet, item->internalId().getData(), 0, item->version(), reason, nullptr,
                                   nullptr);
    DSESS_TRACE(3, "dv_vuruz_delete_session result (%d)\n", static_cast<int>(status));
    return 0;
}

uint32_t ZKNDSessSessionModule::handleAuditEvent(uint32_t status, const char* principal) {
    DSESS_TRACE(7, "received an audit event for %s (0x%x)\n", principal != nullptr ? principal : "", status);
    if (principal == nullptr || *principal == '\0' || m_replicaSet == nullptr) return 0;
    const uint32_t mapped = m_statusMap.mapStatus(status, 0);
    const char* reason = mapped == DVZIC0387E   ? "authenticationFailure"
                         : mapped == DVZIC0391E ? "passwordExpired"
                         : mapped == DVZIC0392E ? "accountDisabled"
                         : mapped == DVZIC0446E ? "accountLockedOutMaxLoginFail"
                                                : nullptr;
    if (reason == nullptr) return 0;
    return static_cast<uint32_t>(dv_vuruz_register_auth_failure(m_replicaSet, principal, reason));
}

void ZKNDSessSessionModule::changedSessionCB(const char* internalId, const dv_vuruz_data_t* data,
                                             unsigned int version, int depth) {
    DSESS_TRACE(5, "changed session cb for %s v%d (depth: %d)\n", dsessTraced(internalId).c_str(),
                static_cast<int>(version), depth);
    if (cache() == nullptr) return;
    ZKNSessionRef ref;
    ZKNStringSessionKey key;
    key.set(ZKNStringRef(internalId), false);
    if (cache()->get(&key, &ref) != 0) {
        DSESS_TRACE(5, " no local session found\n");
        return;
    }
    ZKNSession* session = ref.getSession();
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr) {
        DSESS_TRACE(5, " no vuruz session data for session - weird\n");
        item = ZKNDistributedSessionData::make(ZKNStringRef(m_instanceName));
        if (item != nullptr) {
            item->setForceRetrieval(true);
            if (session->setSessionData(m_distributedKey, item, true) != 0) item->deleteMe();
        }
        return;
    }
    if (item->version() >= version) {
        DSESS_TRACE(5, " local session is up to date\n");
    } else if (version != item->version() + 1) {
        DSESS_TRACE(5, " local session is hopelessly out of date\n");
        item->setForceRetrieval(true);
    } else if (depth != item->stackDepth()) {
        DSESS_TRACE(5, " new session has either been pushed onto, or popped off the stack\n");
        item->setForceRetrieval(true);
    } else {
        DSESS_TRACE(5, " updating the local session\n");
        uint32_t status = data != nullptr ? addSessionData(data, nullptr, session) : 0;
        if (status != 0) {
            DSESS_TRACE(5, " adding session data failed: %#x\n", status);
            return;
        }
        status = updateSessionData(session, &version, nullptr, nullptr, depth, nullptr);
        if (status != 0) {
            DSESS_TRACE(5, " updating session version failed: %#x\n", status);
            return;
        }
        session->commitChange(nullptr, true);
    }
}
