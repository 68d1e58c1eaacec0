/* The decision of a request: the record set up from the request, one call
 * of the authorization service with its permission information handed to
 * the handlers, and the passes of authorize that act on what came back. */
#include <string.h>

#include <string>

#include "azn.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_road_statistics.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "vhost/zkn_virtual_host.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "webcore/KVSMethodPermMap.h"
#include "zkn_module_mgr.h"
#include "zkn_road_model.h"
#include "zkn_road_svc.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"

using namespace zkn_road;

namespace {


// The range test counts every code between the two named ones as a failure, so it depends on the
// numeric order of these constants. An expired password is not in the set, which matters to the
// flag handling at the end of authorize.
bool isAuthorizationFailure(uint32_t status) {
    return status == ZKN_AZN_ACCESS_DENIED ||
           (status >= ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED && status <= ZKN_AZN_REAUTHN_UNAUTHORIZED) ||
           status == kAccountLocked || status == kLockedOutRetry;
}

// The pointer leads into the session's own name. It must not be used after the session may have
// been replaced, which is why authorize copies the name before an upgrade.
const char* userOf(ZKNSession* session) { return session != nullptr ? session->userName()->getNullTermData() : "<no session>"; }

}  // namespace

// The arguments are evaluated only when the component exists and passes the level, so a costly
// argument costs nothing with tracing off. It reads m_aznTrace and therefore works only inside
// member functions; the do/while makes it one statement after an if without braces.
#define AZN_TRACE(level, ...)                                                                  \
    do {                                                                                       \
        if (m_aznTrace != nullptr && m_aznTrace->passes(level))                                \
            m_aznTrace->ftrace((level), __FILE__, __LINE__, __VA_ARGS__);                      \
    } while (0)

// Fills the record in the order object name, branch, credential, action, and stops at the first
// nonzero status. handleRequest goes on to the modules and to authorize only after a 0, so a
// half-filled record is never asked about there.
uint32_t ZKNProtectedHostRoad::setupDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref,
                                       ZKNProxyDecision* decision) {
    ZKNStringRef uri;
    uint32_t status = zkn_road_request_uri(transaction, &uri);
    if (status != 0) {
        // buildErrorPage reads this mark: the page then reports 400, the client's fault, instead
        // of 500.
        transaction.setURLRefused();
        return status;
    }
    ZKNString canonical(decision->getBranch().getAllocator());
    ZKNStringRef objectName(uri);
    const bool caseSensitive = m_host.caseSensitive(), windowsFileSystem = m_host.windowsFileSystem();
    // Only a case-sensitive host without a Windows file system uses the URI as it stands. For the
    // others processURI gives the canonical form, so that the spellings it brings together are
    // decided under one object name.
    if (!caseSensitive || windowsFileSystem) {
        status = ZKNHTTP::processURI(caseSensitive, windowsFileSystem, uri, &canonical);
        if (status != 0) {
            transaction.setURLRefused();
            return status;
        }
        objectName.set(canonical.getData(), canonical.getLen());
    }
    if ((status = decision->setObjectName(objectName)) != 0) return status;
    ZKNStringRef branch;
    m_host.getBranch(&branch);
    if ((status = decision->setBranch(branch)) != 0) return status;
    ZKNSession* session = ref != nullptr ? ref->getSession() : nullptr;
    // Without a session the credential is 0; audit and the decision call read it from this record,
    // not from the session.
    decision->setCredential(session != nullptr ? session->getCredential() : 0);
    ZKNStringRef method;
    if ((status = zkn_road_method_name(transaction, &method)) != 0) return status;
    // The lookup wants a terminated string, while the reference carries a pointer and a length.
    const std::string methodText(method.getData(), static_cast<size_t>(method.getLen()));
    KVSMethodPermMap* map = nullptr;
    m_host.getMethodPermMap(&map);
    // No map, or a null from the lookup, becomes an empty action; audit then leaves the permission
    // out of its event.
    const char* action = map != nullptr ? kvsMethodPermMap_getPermBits(map, methodText.c_str()) : nullptr;
    return decision->setAction(ZKNStringRef(action != nullptr ? action : ""));
}

