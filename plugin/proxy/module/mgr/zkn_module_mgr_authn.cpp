// The module manager's authentication engine: modules tried by level,
// identity checks on step-up, the authentication record, the result shown
// to the other modules, step-up to a required level and reauthentication.
#include <string>

#include "azn.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_high_precision_timer.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_stats_authn.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_trace.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_mgr.h"
#include "zkn_module_svc.h"

namespace {

// The engine steers by these module answers. kNoData moves a search on to the next module, while
// kNotSupported does so in upgradeSession but ends the search in authenticate unless the session
// is reauthenticating. kLoginSuccessPage is treated as a success beside 0.
constexpr uint32_t kNotSupported = DVZIC0001E;
constexpr uint32_t kNoData = DVZIC0002E;
constexpr uint32_t kNoMemory = DVZIC0012E;
constexpr uint32_t kAccessDenied = DVZIC0052E;
constexpr uint32_t kChallengeOnly = DVZIC0092I;
constexpr uint32_t kLoginSuccessPage = DVZIC0093I;
constexpr uint32_t kUserChanged = DVZIC0314W;
constexpr uint32_t kAuthnFailed = DVZIC0387E;
constexpr uint32_t kPasswordExpired = DVZIC0391E;
constexpr uint32_t kAccountLocked = DVZIC0392E;
// An answer that leaves the login unfinished: doAuthenticate does not announce it to the other
// modules, and upgradeSession takes it as a request that was produced.
constexpr uint32_t kFurtherStep = 0x35f02385u;
const char* const kLevelAttribute = "AUTHENTICATION_LEVEL";

// Yields an empty string for a zero credential or a failed lookup, so the result can go straight
// into a message. The text is copied before the library's string is released.
std::string principalOf(long credential) {
    std::string name;
    azn_string_t value = nullptr;
    if (credential != 0 &&
        azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, azn_cred_principal_name, &value) ==
            0 &&
        value != nullptr)
        name = value;
    if (value != nullptr) azn_release_string(&value);
    return name;
}

// False has two meanings, so callers must look at *failure as well: it is 0 when the method was
// read and is not HEAD, and non-zero when the method could not be read.
bool isHead(ZKNProxyTransaction* transaction, uint32_t* failure) {
    ZKNHTTPMethod method;
    const unsigned long status = transaction->request()->getMethod(&method);
    *failure = static_cast<uint32_t>(status);
    return status == 0 && method == ZKN_HTTP_HEAD;
}

}  // namespace

// Tries the modules from the highest level down, and within a level in chain order, until one
// settles the request. Returns kNoData when no module found anything to work with.
uint32_t ZKNModuleMgr::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                    ZKNSessionRef* primaryRef) {
    ZKNSession* session = sessionRef->getSession();
    const bool reauthenticating = session != nullptr && session->reauthenticating();
    ZKNSession* primary = primaryRef != nullptr ? primaryRef->getSession() : nullptr;
    const int primaryId = primary != nullptr ? static_cast<int>(primary->getAuthModuleID()) : 0;
    // Level 0 is tried only while the session has no credential. With a highest level of 2, a
    // session that holds a credential tries 2 and 1, and one without tries 2, 1 and 0.
    const int lowest = session != nullptr && session->getCredential() != 0 ? 1 : 0;
    for (int level = m_highestLevel; level >= lowest; --level) {
        for (ZKNAuthModuleHandle* h = authChain(static_cast<unsigned>(level)); h != nullptr; h = h->getNext()) {
            ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::authenticate - trying module at %d", level);
            // A secondary session must come from another module than the one that authenticated
            // the primary session.
            if (primaryRef != nullptr && h->getAuthModuleHandleID() == primaryId) continue;
            const uint32_t status = doAuthenticate(h, static_cast<unsigned>(level), transaction, sessionRef,
                                                   primaryRef != nullptr, primaryId);
            // kNotSupported stops the whole search, except during reauthentication, where the next
            // module gets its turn. If the module left a response pending, that response wins and
            // the status is returned further down.
            if (status == kNotSupported && !transaction->rspIsPending()) {
                if (reauthenticating) continue;
                return kNotSupported;
            }
            if (status == kNoData && !transaction->rspIsPending()) continue;
            // A status of 0 is believed only if it comes with a pending response or a session. A
            // module that claims success with neither is logged, and the search goes on with the
            // next one.
            if (status != 0 || transaction->rspIsPending() || sessionRef->getSession() != nullptr) return status;
            const std::string host(m_vhostName.getData(), static_cast<size_t>(m_vhostName.getLen()));
            const std::string name(h->name().getData(), static_cast<size_t>(h->name().getLen()));
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0228E, host.c_str(), name.c_str());
        }
    }
    return kNoData;
}

// Runs one module and settles what follows from it: checks that the user is still the same, writes
// the authentication record, and lets the other modules see the result through
// authenticationResult. The status returned may therefore differ from the module's own answer.
uint32_t ZKNModuleMgr::doAuthenticate(ZKNAuthModuleHandle* authHandle, unsigned level,
                                      ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, bool secondary,
                                      int primaryAuthModuleID) {
    ZKNStatsAuthn& stats = ZKNStatsMgr::c_statsAuthn;
    // Read once, so that the starting, counting and stopping of the timer agree even if statistics
    // are switched while the module runs.
    const bool counting = stats.isOn();
    ZKNHighPrecisionTimer timer;
    if (counting) stats._start(timer);

    uint32_t status = 0;
    bool keptLevel = false;
    std::string levelText;
    long oldCredential = 0;
    bool recordIt = false;
    ZKNSession* session = sessionRef->getSession();
    // With an expired password the module is not called at all. The expired status is recorded and
    // announced as if the module had just reported it.
    if (session != nullptr && session->getPasswordExpired()) {
        status = kPasswordExpired;
        recordIt = true;
    } else {
        // While the module runs, a multi-factor session's credential shows level "0", and the real
        // text is kept aside. A credential at "1" reads "0" during the call and gets "1" back
        // below if no new record is written, for instance after kNoData.
        if (session != nullptr && session->mfa() && session->getCredential() != 0) {
            azn_string_t value = nullptr;
            const auto credential = static_cast<azn_creds_h_t>(session->getCredential());
            if (azn_creds_get_attr_value_string(credential, 0, kLevelAttribute, &value) == 0 && value != nullptr) {
                levelText = value;
                keptLevel = true;
                azn_creds_set_attr_value_string(credential, 0, kLevelAttribute, "0");
            }
            if (value != nullptr) azn_release_string(&value);
        }
        // The module may replace the session's credential, so a copy is taken beforehand to
        // compare users afterwards. This concerns step-up alone: a session at level 0 or without a
        // credential has no earlier user to hold on to.
        if (m_verifyStepUpUser && session != nullptr && session->getAuthnLevel() != 0 &&
            session->getCredential() != 0) {
            azn_creds_h_t copy = 0;
            if (azn_creds_copy(static_cast<azn_creds_h_t>(session->getCredential()), &copy) == 0)
                oldCredential = static_cast<long>(copy);
        }
        status = authHandle->authenticate(transaction, sessionRef, secondary ? 1 : 0);
        // Fetched again because the module may have created or replaced the session behind the
        // reference; the earlier pointer must not be used past this point.
        session = sessionRef->getSession();
        if (status == 0 || status == kLoginSuccessPage || status == kPasswordExpired) {
            // A step-up must end with the same user it began with. Otherwise the change is logged,
            // the earlier credential goes back into the session, and kUserChanged is returned
            // without writing an authentication record.
            if (oldCredential != 0 && session != nullptr &&
                !zkn_azn_creds_id_equal(oldCredential, session->getCredential())) {
                const std::string was = principalOf(oldCredential);
                const std::string now = principalOf(session->getCredential());
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MGR_AUTHZ_SERVER, svc_c_sev_warning, DVZIC0313W, was.c_str(),
                           now.c_str());
                // The session takes the earlier credential back over.
                session->setCredential(oldCredential, false, true);
                // The session now owns the copy. Without this reset, the clean-up at the end would
                // delete a credential still in use.
                oldCredential = 0;
                status = kUserChanged;
            } else if (session != nullptr) {
                recordIt = true;
            }
        } else if (status == kChallengeOnly) {
            // The module wants an HTTP authentication challenge, so the modules after it may add
            // theirs. If it is second of three at level 2, the third is asked, then those of
            // levels 1 and 0. The first answer other than kNotSupported, kNoData or kChallengeOnly
            // ends the walk and becomes the status.
            if (authHandle->getLevel() >= 0) {
                bool pastSelf = false;
                bool done = false;
                for (int l = authHandle->getLevel(); l >= 0 && !done; --l) {
                    for (ZKNAuthModuleHandle* h = authChain(static_cast<unsigned>(l)); h != nullptr && !done;
                         h = h->getNext()) {
                        // On the module's own level, handles up to and including itself are passed
                        // over, since they come earlier in the order or have just answered.
                        if (l == authHandle->getLevel() && !pastSelf) {
                            pastSelf = h == authHandle;
                            continue;
                        }
                        const uint32_t added = h->generateHTTPAuthRequest(transaction, sessionRef, 0);
                        if (added == kNotSupported || added == kNoData || added == kChallengeOnly) continue;
                        status = added;
                        done = true;
                    }
                    pastSelf = true;
                }
            }
        } else if (status == kAuthnFailed || status == kAccountLocked) {
            // The timer is stopped only for outcomes that are counted: a failure here, a pass or
            // an expired password further down.
            if (counting) stats._result(zkn_stats_authn_fail);
            ZKN_MTRACE(m_trace, 2, "ZKNModuleMgr::doAuthenticate - authentication failed %x", status);
            if (counting) stats._stop(timer);
        }
    }

    if (recordIt && session != nullptr) {
        // The new authentication record sets the level itself.
        keptLevel = false;
        bool counted = false;
        if (counting) {
            if (status == kPasswordExpired) {
                stats._result(zkn_stats_authn_pwd_expired);
                // A credential for an unauthenticated user is recorded but not counted as a pass.
                counted = true;
            } else if (!session->isUnauthCred()) {
                stats._result(zkn_stats_authn_pass);
                counted = true;
            }
        }
        ZKNProxyRequest* request = transaction->request();
        ZKNStringRef clientIP;
        int security = 0;
        ZKNStringRef* clientArg = nullptr;
        int* securityArg = nullptr;
        // Client address and connection security go into the record only when this option is on
        // and the request could supply them; otherwise null pointers are handed over.
        if (m_vhostConfig->enablePop()) {
            if (request->getClientIP(clientIP) == 0) clientArg = &clientIP;
            if (request->getSecurity(&security) == 0) securityArg = &security;
        }
        ZKNString attribute;
        ZKNString* attributeArg = nullptr;
        if (m_vhostConfig->addSessionIdToCred()) {
            attribute.set(m_vhostConfig->sessionIdCredAttribute().getData(),
                          m_vhostConfig->sessionIdCredAttribute().getLen());
            attributeArg = &attribute;
        }
        session->setJustAuthenticated(true);
        // True when the level changes and the host does not retain sessions on step-up. Going from
        // level 1 to 2 gives true, while authenticating again at level 2 gives false. It must be
        // worked out before addAuthenticationData, which is handed the new level.
        const bool newId = !m_retainStepUpSession && level != session->getAuthnLevel();
        ZKNStringRef uri;
        request->getURI(&uri);
        ZKNString moduleName;
        moduleName.set(authHandle->name().getData(), authHandle->name().getLen());
        const uint32_t added = session->addAuthenticationData(
            level, moduleName, authHandle->getAuthModuleHandleID(), uri, secondary, primaryAuthModuleID, newId,
            m_vhostConfig->ipv6Support(), m_vhostConfig->compatIPv4Support(), clientArg, securityArg, attributeArg);
        // A failure to write the record replaces the module's status, so the modules told below
        // hear of the failure and not of a success.
        if (added != 0) status = added;
        sessionRef->setAuthModuleID(authHandle->getAuthModuleHandleID());
        if (counted) stats._stop(timer);
    }

    // Puts the level text back when no new record was written. It is set on the credential the
    // session holds now: after a change of user that is the copy, which was made while the
    // attribute read "0".
    if (keptLevel && sessionRef->getSession() != nullptr && sessionRef->getSession()->getCredential() != 0)
        azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(sessionRef->getSession()->getCredential()), 0,
                                        kLevelAttribute, levelText.c_str());

    // kNoData and kFurtherStep mean that no result has been reached yet, so there is nothing to
    // announce.
    if (status != kNoData && status != kFurtherStep) {
        const bool decided = transaction->rspIsPending();
        const uint32_t shared = authenticationResult(transaction, sessionRef, static_cast<int>(status));
        // The module that authenticated hears the result last, and only if the others changed
        // neither the status nor whether a response is pending.
        if (shared == status && decided == transaction->rspIsPending()) {
            const uint32_t own = authHandle->authenticationResult(transaction, sessionRef, static_cast<int>(status));
            if (own != status) {
                // The module may change its result only to one of these four answers. Any other is
                // logged and the earlier status stands.
                if (own != 0 && own != kNoMemory && own != kLoginSuccessPage && own != kAuthnFailed) {
                    const std::string name(authHandle->name().getData(), static_cast<size_t>(authHandle->name().getLen()));
                    const std::string host(m_vhostName.getData(), static_cast<size_t>(m_vhostName.getLen()));
                    ZKNModuleStatusText was(status), now(own);
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0426E, name.c_str(),
                               host.c_str(), was.c_str(), status, now.c_str(), own);
                } else {
                    status = own;
                }
            }
        } else {
            status = shared;
        }
        // The failure has already been turned into a response for the client, so the caller gets 0
        // and can send it instead of handling an error.
        if (status == kAuthnFailed && transaction->rspIsPending()) status = 0;
    }
    // Here the copy still belongs to this method, because the session did not take it over.
    if (oldCredential != 0) {
        auto copy = static_cast<azn_creds_h_t>(oldCredential);
        azn_creds_delete(&copy);
    }
    return status;
}