// Returns 0 when the service gave an answer, be it a permit or a refusal, so a caller must also
// read permitted(). Any other status means that the question or the handling of its permission
// information failed. isProxySession uses it for its own question, outside the passes of
// authorize.
uint32_t ZKNProtectedHostRoad::makeAznDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref,
                                         ZKNProxyDecision* decision) {
    // A name that could not be built whole is never asked about.
    uint32_t status = decision->getFullObjectNameStatus();
    if (status != 0) {
        // The value 1 stands for a refusal; the reason stays as it was and the record is marked
        // undecided, so handleRequest does not take it for a decision made.
        decision->setDecision(1, decision->getDecisionReason(), false);
        return status;
    }
    const char* object = decision->getFullObjectName().getNullTermData();
    const char* action = decision->getAction().getNullTermData();
    // The service writes the decision value and the output attributes straight into the record
    // through the two slots.
    const unsigned long st =
        azn_decision_access_allowed_ext(decision->getCredential(), object, action, decision->getInputAttributes(),
                                        decision->decisionSlot(), decision->outputAttributesSlot());
    if (st != 0) {
        // Whatever the call left in the decision value, a failed call permits nothing.
        decision->setDecision(1, decision->getDecisionReason(), false);
        ZKNAznFailure failure(st);
        // The runtime would not take the name made of the URL (a control
        // character, an empty segment): the request's URL is at fault.
        if (failure.major() == AZN_S_INVALID_PROTECTED_RESOURCE) transaction.setURLRefused();
        azn_string_t principal = nullptr;
        // The principal is looked up for the log line only. If that fails too, the line says
        // <unknown> and the status of the decision call is still the one returned.
        if (azn_creds_get_attr_value_string(decision->getCredential(), 0, azn_cred_principal_name, &principal) != 0)
            principal = nullptr;
        const char* who = principal != nullptr ? principal : "<unknown>";
        if (failure.hasText())
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0266E, who, action, object,
                       failure.text(), failure.major(), failure.minor());
        else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0267E, who, action, object,
                       failure.major(), failure.minor());
        // Released only after the messages, because who may point at this string.
        if (principal != nullptr) azn_release_string(&principal);
        return failure.status();
    }
    // Traced before the handlers run, so the trace shows the service's own answer and not what a
    // handler makes of it.
    if (m_aznTrace != nullptr && m_aznTrace->getLevel() > 0) traceDecision(transaction, ref, decision);
    // Set before the permission information is read: if a handler fails below, the record still
    // counts as decided and handleRequest still runs the modules' post-authorization step.
    decision->setDecided(true);

    const unsigned long list = decision->getOutputAttributes();
    // Most decisions add no permission information: the runtime's list of
    // names is a heap block even when empty, so an empty list is not asked.
    unsigned int outputNames = 1;
    // If the count cannot be had, 1 is assumed, so that the names are asked for and permission
    // information is not silently passed over.
    if (list != 0 && azn_attrlist_get_num_names(list, &outputNames) != 0) outputNames = 1;
    if (list != 0 && outputNames > 0) {
        azn_string_t* names = nullptr;
        const unsigned long namesStatus = azn_attrlist_get_names(list, &names);
        if (namesStatus != 0) {
            ZKNAznFailure failure(namesStatus);
            if (failure.hasText())
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0264E, failure.text(),
                           failure.major(), failure.minor());
            else
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0265E, failure.major(),
                           failure.minor());
            return failure.status();
        }
        // The array ends with a null entry. The first nonzero status, from the service or from a
        // handler, ends the walk, and later names get no handler call.
        for (azn_string_t* name = names; name != nullptr && *name != nullptr && status == 0; ++name) {
            unsigned int count = 0;
            const unsigned long countStatus = azn_attrlist_name_get_num(list, *name, &count);
            if (countStatus != 0) {
                // A name without a value is no error: it is skipped and status stays 0.
                if (azn_error_major(countStatus) == AZN_S_ATTR_VALUE_NOT_PRESENT) continue;
                ZKNAznFailure failure(countStatus);
                if (failure.hasText())
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0264E,
                               failure.text(), failure.major(), failure.minor());
                else
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0265E,
                               failure.major(), failure.minor());
                status = failure.status();
                break;
            }
            // An attribute that no handler registered for is ignored. A handler gets the number of
            // values, not the values, along with the decision whose output list holds them.
            const ZKNPermInfoHandler* handler = m_permInfoHandlers.find(ZKNCaseStringRef(*name));
            if (handler != nullptr)
                status = handler->callback(handler->userData, &transaction, ref, decision, count);
        }
        // Reached after a failure as well, which is why the loop breaks rather than returns: the
        // names are released on both ways out.
        if (names != nullptr) azn_release_strings(&names);
        if (status != 0) return status;
    }
    // Runs after the handlers, so a reason set by one of them is kept. It also ensures that a
    // refusal leaves here with a reason, which authorize turns into its status.
    if (!decision->permitted() && decision->getDecisionReason() == 0) {
        // The authorization runtime refuses an object whose policy asks for
        // a higher authentication level than the credential's and names the
        // level: that refusal is a step-up, not a rule's.
        const ZKNSession* session = ref != nullptr ? ref->getSession() : nullptr;
        const unsigned current = session != nullptr ? session->getAuthnLevel() : 0;
        // With level 1 in the session and 2 required the reason is the step-up; with 0 required, 0
        // > 1 is false and the rule is named. No session counts as level 0.
        decision->setDecisionReason(decision->getRequiredAuthnLevel() > current ? ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED
                                                                                : ZKN_AZN_RULE_UNAUTHORIZED);
    }
    return 0;
}