// Shows a result to the transaction, session, pre-authorization and post-authorization modules, in
// that order. Returns the result unchanged unless a module stops the round with another outcome;
// modules after that one are not told.
uint32_t ZKNModuleMgr::authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                            int result) {
    const bool decidedOnEntry = transaction->rspIsPending();
    const uint32_t passed = static_cast<uint32_t>(result);
    // Weighs one module's answer and sets *stop when the round must end. An unchanged answer with
    // an unchanged pending state lets the round go on.
    auto judge = [&](ZKNModuleIFHandle* h, uint32_t answer, bool* stop) -> uint32_t {
        const bool decided = transaction->rspIsPending();
        // Compared with the state on entry, so a response that was already pending is not mistaken
        // for this module's doing.
        if (answer == passed && decided == decidedOnEntry) return passed;
        // A module that changed something while a response is pending has the last word: its
        // answer is returned as it is.
        if (decided) {
            *stop = true;
            return answer;
        }
        if (answer == kLoginSuccessPage) {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::authenticationResult - login success");
            *stop = true;
            return kLoginSuccessPage;
        }
        if (answer == kAuthnFailed) {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::authenticationResult - rsp pending authn failed");
            *stop = true;
            return 0;
        }
        if (answer == kNoMemory) {
            ZKN_MTRACE(m_trace, 5, "ZKNModuleMgr::authenticationResult - have run out of memory");
            *stop = true;
            return kNoMemory;
        }
        // No other change is accepted. It is logged with both statuses, and the round goes on with
        // the result first passed in.
        const std::string name(h->name().getData(), static_cast<size_t>(h->name().getLen()));
        const std::string host(m_vhostName.getData(), static_cast<size_t>(m_vhostName.getLen()));
        ZKNModuleStatusText was(passed), now(answer);
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_MODULE, svc_c_sev_error, DVZIC0426E, name.c_str(), host.c_str(),
                   was.c_str(), passed, now.c_str(), answer);
        return passed;
    };
    bool stop = false;
    // Every module asked is given the original result, never an earlier module's answer; the
    // judged value counts only when the round stops.
    for (ZKNTransactionModuleHandle* h : m_transactionHandles) {
        const uint32_t r = judge(h, h->authenticationResult(transaction, sessionRef, result), &stop);
        if (stop) return r;
    }
    for (ZKNSessionModuleHandle* h : m_sessionHandles) {
        const uint32_t r = judge(h, h->authenticationResult(transaction, sessionRef, result), &stop);
        if (stop) return r;
    }
    for (ZKNPreAuthznModuleHandle* h : m_preAuthznHandles) {
        const uint32_t r = judge(h, h->authenticationResult(transaction, sessionRef, result), &stop);
        if (stop) return r;
    }
    for (ZKNPostAuthznModuleHandle* h : m_postAuthznHandles) {
        const uint32_t r = judge(h, h->authenticationResult(transaction, sessionRef, result), &stop);
        if (stop) return r;
    }
    return passed;
}

// Brings a session up to a required level. Without multi-factor, one module at a sufficient level
// is enough; with it, each level above the session's is worked through in turn, up to the highest
// configured one rather than to requiredLevel.
uint32_t ZKNModuleMgr::upgradeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                      unsigned long requiredLevel, bool multiFactor, bool reauth, int levelOnly) {
    uint32_t failure = 0;
    // Ends before any module runs: a HEAD response carries no body, so a login form could not be
    // shown.
    if (isHead(transaction, &failure)) return kNoData;
    if (failure != 0) return failure;
    // With requiredLevel 1 and a highest level of 3, levels 3, 2 and 1 qualify; when levelOnly is
    // set, only level 1 does.
    const long top = levelOnly != 0 ? static_cast<long>(requiredLevel) : static_cast<long>(m_highestLevel);
    ZKNSession* session = sessionRef->getSession();
    const bool secondary = session != nullptr && session->isSecondary();
    const int primaryId = session != nullptr ? static_cast<int>(session->getPrimaryAuthModuleID()) : -1;
    // On a secondary session, the module that authenticated the primary one is left out.
    auto skip = [&](ZKNAuthModuleHandle* h) { return secondary && h->getAuthModuleHandleID() == primaryId; };

    if (!multiFactor) {
        // First pass, strongest level first: see whether the request already carries something a
        // module can authenticate. Any answer but kNotSupported or kNoData is final.
        for (long level = top; level >= static_cast<long>(requiredLevel); --level) {
            for (ZKNAuthModuleHandle* h = authChain(static_cast<unsigned>(level)); h != nullptr; h = h->getNext()) {
                if (skip(h)) continue;
                const uint32_t status = doAuthenticate(h, static_cast<unsigned>(level), transaction, sessionRef,
                                                       secondary, -1);
                if (status != kNotSupported && status != kNoData) return status;
            }
        }
        if (top < static_cast<long>(requiredLevel)) return kNoData;
        uint32_t result = kNoData;
        bool produced = false;
        // Second pass, now from the required level upwards: nothing usable was in the request, so
        // the client has to be asked, starting with the lowest level that is enough.
        for (long level = static_cast<long>(requiredLevel); level <= top && !produced; ++level) {
            for (ZKNAuthModuleHandle* h = authChain(static_cast<unsigned>(level)); h != nullptr && !produced;
                 h = h->getNext()) {
                if (skip(h)) continue;
                // After a kChallengeOnly answer, the following modules are asked just for HTTP
                // challenges to add. The answers kChallengeOnly, kNoData, kNotSupported thus still
                // end as kChallengeOnly.
                const bool challengeOnly = result == kChallengeOnly;
                const uint32_t r = challengeOnly ? h->generateHTTPAuthRequest(transaction, sessionRef, 0)
                                                 : h->generateAuthRequest(transaction, sessionRef, 0);
                if (r == 0 || r == kLoginSuccessPage || r == kFurtherStep) {
                    ZKN_MTRACE(m_trace, 7,
                               "ZKNModuleMgr::upgradeSession - session upgraded by auth request generation");
                    result = r;
                    produced = true;
                } else if (r == kChallengeOnly) {
                    result = r;
                } else if (challengeOnly && (r == kNotSupported || r == kNoData)) {
                    result = kChallengeOnly;
                } else {
                    result = r;
                }
            }
        }
        if (produced || result == kChallengeOnly) return result;
        return kNoData;
    }

    // Multi-factor: every level above the session's must be passed in turn.
    if (reauth && session != nullptr) {
        ZKNStringRef authnURI, uri;
        session->getAuthnURI(&authnURI);
        transaction->request()->getURI(&uri);
        if (authnURI.getLen() != uri.getLen() ||
            (uri.getLen() > 0 && memcmp(authnURI.getData(), uri.getData(), static_cast<size_t>(uri.getLen())) != 0))
            session->setAuthnLevel(0);
    }
    const bool heldSession = session != nullptr;
    // Starts one above the level held, so a session at level 1 continues with 2, and a request
    // without a session starts at 1.
    long level = session != nullptr ? static_cast<long>(session->getAuthnLevel()) + 1 : 1;
    if (level > m_highestLevel) return kNoData;
    for (; level <= m_highestLevel; ++level) {
        ZKNAuthModuleHandle* chain = authChain(static_cast<unsigned>(level));
        // Levels cannot be skipped: one without a module ends the step-up with kNoData.
        if (chain == nullptr) return kNoData;
        bool passed = false;
        for (ZKNAuthModuleHandle* h = chain; h != nullptr && !passed; h = h->getNext()) {
            if (skip(h)) continue;
            ZKN_MTRACE(m_trace, 7, "ZKNModuleMgr::authenticate - trying module at %d", static_cast<int>(level));
            const uint32_t status =
                doAuthenticate(h, static_cast<unsigned>(level), transaction, sessionRef, secondary, -1);
            // A pending response has to reach the client before the next level can be tried.
            // kNoData becomes 0 here so that the caller does not take it for "nothing happened".
            if (transaction->rspIsPending()) return status == kNoData ? 0 : status;
            if (status == 0 || status == kLoginSuccessPage) {
                passed = true;
            } else if (status != kNotSupported && status != kNoData) {
                return status;
            }
        }
        // The client is asked only after every module tried at this level found nothing usable in
        // the request. A module that answers success without leaving a response pending lets the
        // loop move on to the next level.
        if (!passed) {
            for (ZKNAuthModuleHandle* h = chain; h != nullptr && !passed; h = h->getNext()) {
                if (skip(h)) continue;
                const uint32_t r = h->generateAuthRequest(transaction, sessionRef, 0);
                if (transaction->rspIsPending()) return r;
                if (r == 0 || r == kLoginSuccessPage) passed = true;
            }
            if (!passed) return kNoData;
        }
    }
    if (heldSession && sessionRef->getSession() != nullptr) sessionRef->getSession()->setMFALevel(0);
    return 0;
}