// Each pass asks for a decision, turns it into a status, and may reauthenticate or upgrade the
// session because of it. The loop ends when a status is final, when a module has taken over the
// answer, or at the pass limit. A 0 returned with the answer no longer open therefore does not
// mean that access was granted.
uint32_t ZKNProtectedHostRoad::authorize(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision) {
    ZKNSession* session = ref->getSession();
    const char* action = decision->getAction().getNullTermData();
    ZKNStringRef uri;
    const bool haveURI = zkn_road_request_uri(transaction, &uri) == 0;
    uint32_t status = 0;
    for (int pass = 1;; ++pass) {
        // Object and user are read anew in each pass, since the previous one may have put another
        // session in place.
        const char* object = decision->getFullObjectName().getNullTermData();
        const char* user = userOf(session);
        AZN_TRACE(5, "Testing %s permission on %s for user %s", action, object, user);
        status = makeAznDecision(transaction, ref, decision);
        bool upgrade = false;
        if (status == 0) {
            ZKNRoadStatistics* statistics = ZKNRoadStatistics::installed();
            if (decision->permitted()) {
                AZN_TRACE(5, "%s permission to %s for user %s GRANTED", action, object, user);
                if (statistics != nullptr) statistics->authorizationResult(0);
            } else {
                // makeAznDecision has filled in a missing reason, so a refusal does not pass for
                // success here.
                status = decision->getDecisionReason();
                AZN_TRACE(5, "%s permission to %s for user %s DENIED: %x", action, object, user, status);
                if (statistics != nullptr) statistics->authorizationResult(1);
            }
            // A multi-factor policy restarts a session that jumped a level.
            if (session != nullptr && !session->getPasswordExpired() && decision->getMultiFactor() &&
                static_cast<int>(session->getAuthnLevel()) - 1 > static_cast<int>(session->getPriorAuthnLevel())) {
                // With level 3 reached from prior level 1, 3 - 1 = 2 is above 1: level 2 was
                // skipped and the session goes back to 1. Level 2 from prior 1 gives 1 > 1 and
                // stays. The signed casts keep level 0 from wrapping round to a huge number.
                const unsigned prior = session->getPriorAuthnLevel();
                AZN_TRACE(5, "MFA: user %s skipped authentication level %u to %u - restarting at %u", user, prior,
                          session->getAuthnLevel() - 1, prior);
                const std::string level = std::to_string(prior);
                const unsigned long st =
                    azn_creds_set_attr_value_string(session->getCredential(), 0, "AUTHENTICATION_LEVEL", level.c_str());
                if (st == 0) {
                    // The credential is changed first and the session only if that worked, so the
                    // two agree on the level. The new status replaces the pass's result, even a
                    // refusal, because that was reached with the old level.
                    session->setAuthnLevel(prior);
                    status = ZKN_AZN_DECIDE_AGAIN;
                } else {
                    status = zkn_map_azn_status(st);
                }
            }
            const unsigned currentLevel = session != nullptr ? session->getAuthnLevel() : 0;
            // A permit alone is not enough: with level 1 held and 2 required, status becomes the
            // step-up code and leads to the upgrade below.
            if (status == 0 && decision->getRequiredAuthnLevel() > currentLevel) {
                AZN_TRACE(5, "User %s must step-up to level %u from level %u before %s access to %s can be granted.",
                          user, decision->getRequiredAuthnLevel(), currentLevel, action, object);
                status = ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED;
            }
            // The mark is only ever raised here; it is lowered at the end of authorize, after a
            // fresh login at a sufficient level.
            if (session != nullptr && !session->reauthenticating())
                session->setReauthenticating(decision->getReauthByPolicy() || decision->getNeedsReauth());

            bool reauthenticate = false;
            if (decision->permitted() && status == 0) {
                // An explicit need applies to the request at once, even to a subrequest. The
                // policy's demand spares subrequests and the one request that has just been
                // authenticated for this same URI.
                if (decision->getNeedsReauth()) {
                    AZN_TRACE(5, "User %s must reauthenticate NOW before %s access to %s can be granted.", user, action,
                              object);
                    reauthenticate = true;
                } else if (decision->getReauthByPolicy() && !zkn_road_is_subrequest(transaction)) {
                    ZKNStringRef authnURI;
                    if (session != nullptr) session->getAuthnURI(&authnURI);
                    // The lengths are compared before the bytes, so memcmp stays within both
                    // texts. An empty URI matches nothing, and without a session authnURI stays
                    // empty as well.
                    const bool sameURI = haveURI && uri.getLen() > 0 && uri.getLen() == authnURI.getLen() &&
                                         memcmp(uri.getData(), authnURI.getData(), uri.getLen()) == 0;
                    // Without this exception the request that completes a reauthentication would
                    // be asked to reauthenticate again.
                    if (!(session != nullptr && session->justAuthenticated() && sameURI)) {
                        const std::string at(authnURI.getData(), static_cast<size_t>(authnURI.getLen()));
                        AZN_TRACE(5,
                                  "User %s must reauthenticate before %s access to %s can be granted. Current "
                                  "authentication URI is '%s'",
                                  user, action, object, at.c_str());
                        reauthenticate = true;
                    }
                }
            }
            if (reauthenticate && session != nullptr) {
                if (decision->getMultiFactor()) {
                    AZN_TRACE(5, "Recording session for user %s as engaged in MFA.", user);
                    // Recorded before the module is called, so that the session already carries
                    // the target level when the module runs.
                    session->setMFALevel(decision->getRequiredAuthnLevel());
                }
                AZN_TRACE(5, "Reauthenticating user %s.", user);
                status = m_moduleMgr->reauthenticate(&transaction, ref, decision->getMultiFactor());
                // A module that takes up the reauthentication closes the answer with its own. If
                // it is still open, nobody did, and even a 0 must become a refusal, or the request
                // would go through without the login.
                if (zkn_road_answer_open(transaction)) {
                    if (status == 0 || status == kNotSupported) {
                        AZN_TRACE(5, "Reauthentication not supported for user %s.", user);
                        status = ZKN_AZN_REAUTHN_UNAUTHORIZED;
                    } else {
                        AZN_TRACE(5, "Reauthentication failed for user %s: %x", user, status);
                    }
                } else {
                    AZN_TRACE(5, "Reauthentication in progress for user %s.", user);
                    // Both settings apply only while a reauthentication is under way; a grace
                    // period of 0 leaves the session's value alone.
                    if (m_host.config().reauthGracePeriod() > 0) session->setReauthGrace(m_host.config().reauthGracePeriod());
                    if (m_host.config().reauthLifetimeReset()) session->setReauthResetLifetime(true);
                }
            } else if (!decision->permitted() && session != nullptr && session->getPasswordExpired()) {
                // An expired password is dealt with at the session's present level, so no step-up
                // is asked for; the last argument, true, sets this call apart from the ordinary
                // upgrade below.
                status = m_moduleMgr->upgradeSession(&transaction, ref, session->getAuthnLevel(), false, false, true);
            }
            // Missing level leads to an upgrade for any user. The other refusals do so only for an
            // unauthenticated one, since a user already logged in would gain nothing by the same
            // login.
            if (status == ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED) {
                upgrade = true;
            } else if (status == ZKN_AZN_ACCESS_DENIED || status == ZKN_AZN_QOP_UNAUTHORIZED ||
                       status == ZKN_AZN_RULE_UNAUTHORIZED || status == ZKN_AZN_REAUTHN_UNAUTHORIZED) {
                // An unauthenticated user is offered a login.
                upgrade = session != nullptr && session->isUnauthCred();
            }
        }
        if (upgrade) {
            AZN_TRACE(5, "Upgrading session for user %s.", user);
            unsigned required = decision->getRequiredAuthnLevel();
            // No level named still means a login is needed, and 1 is the lowest level above the 0
            // used for no session.
            if (required == 0) required = 1;
            // A copy, because the upgrade may replace the session that user points into; the
            // comparison and the log lines below need the old name.
            const std::string before = user;
            if (decision->getMultiFactor() && session != nullptr) {
                AZN_TRACE(5, "Recording session for user %s as engaged in MFA.", user);
                session->setMFALevel(required);
            }
            // Read before the upgrade for the same reason; it serves the error message.
            const unsigned fromLevel = session != nullptr ? session->getAuthnLevel() : 0;
            status = m_moduleMgr->upgradeSession(&transaction, ref, required, decision->getMultiFactor(),
                                                 decision->getReauthByPolicy(), false);
            // If the answer is closed, a module is already talking to the client, and its status
            // is passed on untouched.
            if (zkn_road_answer_open(transaction)) {
                if (status == 0) {
                    AZN_TRACE(5, "Session for user %s upgraded.", before.c_str());
                    session = ref->getSession();
                    // The old credential may have gone with the old session, so the record must
                    // take the new one before another decision, or audit, uses it.
                    decision->setCredential(session != nullptr ? session->getCredential() : 0);
                    if (session != nullptr && before != session->userName()->getNullTermData()) {
                        AZN_TRACE(5, "Session for user %s changed ID to %s.", before.c_str(), session->userName()->getNullTermData());
                        // Another user may have other rights: what was decided for the old name
                        // does not count, and the question is put again.
                        status = ZKN_AZN_DECIDE_AGAIN;
                    }
                } else if (status == kNoData) {
                    AZN_TRACE(5, "No module capable of upgrading session for user %s.", before.c_str());
                    // Both a missing module and a failed login are reported as insufficient level,
                    // which statusStep answers with 403. An expired password or a locked account
                    // keeps its own code, so that the matching page can be chosen.
                    status = ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED;
                } else if (status == kAuthnFailed) {
                    AZN_TRACE(5, "Upgrade failed for user %s: %x", before.c_str(), status);
                    status = ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED;
                } else if (status == kPasswordExpired || status == kAccountLocked || status == kLockedOutRetry) {
                    AZN_TRACE(5, "Upgrade denied for user %s: %x", before.c_str(), status);
                } else {
                    std::string hostName, at;
                    where(transaction, &hostName, &at);
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC0277E, fromLevel,
                               required, hostName.c_str(), at.c_str(), ZKNStatusText(status).c_str(), status);
                    // buildErrorPage returns 0 once an answer is set. From here on status tells
                    // whether that worked, not why the upgrade failed; the cause is in the message
                    // above.
                    status = buildErrorPage(transaction, status, before.c_str());
                }
            }
        }

        // Outcome of the pass.
        bool again = false;
        if (status == ZKN_AZN_DECIDE_AGAIN) {
            AZN_TRACE(5, "Retrying authorization decision for user %s requesting %s access to %s",
                      userOf(session), action, decision->getFullObjectName().getNullTermData());
            // Clears the old result before the next pass. The trace line above comes first because
            // it describes the request being retried.
            decision->resetDecision();
            again = true;
        } else if (status == 0 && !decision->permitted()) {
            // Success without a permit means that a module changed the session after a refusal;
            // the refusal was for the old state, so the service is asked again.
            again = true;
        }
        // A closed answer ends the loop even if a retry is due: the client must act first, and its
        // next request brings a new decision.
        if (!again || !zkn_road_answer_open(transaction)) break;
        // Modules that keep reporting success without earning a permit would otherwise hold the
        // request here forever. The last allowed pass ends in a plain refusal.
        if (pass == kMaxAuthorizePasses) {
            std::string hostName, at;
            where(transaction, &hostName, &at);
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, DVZIC4077E, hostName.c_str(),
                       at.c_str(), kMaxAuthorizePasses);
            // The decided mark is kept as it is, so handleRequest runs the post-authorization step
            // only if an answer still stands.
            decision->setDecision(1, ZKN_AZN_ACCESS_DENIED, decision->decided());
            status = ZKN_AZN_ACCESS_DENIED;
            break;
        }
    }

    if (session != nullptr) {
        // The level is read after the passes, so an upgrade or a multi-factor restart counts. The
        // reauthentication mark is tested before the just-authenticated one is cleared, since it
        // depends on it.
        const unsigned level = session->getAuthnLevel();
        if (session->justAuthenticated() && decision->getRequiredAuthnLevel() <= level)
            session->setReauthenticating(false);
        if (!(decision->permitted() && !isAuthorizationFailure(status) && decision->getRequiredAuthnLevel() > level))
            session->setJustAuthenticated(false);
    }
    return status;
}