// Asks the client to log in again on an existing session. It only generates the request; the
// credentials that come back are handled by authenticate or upgradeSession.
uint32_t ZKNModuleMgr::reauthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                      bool multiFactor) {
    uint32_t failure = 0;
    if (isHead(transaction, &failure)) return kAccessDenied;
    if (failure != 0) return failure;
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return kNoData;
    // Multi-factor starts over: the level drops to 0 and level 1 is asked first, so that
    // upgradeSession climbs from there. The first module to leave a response pending ends the
    // loop; if none does, the last module's answer is returned.
    if (multiFactor) {
        session->setAuthnLevel(0);
        ZKNAuthModuleHandle* chain = authChain(1);
        if (chain == nullptr) return kNoData;
        uint32_t result = kNoData;
        for (ZKNAuthModuleHandle* h = chain; h != nullptr; h = h->getNext()) {
            result = h->generateAuthRequest(transaction, sessionRef, 1);
            if (transaction->rspIsPending()) break;
        }
        return result;
    }
    // The module that authenticated the session is preferred, looked up by its ID in the chain of
    // the session's level. If it is not in that chain, the first module there asks instead.
    ZKNAuthModuleHandle* chain = authChain(session->getAuthnLevel());
    if (chain == nullptr) return kNoData;
    const int id = static_cast<int>(session->getAuthModuleID());
    for (ZKNAuthModuleHandle* h = chain; h != nullptr; h = h->getNext())
        if (h->getAuthModuleHandleID() == id) return h->generateAuthRequest(transaction, sessionRef, 1);
    return chain->generateAuthRequest(transaction, sessionRef, 1);
}