// Writes one record for each decision. Level 1 gives request, session, user, object, action and
// result; from level 2 on the three attribute lists are added. Nothing here changes the decision.
void ZKNProtectedHostRoad::traceDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision) {
    if (m_aznTrace == nullptr) return;
    const bool detailed = m_aznTrace->getLevel() >= 2;
    ZKNStringRef method, url;
    const std::string methodText = zkn_road_method_name(transaction, &method) == 0
                                       ? std::string(method.getData(), static_cast<size_t>(method.getLen()))
                                       : std::string("<unknown-method>");
    std::string urlText = zkn_road_full_url(transaction, &url) == 0
                              ? std::string(url.getData(), static_cast<size_t>(url.getLen()))
                              : std::string("<unknown-URL>");
    // A query may carry a single-sign-on token (a vouch-for or cross-domain
    // token is a login): the trace shows that there was one, not what.
    if (const size_t question = urlText.find('?'); question != std::string::npos) urlText.replace(question, urlText.npos, "?...");
    ZKNSession* session = ref != nullptr ? ref->getSession() : nullptr;
    std::string sessionText = "<unknown-session>", userText = "<unknown-user>";
    if (session != nullptr) {
        ZKNStringRef id;
        // A session identifier is as good as the user's login: never traced.
        sessionText = session->getSessionID(&id) == 0 ? "<hidden>" : "<getSessionID failed>";
        userText = session->userName()->getNullTermData();
    }
    // At level 1 these stay empty and their places in the format print nothing, so one format
    // serves both levels.
    ZKNString credentialBlock, inputBlock, outputBlock;
    if (detailed) {
        credentialBlock.set("    Credential attributes:\n", -1);
        unsigned long credentialList = 0;
        if (session != nullptr &&
            azn_creds_get_attrlist_for_subject(session->getCredential(), 0, &credentialList) == 0) {
            // The same holds for the identifier a credential may carry.
            const ZKNString& idAttribute = m_host.config().sessionIdCredAttribute();
            // The entry must go before the dump, which would otherwise write the identifier out;
            // the list fetched for this trace is deleted afterwards.
            if (idAttribute.getLen() > 0) azn_attrlist_delete_entry(credentialList, idAttribute.getNullTermData());
            zkn_azn_attrs_dump(static_cast<long>(credentialList), ZKNStringRef("        "), &credentialBlock);
            azn_attrlist_delete(&credentialList);
        }
        inputBlock.set("    Input attributes:\n", -1);
        zkn_azn_attrs_dump(static_cast<long>(decision->getInputAttributes()), ZKNStringRef("        "), &inputBlock);
        outputBlock.set("    Output attributes:\n", -1);
        zkn_azn_attrs_dump(static_cast<long>(decision->getOutputAttributes()), ZKNStringRef("        "),
                           &outputBlock);
    }
    // The record is written at the level it was built for, 1 or 2, even when the component is set
    // higher.
    m_aznTrace->ftrace(detailed ? 2 : 1, __FILE__, __LINE__,
                       "Authorization decision:\n    Request:  %s %s\n    Session:  %s\n    Username: %s\n%s    "
                       "Object:   %s\n    Action:   %s\n%s\n    Result:   %s\n%s\n",
                       methodText.c_str(), urlText.c_str(), sessionText.c_str(), userText.c_str(),
                       credentialBlock.getNullTermData(), decision->getFullObjectName().getNullTermData(),
                       decision->getAction().getNullTermData(), inputBlock.getNullTermData(),
                       decision->permitted() ? "GRANTED" : "DENIED", outputBlock.getNullTermData());
}
