/*
 * Finds the session and credential a request runs with, and runs a login when the cached session
 * does not settle the matter. getSessionAndCreds2 finds the key, holds the cache entry shared or
 * exclusively, and then takes the session's credential or calls authenticate. There the result of
 * doAuthentication goes to the success, expiry or failure handler; a success gets its session from
 * createNeededSession before set_creds stores the credential, and sendAuthResponse chooses the
 * answer. AuthState carries the key, entry, credential and allowed types between these steps, and
 * proceed at 0 tells that the request goes no further.
 */
#include "authn/session_resolution.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_failover.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_groups.h"
#include "authn/authn_levels.h"
#include "authn/authn_mechanisms.h"
#include "authn/authn_redirect.h"
#include "authn/authn_sess.h"
#include "authn/authn_ssl.h"
#include "authn/authn_sso.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_responses.h"
#include "authn/road_authn.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "junctions/client_ident.h"
#include "kv/kv_creds_share.h"
#include "server/audit/KXAuditAuthentication.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// Why a session ends: a logout-like end of a login that could not be kept.
constexpr creds_cache_destroy_reason_t kReasonLogout = 4;
// Used when an idle session's login type cannot be repeated, so that the session is deleted
// instead of being reauthenticated.
constexpr creds_cache_destroy_reason_t kReasonInactive = 0;
// When the credential's user last proved who he is (seconds since the epoch).
constexpr const char kAuthenticationTimeAttr[] = "AUTHENTICATION_TIME";

// A status code of 0 means that nothing has been written to the response yet. authenticate asks
// this before it answers, so that a page a mechanism already produced is not followed by a second
// one.
bool answered(h_s_t* h, HTTPResponse* response) {
    return (h->flags & H_FLAG_ERRPAGE_SENT) != 0 || response->statusCode != 0;
}

// Ends the request with an error page. Callers return straight after it, and those that have a
// pending flag clear it first, so that handleFailedAuth does not answer the same request again.
void fail(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, AuthState* s,
          unsigned long* status, unsigned long code) {
    *status = code;
    http_error(h, request, response, info, code);
    s->proceed = 0;
}

bool is_mgmt_request(h_s_t* h) { return h->mgmt_url != 0; }

// The session's credential itself, shared with the request for its life
// (0 without one): the request deletes its hold and never changes it. A
// change of the session's credential is made on a copy of the session's
// own, so a request in flight keeps what it started with through a
// refresh, a reauthentication or a logout.
azn_creds_h_t session_creds_shared(KXCredsCacheEntry* entry) {
    azn_creds_h_t shared = 0;
    if (!entry->hasCreds() || azn_creds_share(entry->getCredsNoCopy(), &shared) != 0) return 0;
    return shared;
}

// An empty result stands for a null entry as well as for a session without a login name. The
// reauthentication checks treat it as no match, so a session of unknown user cannot be
// reauthenticated.
std::string entry_login_name(KXCredsCacheEntry* entry) {
    if (entry == nullptr || !entry->hasLoginUserName()) return {};
    ZUTF8String_7_0_0 name;
    entry->getLoginUserName(name);
    return name.getChars();
}

// A session can be held by a failover login that followed an earlier forms login. With the option
// on, the original type, forms, is the one to repeat; otherwise, or with an original type of 0, it
// is the type last used.
unsigned reauth_type(KXCredsCacheEntry* entry) {
    if (kxcfg.reauthentication_reauth_with_failover && entry->getOrigAuthType() != 0) return entry->getOrigAuthType();
    return entry->getAuthTypeUsed();
}

void start_reauthentication(h_s_t* h, AuthState* s) {
    h->reauth_in_progress = 1;
    // Narrowing the allowed types to one makes the user repeat the same kind of login. When any
    // level is allowed, the types stay as they were.
    if (!kxcfg.reauthentication_reauth_at_any_level) s->validAuthTypes = reauth_type(s->entry);
}

// The session keeps its credential across a reauthentication at the same
// level, but its user has just proved who he is again: reauthentication
// windows count from this login, else a session older than a window would
// be asked to log in again for ever.
void renew_authentication_time(KXCredsCacheEntry* entry, azn_creds_h_t login) {
    if (entry == nullptr || login == 0) return;
    azn_string_t when = nullptr;
    if (azn_creds_get_attr_value_string(login, 0, kAuthenticationTimeAttr, &when) != AZN_S_COMPLETE) return;
    // Only this one attribute is carried over from the new login, which the caller deletes
    // afterwards. A login without the attribute leaves the session's old time in place.
    if (when != nullptr) entry->setCredAttribute(kAuthenticationTimeAttr, when);
    azn_release_string(&when);
}

void handleFailedAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      AuthState* s, const char* loginUsername, unsigned long failure) {
    // Key and entry are passed by address, so the callee can replace or drop them; code after this
    // call must read them from s again.
    handle_auth_errors(h, request, response, info, &s->key, &s->entry, s->authTypeUsed, s->validAuthTypes,
                       loginUsername, failure);
}

// A step-up must be finished by the user who started it.
bool stepup_user_differs(h_s_t* h, const char* newName, azn_creds_h_t existing) {
    // Without a step-up in progress, an existing credential or a new name there is nothing to
    // compare, and the login passes this check. Names are compared without regard to case, so
    // "Anna" may finish what "anna" started.
    if (!kxcfg.step_up_verify_step_up_user || h->stepup_in_progress == 0 || existing == 0 || newName == nullptr)
        return false;
    char* old = get_user_name(existing);
    if (old == nullptr) return false;
    const bool differs = strcasecmp(old, newName) != 0;
    if (differs) KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2101E, newName, old);
    std::free(old);
    return differs;
}

// Returns false when the login was not accepted (status set).
void handleSuccessfulAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                          AuthState* s, unsigned firstAuthType, const char* aznUsername, long createTime,
                          long** lifetime, char** loginUsername, azn_creds_h_t existing, bool* pending,
                          unsigned long* status) {
    // The outcome is told by *status and *pending. Pending set to false means that the failure has
    // been answered here; a non-zero status with pending still true leaves the answer to
    // authenticate. The session comes first, because set_creds below needs its key.
    if (!createNeededSession(h, request, response, info, s, status)) {
        azn_creds_delete(&s->creds);
        *pending = false;
        return;
    }
    if ((*loginUsername == nullptr || **loginUsername == '\0') && aznUsername != nullptr) {
        std::free(*loginUsername);
        *loginUsername = strdup(aznUsername);
    }
    if (stepup_user_differs(h, aznUsername, existing)) {
        // The refused login's credential is dropped and the session's own is put back, so the
        // existing session is not taken over by another user.
        azn_creds_delete(&s->creds);
        if (s->entry != nullptr) s->creds = s->entry->getCreds();
        *status = QNFWA2100E;
        return;
    }
    if (h->reauth_in_progress != 0) {
        const std::string previous = entry_login_name(s->entry);
        // Reauthentication must be by the session's own user. A missing name on either side is
        // refused like a different one, since nothing then shows that the users are the same.
        if (*loginUsername == nullptr || previous.empty() || strcasecmp(previous.c_str(), *loginUsername) != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1104I);
            azn_creds_delete(&s->creds);
            if (s->entry != nullptr) s->creds = s->entry->getCreds();
            *status = QNFWA1104I;
            return;
        }
        if (!kxcfg.reauthentication_reauth_at_any_level) {
            // A result of 0 refuses the login: a reauthentication bound to the session's level may
            // not bring a credential of another one.
            if (compare_auth_level(existing, s->creds) == 0) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1130E);
                azn_creds_delete(&s->creds);
                *status = QNFWA1130E;
                return;
            }
            // The session keeps its old credential here and set_creds is not reached. The time has
            // to be copied before the new credential, its source, is deleted.
            renew_authentication_time(s->entry, s->creds);
            azn_creds_delete(&s->creds);
            unsigned long st = 0;
            if (s->entry != nullptr) cache_entry_reactivate(s->entry, &st);
            if (st != 0) {
                *pending = false;
                fail(h, request, response, info, s, status, st);
                return;
            }
            if (s->entry != nullptr) {
                s->creds = s->entry->getCreds();
                // Cleared only after the reactivation succeeded; otherwise a failed attempt would
                // end the demand for reauthentication.
                s->entry->setReauthRequired(0);
                if (s->entry->canUseCred()) sendAuthResponse(h, request, response, info, s, *loginUsername, status);
            }
            return;
        }
    }
    unsigned long rc = 0;
    // set_creds takes over the handle in stored, so it must not be used or deleted afterwards;
    // s->creds becomes the separate credential for this request. *status is 0 here and is stored
    // as the session's last status, which later lets the session be used without another login.
    azn_creds_h_t stored = s->creds;
    s->creds = set_creds(h, request, s->key, &s->entry, stored, *loginUsername, s->authTypeUsed, firstAuthType,
                         createTime, lifetime, *status, &rc);
    if (s->entry == nullptr || rc == QNFNS1201E) {
        *pending = false;
        // A login that could not be kept leaves nothing behind: the request's credential, the
        // entry and its key all go. The pointer to the entry is cleared at once, because later
        // code tests it to see whether there is a session.
        if (s->creds != 0) azn_creds_delete(&s->creds);
        if (s->entry != nullptr) {
            unsigned long st = 0;
            cache_entry_delete(s->entry, kReasonLogout, nullptr, &st);
            s->entry = nullptr;
            free_session_id(&s->key);
            if (kxcfg.session_logout_remove_cookie) h->session_key_text = hstrdup(h, "");
        }
        fail(h, request, response, info, s, status, rc != 0 ? rc : QNFNS1201E);
        return;
    }
    if (s->entry->getReauthRequired() != 0) s->entry->setReauthRequired(0);
    // The login that completes a step-up ends it. With the mark left on, the next request would
    // start the step-up again in getSessionAndCreds2.
    s->entry->setStepUp(0);
    s->entry->setStepUpLevel(0);
    // The failover cookie is made from the entry, so this can come only after set_creds has stored
    // the new credential there.
    if (client_uses_failover(h) && s->entry->canUseCred()) {
        unsigned long st = 0;
        authn_failover_create(h, s->entry, request, &st);
        if (st != 0) {
            *pending = false;
            fail(h, request, response, info, s, status, st);
            return;
        }
    }
    if (*status == 0 && s->entry->canUseCred())
        sendAuthResponse(h, request, response, info, s, *loginUsername, status);
}

void handleExpiredAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                       AuthState* s, unsigned firstAuthType, const char* loginUsername, azn_creds_h_t existing,
                       bool* pending, unsigned long* status) {
    // Follows the path of a successful login, because the user needs a session in which to change
    // the password, but the session is marked with QNFIA0204E and the request gets no credential
    // from the expired login.
    if (!createNeededSession(h, request, response, info, s, status)) {
        azn_creds_delete(&s->creds);
        *pending = false;
        return;
    }
    if (stepup_user_differs(h, loginUsername, existing)) {
        azn_creds_delete(&s->creds);
        if (s->entry != nullptr) s->creds = s->entry->getCreds();
        *status = QNFWA2100E;
        return;
    }
    if (h->reauth_in_progress != 0) {
        const std::string previous = entry_login_name(s->entry);
        // A reauthentication bound to the level never uses the new credential, so it is dropped
        // before the names are compared. The matching user then gets the session's own credential
        // back and the function returns; when any level is allowed, the new credential goes on to
        // set_creds.
        if (!kxcfg.reauthentication_reauth_at_any_level) azn_creds_delete(&s->creds);
        if (loginUsername != nullptr && !previous.empty() && strcasecmp(previous.c_str(), loginUsername) == 0) {
            if (!kxcfg.reauthentication_reauth_at_any_level && s->entry != nullptr) s->creds = s->entry->getCreds();
            // A last status other than 0 sends the session's later requests, except those for the
            // management pages, back through authenticate.
            if (s->entry != nullptr) s->entry->setLastStatus(QNFIA0204E);
            if (!kxcfg.reauthentication_reauth_at_any_level) return;
        } else {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1104I);
            if (s->creds != 0) azn_creds_delete(&s->creds);
            *status = QNFWA1104I;
            return;
        }
    }
    unsigned long rc = 0;
    azn_creds_h_t stored = s->creds;
    s->creds = set_creds(h, request, s->key, &s->entry, stored, loginUsername, s->authTypeUsed, firstAuthType, 0,
                         nullptr, QNFIA0204E, &rc);
    // The expired password's credential serves no request: the user must
    // change the password first.
    if (s->creds != 0) azn_creds_delete(&s->creds);
    if (s->entry == nullptr) {
        *pending = false;
        fail(h, request, response, info, s, status, rc != 0 ? rc : QNFNS1201E);
    }
}

// Runs the mechanisms and turns their result into one outcome: vouching redirect, certificate
// prompt, refusal, expired password, switched session or login. Afterwards it writes the audit
// record and frees what the mechanisms returned. The caller learns from s->proceed, not from
// *status, whether to go on, as *status is 0 at the end in every case.
void authenticate(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, AuthState* s,
                  bool usable, unsigned long* status) {
    s->creds = 0;
    azn_creds_h_t existing = 0;
    // A re-login by the EAI second pass is checked against the session's
    // user ([eai] eai-verify-user-identity).
    const bool eaiRelogin = s->validAuthTypes == AUTH_TYPE_EAI;
    if ((h->reauth_in_progress != 0 || h->stepup_in_progress != 0 || eaiRelogin) && s->entry != nullptr &&
        s->entry->hasCreds())
        existing = s->entry->getCreds();
    // Kept only for comparison. doAuthentication gets the address of s->entry, and a different
    // entry without a new credential means that a mechanism switched the request to another
    // session.
    KXCredsCacheEntry* before = s->entry;
    long createTime = 0;
    long* lifetime = nullptr;
    unsigned firstAuthType = 0;
    char* loginUsername = nullptr;
    unsigned long st = 0;
    doAuthentication(h, request, response, info, &s->key, &s->entry, s->validAuthTypes, existing, &createTime,
                     &lifetime, s->eaiList, &s->creds, &s->authTypeUsed, &firstAuthType, &loginUsername, &st);
    char* aznUsername = nullptr;
    if (s->creds != 0) {
        aznUsername = get_user_name(s->creds);
        azn_creds_h_t copy = 0;
        // The client identity gets a credential of its own, because s->creds is later handed to
        // the session or deleted.
        if (azn_creds_copy(s->creds, &copy) == AZN_S_COMPLETE) {
            unsigned long ist = 0;
            client_ident_insert_auth_data(&h->client_ident, copy, loginUsername, &ist);
        }
        setupHUserName(h, loginUsername, s->entry, aznUsername, s->creds);
    }
    DVWTRACE(authn_flow_trace(), 4, "mechanism 0x%x: 0x%lx", s->authTypeUsed, st);
    // Without unauthenticated access while a vouch-for request is pending,
    // the browser goes to the vouching server at once. That redirect is the
    // whole answer: the session it may have made for the kept request is
    // no session the mechanisms switched to, and no prompt follows it.
    bool vouching = false;
    if (!kxcfg.e_community_sso_ecsso_allow_unauth && st == 0 && s->authTypeUsed == AUTH_TYPE_ECSSO &&
        s->creds == 0 && h->vouch_for_url != nullptr) {
        unsigned long ignored = 0;
        send_vouch_for_redirect(h, request, response, info, s->validSessTypes, &s->key, &s->entry, &ignored);
        vouching = true;
    }

    bool pending = true;
    bool prompted = false;
    if (vouching) {
        prompted = true;
    } else if (s->creds == 0 && st == 0 && KxSslInterface::isCertPromptAsNeeded(h->connector) != 0) {
        // Listeners that ask for certificates only as needed: the prompt's
        // own pages.
        unsigned kind = s->authTypeUsed;
        // The handler gets a copy of the type. It is written back only on failure, where the
        // failure page and the audit record below need to know which type was tried; a type of 0
        // would leave the attempt out of the audit.
        handle_cert_prompt_requests(h, request, response, info, s->validSessTypes,
                                    request->postArgs.get("login-form-type", 0), &s->entry, &s->key, &kind, &st);
        prompted = answered(h, response);
        if (st != 0) {
            prompted = true;
            s->authTypeUsed = kind;
            handleFailedAuth(h, request, response, info, s, loginUsername, st);
        }
    }
    // The order of these branches matters. A request that is already answered has to be caught
    // first, and a failure has to be sorted out before the tests that look at s->creds alone.
    if (prompted) {
    } else if (st != 0 && s->creds == 0 && answered(h, response)) {
        // The mechanism answered its refusal itself (SPNEGO's error page).
    } else if (st != 0) {
        if (st == QNFIA0204E && s->creds != 0) {
            handleExpiredAuth(h, request, response, info, s, firstAuthType, loginUsername, existing, &pending, &st);
            // The expired login now has its session; if nothing has been sent yet, the failure
            // handler is called with the expiry code to answer the user.
            if (pending && !answered(h, response)) handleFailedAuth(h, request, response, info, s, loginUsername, QNFIA0204E);
        } else {
            // A credential that comes with any other failure is not used for anything.
            if (s->creds != 0) azn_creds_delete(&s->creds);
            handleFailedAuth(h, request, response, info, s, loginUsername, st);
        }
    } else if (s->entry != before && s->entry != nullptr && s->authTypeUsed != 0 && s->creds == 0) {
        sendAuthResponse(h, request, response, info, s, aznUsername, &st);
    } else if (s->authTypeUsed != 0 && s->creds != 0) {
        handleSuccessfulAuth(h, request, response, info, s, firstAuthType, aznUsername, createTime, &lifetime,
                             &loginUsername, existing, &pending, &st);
        // Too many sessions leaves st at 0, so the entry's mark has to be tested separately.
        // Without that test the user would not be asked about the other sessions.
        if (pending && (st != 0 || (s->entry != nullptr && s->entry->getTooManySessions() != 0)))
            handleFailedAuth(h, request, response, info, s, loginUsername, st);
    } else if (s->entry != nullptr && s->entry->getTooManySessions() != 0) {
        handleFailedAuth(h, request, response, info, s, loginUsername, st);
    }
    // One audit record for the attempt a mechanism made, whatever its
    // outcome (a vouch-for redirect is no attempt here).
    if (s->authTypeUsed != 0 && !vouching) {
        // Built after the handlers have run, so a login the mechanism accepted but
        // handleSuccessfulAuth refused, for example with QNFWA1104I for another user, is recorded
        // with that code.
        KXAuditAuthentication audit(st, h, -1);
        if (audit.init(st != 0 ? KXAuditAuthn::failReasonName(st) : nullptr) != 0) {
            audit.setCred(s->creds, h, loginUsername, nullptr);
            audit.setMoreAttributes(h, s->authTypeUsed, nullptr);
            audit.commit();
        }
    }
    *status = 0;
    // Freed only now because the audit record still reads the login name. The names come from
    // strdup-style allocation and need free, the lifetime was made with new and needs delete, and
    // existing is this function's own hold on the session's credential.
    std::free(loginUsername);
    std::free(aznUsername);
    delete lifetime;
    if (existing != 0) azn_creds_delete(&existing);
    if (answered(h, response)) {
        s->proceed = 0;
        return;
    }
    // The old credential may go on serving only a session that getSessionAndCreds2 found usable.
    // An idle session that awaits reauthentication is not, so its request continues without a
    // credential.
    if (s->creds == 0 && usable && s->entry != nullptr) s->creds = s->entry->getCreds();
}

}  // namespace

// After this call s->entry is null and must be looked up again to be used. A release may hand back
// a new key for the session; the browser is then sent its cookie and the new key takes the place
// of the old one. *status is written only on failure, so an earlier value survives a good release.
void release_held_entry(h_s_t* h, AuthState* s, unsigned long* status) {
    if (s->entry == nullptr) return;
    KXCacheKey* renamed = nullptr;
    unsigned long st = 0;
    cache_entry_release(s->entry, &renamed, &st);
    s->entry = nullptr;
    s->sharedHold = false;
    if (renamed != nullptr) {
        send_sess_cookie(h, renamed);
        free_session_id(&s->key);
        s->key = renamed;
    }
    if (st != 0 && status != nullptr) *status = st;
}

// The first name found wins: the login name passed in, the entry's login name, its authorization
// name, aznName, and last the principal in a credential. When none is found, h->user_name keeps
// its value.
void setupHUserName(h_s_t* h, const char* loginName, KXCredsCacheEntry* entry, const char* aznName,
                    azn_creds_h_t creds) {
    if ((loginName == nullptr || *loginName == '\0') && entry != nullptr && entry->hasLoginUserName()) {
        // The session's own name, every logged-in request: copied once.
        h->user_name = hstrdup(h, entry->loginUserName().getChars());
        return;
    }
    std::string name = loginName != nullptr ? loginName : "";
    if (name.empty()) name = entry_login_name(entry);
    if (name.empty() && entry != nullptr && entry->hasAznUserName()) {
        ZUTF8String_7_0_0 azn;
        entry->getAznUserName(azn);
        name = azn.getChars();
    }
    if (name.empty() && aznName != nullptr) name = aznName;
    if (name.empty()) {
        // The entry's credential is only read here, without a hold of its own, so there is nothing
        // to delete afterwards.
        azn_creds_h_t from = creds != 0 ? creds : (entry != nullptr ? entry->getCredsNoCopy() : 0);
        if (from != 0) {
            char* principal = get_user_name(from);
            if (principal != nullptr) name = principal;
            std::free(principal);
        }
    }
    if (!name.empty()) h->user_name = hstrdup(h, name.c_str());
}

namespace {

// The session identifier travels in the failover cookie, so that a session
// made from the cookie elsewhere keeps it.
bool save_failover_session_id(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                              AuthState* s, unsigned long* status) {
    if (s->authTypeUsed != 0) s->key->setCacheIndex(kAuthenticatedCache);
    unsigned long st = 0;
    // The identifier goes into s->creds, so this must happen while the request still has that
    // credential, before set_creds gives it to the session from which the failover cookie is made.
    authn_failover_save_session_id(s->key, s->creds, &st);
    if (st == 0) return true;
    fail(h, request, response, info, s, status, st);
    return false;
}

bool carries_failover_session_id(h_s_t* h) {
    return kxcfg.failover_failover_include_session_id && client_uses_failover(h);
}

}  // namespace

// Leaves the login with a session key, or fails and answers the request. A failover login may
// bring its key along, an existing key is kept or renewed, and otherwise a cookie session is made.
// No cache entry is created here: set_creds does that when it finds none.
bool createNeededSession(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         AuthState* s, unsigned long* status) {
    *status = 0;
    bool madeKey = false;
    if (s->key == nullptr && (s->validSessTypes & SESS_TYPE_COOKIE) != 0 && carries_failover_session_id(h) &&
        s->authTypeUsed == AUTH_TYPE_FAILOVER && s->creds != 0) {
        // A session recreated from a failover cookie keeps its identifier
        // when the browser's session cookie names the same one.
        unsigned long st = 0;
        KXCacheKey* carried = nullptr;
        authn_failover_extract_session_id(h, s->creds, request, &carried, &st);
        // A missing or unreadable identifier is no error; the code goes on and makes a new cookie
        // session below.
        if (st == 0 && carried != nullptr) {
            carried->setCacheIndex(kAuthenticatedCache);
            s->key = carried;
            send_sess_cookie(h, s->key);
            h->session_created = 1;
            return true;
        }
    }
    if (s->key != nullptr) {
        if (s->entry != nullptr && !s->entry->hasCreds()) {
            // The unauthenticated session becomes the login's: its age
            // counts from now.
            const long now = static_cast<long>(std::time(nullptr));
            const long created = s->entry->getCreateTime();
            bool custom = false;
            const long expiry = s->entry->getLifetimeTimeout(&custom);
            s->entry->setCreateTime(now);
            // The expiry moves by the session's age, so the full span is left. Created at 1000 and
            // due at 4600, a session that logs in at 1300 is now due at 4600 + 1300 - 1000 = 4900,
            // again 3600 seconds ahead. Sessions without an expiry or a create time are not moved.
            if (expiry > 0 && created > 0) s->entry->setLifetimeTimeout(expiry + now - created, custom);
        }
        if (s->entry != nullptr && sessionHijackPossibility(h, s->entry, s->key) != 0) {
            // A new identifier: one that was known before the login (a
            // planted cookie) never names the logged-in session.
            unsigned long st = 0;
            KXCacheKey* renewed = authn_cache_get_key(authn_sess_get_replica_set(h), &st);
            int kind = 0;
            // The new key takes the old one's kind, so the session stays bound to the same sort of
            // cookie.
            s->key->getInternalId(&kind, nullptr, nullptr);
            if (renewed != nullptr) {
                renewed->initKey(kind, nullptr, 0, &st);
                renewed->setCacheIndex(kAuthenticatedCache);
            }
            // The entry is renamed and not replaced, so what the session already holds, such as
            // the URL to return to, stays with it.
            if (renewed != nullptr && st == 0) cache_entry_rename(s->entry, renewed, &st);
            if (renewed == nullptr || st != 0) {
                free_session_id(&renewed);
                fail(h, request, response, info, s, status, st != 0 ? st : QNFNS1201E);
                return false;
            }
            send_sess_cookie(h, renewed);
            // The old key is given up only after the entry answers to the new one. From here on s
            // owns renewed, which must not be freed separately.
            free_session_id(&s->key);
            s->key = renewed;
            madeKey = true;
        }
        // The identifier has to be saved again when it has changed, and also on a step-up, whose
        // new credential does not hold it yet.
        if ((madeKey || h->stepup_in_progress != 0) && carries_failover_session_id(h) && s->creds != 0)
            return save_failover_session_id(h, request, response, info, s, status);
        return true;
    }
    if ((s->validSessTypes & SESS_TYPE_COOKIE) != 0) {
        unsigned long st = 0;
        create_cookie_session(h, &s->key, &st);
        if (s->key == nullptr || st != 0) {
            fail(h, request, response, info, s, status, st != 0 ? st : QNFNS1201E);
            return false;
        }
        send_sess_cookie(h, s->key);
        h->session_created = 1;
        if (carries_failover_session_id(h) && s->creds != 0)
            return save_failover_session_id(h, request, response, info, s, status);
        return true;
    }
    // There is no key, and the allowed session types do not include a cookie with which to make
    // one.
    fail(h, request, response, info, s, status, QNFWA0320W);
    return false;
}

// Chooses what the browser sees after a login. A password about to expire comes before everything
// else, then the redirects by priority, and last the success page. Returning without an answer is
// a normal result: the request then goes on to the page it asked for.
void sendAuthResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      AuthState* s, const char* userName, unsigned long* status) {
    if (h->password_expire_secs >= 1) {
        if (s->authTypeUsed == AUTH_TYPE_BASIC && s->entry != nullptr)
            set_last_url(h, request, s->entry, request->url.origUrl().c_str(), 0);
        std::string last;
        // The warning page replaces the redirect, so the URL the user was heading for is kept for
        // it in return_url.
        if (s->entry != nullptr && get_last_url(s->entry, 0, &last) != 0) h->return_url = hstrdup(h, last.c_str());
        MacroList macros;
        macros.set(MACRO_USERNAME, userName != nullptr && *userName != '\0' ? userName : "unknown");
        macros.set(MACRO_EXPIRE_SECS, std::to_string(h->password_expire_secs).c_str());
        write_template_file(h, request, response, info, RSP_OP_PASSWD_WARN, 0, &macros);
        return;
    }
    // A reauthentication skips this cookie. If sending it fails, the code goes to status and no
    // redirect follows.
    if (h->reauth_in_progress == 0) {
        unsigned long cookie = 0;
        send_ec_cookie(h, request, response, info, &cookie);
        if (cookie != 0) {
            *status = cookie;
            return;
        }
    }
    std::string target;
    int forced = 0;
    const char* eaiTarget = h->eai_redirect_url != nullptr && *h->eai_redirect_url != '\0' ? h->eai_redirect_url
                                                                                          : nullptr;
    // A streamed EAI answer is the application's own page for the browser.
    if (s->authTypeUsed == AUTH_TYPE_EAI && (h->flags & H_FLAG_EAI_DATA) != 0 && eaiTarget == nullptr) return;
    if (kxcfg.eai_eai_redir_url_priority && eaiTarget != nullptr) {
        target = eaiTarget;
    } else if (redirect_enabled(s->authTypeUsed) != 0 && h->reauth_in_progress == 0 &&
        kxcfg.acnt_mgt_login_redirect_page != nullptr) {
        target = kxcfg.acnt_mgt_login_redirect_page;
        // Only the configured login page is marked as forced; the other targets are passed on with
        // 0.
        forced = 1;
    } else {
        bool lastUrlRule = false;
        switch (s->authTypeUsed) {
            case AUTH_TYPE_CERT:
                if (eaiTarget != nullptr) {
                    redirect_to_last_URL(h, request, response, info, s->key, s->entry, eaiTarget, 0, status);
                    return;
                }
                // A certificate login returns to the last URL only for clients that also use
                // forms.
                lastUrlRule = client_uses_forms(h, AUTH_TYPE_CERT) != 0;
                break;
            case AUTH_TYPE_TOKEN:
            case AUTH_TYPE_FORMS:
            case AUTH_TYPE_EAI:
                lastUrlRule = true;
                break;
            case AUTH_TYPE_ECSSO:
                lastUrlRule = kxcfg.e_community_sso_cache_requests_for_ecsso != 0;
                break;
            // Types not named here, such as basic authentication, get no redirect, and their
            // request simply continues.
            default:
                break;
        }
        if (!lastUrlRule) return;
        std::string last;
        if (s->entry != nullptr && get_last_url(s->entry, 0, &last) != 0 &&
            (isValidRedirectPage(last.c_str()) != 0 || kxcfg.acnt_mgt_redirect_to_root_for_qzrv)) {
            // The mark makes the next request hold the session exclusively, because
            // session_used_as_it_is refuses an entry that is being reprocessed.
            s->entry->setIsReprocessing(1);
            target = last;
        } else if (eaiTarget != nullptr) {
            target = eaiTarget;
        } else {
            send_login_success(h, request, response, info, userName);
            return;
        }
    }
    redirect_to_last_URL(h, request, response, info, s->key, s->entry, target.c_str(), forced, status);
}

namespace {

// The failover cookie follows the session: a new one after a credential
// refresh, a renewed activity stamp while it is used, and the last one
// again for a browser that lost it. False when the request has ended.
bool keep_failover_cookie_fresh(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                                AuthState* s, bool fromCache, unsigned long* status) {
    if (s->entry == nullptr || !client_uses_failover(h)) return true;
    bool issued = false;
    unsigned long st = 0;
    if (s->entry->getRefreshFailover() != 0) {
        // An impersonated session gets no new failover cookie; the request ends with an error
        // instead.
        if (s->entry->getIsImpersonated() != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2405W);
            fail(h, request, response, info, s, status, QNFWA2038E);
            return false;
        }
        authn_failover_create(h, s->entry, request, &st);
        if (st != 0) {
            fail(h, request, response, info, s, status, st);
            return false;
        }
        // Cleared only after the cookie was made, so a failed attempt is repeated by the next
        // request.
        s->entry->setRefreshFailover(0);
        issued = true;
    }
    // A cookie just issued needs no new stamp, and a session whose password has expired is not
    // given one.
    if (!issued && s->entry->hasCreds() && s->entry->getAuthTypeUsed() != 0 &&
        s->entry->getLastStatus() != QNFIA0204E) {
        authn_failover_update(h, s->entry, request, &st);
        if (st != 0) {
            fail(h, request, response, info, s, status, st);
            return false;
        }
    }
    // Reissues only when the browser sent no such cookie and none is set for this response
    // already, so a newer cookie is not overwritten by the stored one.
    if (kxcfg.failover_reissue_missing_failover_cookie && fromCache && h->failover_cookie == nullptr &&
        kxcfg.failover_failover_cookie_name != nullptr &&
        request->cookies.getByName(kxcfg.failover_failover_cookie_name) == nullptr) {
        ZUTF8String_7_0_0 cached;
        s->entry->getCachedFailoverCookieId(cached);
        if (cached.length() != 0) h->failover_cookie = hstrdup(h, cached.getChars());
    }
    return true;
}

// Whether the request may read its session beside the session's other
// requests: nothing it does before it lets go of the entry changes it. A
// login, a reauthentication or step-up in progress, a replayed request, the
// management pages, failover cookies, delegation and the login an EAI
// application answered with change the session.
bool request_may_share_session(h_s_t* h, const AuthState* s) {
    return s->replay == 0 && h->mgmt_url == 0 && h->reauth_in_progress == 0 && h->stepup_in_progress == 0 &&
           (h->flags & H_FLAG_DELEGATED) == 0 && !client_uses_failover(h) && s->validAuthTypes != AUTH_TYPE_EAI;
}

// Whether this session, as it is, is used as it is: logged in, usable, no
// reauthentication, step-up or kept request waiting, no new TLS session
// identifier to note, not a multiplexing agent's session still to be marked.
bool session_used_as_it_is(h_s_t* h, const AuthState* s, KXCredsCacheEntry* entry) {
    // Every state in which getSessionAndCreds2 would change the entry has to be refused here or in
    // request_may_share_session. A new one that is left out would change the entry while other
    // requests are reading it.
    return entry->hasCreds() && entry->canUseCred() && entry->getReauthRequired() == 0 &&
           entry->getIsInactive() == 0 && entry->getStepUp() == 0 && entry->getLastStatus() == 0 &&
           entry->getAuthTypeUsed() != 0 && entry->getIsReprocessing() == 0 &&
           ssl_id_tracked(h, s->validSessTypes, entry) && !mpa_session_unmarked(entry);
}

// The session under the key, held shared when the request only reads it
// (one user's parallel requests then run side by side), else exclusively.
KXCredsCacheEntry* hold_session(h_s_t* h, AuthState* s, KXCache::ExtendTimer extend, unsigned long* status) {
    s->sharedHold = false;
    if (!request_may_share_session(h, s)) return cache_entry_lookup(s->key, extend, status);
    bool shared = false;
    KXCredsCacheEntry* entry = cache_entry_lookup_shared(s->key, extend, &shared, status);
    // The cache may answer with an exclusive hold although a shared one was asked for; such a hold
    // allows changes and is returned as it is.
    if (entry == nullptr || !shared) return entry;
    if (session_used_as_it_is(h, s, entry)) {
        s->sharedHold = true;
        return entry;
    }
    // This request changes the session: it waits for the readers. The timers
    // were refreshed by the first look-up.
    unsigned long st = 0;
    // The shared hold must be let go before the exclusive one is taken, or the request would wait
    // for itself. The session can end in between, so the second look-up may find nothing.
    cache_entry_release(entry, nullptr, &st);
    return cache_entry_lookup(s->key, KXCache::EXTEND_NONE, status);
}

}  // namespace

// On a normal return s->proceed is 1 and s->creds holds the request's credential, or 0 without a
// login. Each early return leaves an answered request. The entry stays held and is let go later
// through release_held_entry.
void getSessionAndCreds2(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         AuthState* s, unsigned long* status) {
    *status = 0;
    unsigned long st = 0;
    if (s->key == nullptr) {
        getSessionId(h, request, s->validSessTypes, &s->key, &st);
        if (st != 0) return fail(h, request, response, info, s, status, st);
    }
    int kind = 0;
    int idLength = 0;
    if (s->key != nullptr) {
        s->key->getInternalId(&kind, nullptr, &idLength);
        // A request with the flag does not count as activity, so it cannot keep an idle session
        // alive.
        const auto extend = (h->flags & H_FLAG_KEEP_INACTIVITY) != 0 ? KXCache::EXTEND_NONE : KXCache::REFRESH_INACTIVITY;
        s->entry = hold_session(h, s, extend, &st);
        if (st != 0) return fail(h, request, response, info, s, status, st);
    }
    {
        unsigned long ist = 0;
        const bool sessionCreds = s->entry != nullptr && s->entry->hasCreds();
        // Shared, not copied: the request reads the credential for its life
        // and changes none of it.
        azn_creds_h_t shown = sessionCreds ? session_creds_shared(s->entry) : get_unauth_cred(h, &ist);
        if (shown != 0) {
            // The request keeps its own share of the unauthenticated credential, taken once; a
            // failed share leaves 0.
            if (!sessionCreds && s->unauthenticated == 0 && azn_creds_share(shown, &s->unauthenticated) != 0)
                s->unauthenticated = 0;
            client_ident_insert_auth_data(&h->client_ident, shown, nullptr, &ist);
        }
    }
    if (s->entry == nullptr && s->key != nullptr && (kind == SESS_KEY_HTTPS_COOKIE || kind == SESS_KEY_HTTP_COOKIE)) {
        // The cookie names a session that ended.
        free_session_id(&s->key);
        if (idLength > 0) h->old_session = 1;
    }
    bool fromCache = s->entry != nullptr && s->entry->hasCreds();
    setupHUserName(h, nullptr, s->entry, nullptr, 0);
    if (s->entry != nullptr && s->entry->getLifetimeExtended() != 0) s->extendLifetime = 0;
    if (!keep_failover_cookie_fresh(h, request, response, info, s, fromCache, status)) return;
    // The request kept across a reauthentication has run: it was the end
    // of the reauthentication.
    if (s->replay != 0 && fromCache) s->entry->setReauthRequired(0);

    bool usable = false;
    // Here fromCache tells that a login need not be run, and usable that the old credential may
    // still serve. Reauthentication on demand leaves both true, while an idle session has both
    // false.
    if (fromCache) {
        if (s->entry->getReauthRequired() != 0) {
            start_reauthentication(h, s);
            usable = true;
        } else if (s->entry->getIsInactive() != 0) {
            // An idle session is kept for reauthentication if its login type can be repeated, so
            // that its state survives; otherwise it is deleted.
            if (client_can_reauthenticate(reauth_type(s->entry))) {
                start_reauthentication(h, s);
            } else {
                cache_entry_delete(s->entry, kReasonInactive, nullptr, &st);
                s->entry = nullptr;
                free_session_id(&s->key);
                if (st != 0) return fail(h, request, response, info, s, status, st);
            }
            fromCache = false;
        } else {
            usable = true;
        }
    }
    // Reauthentication takes precedence, so the two are not started together by this request. The
    // types allowed for the login are replaced by those of the step-up.
    if (h->reauth_in_progress == 0 && s->entry != nullptr && s->entry->getStepUp() != 0) {
        h->stepup_in_progress = 1;
        get_stepup_authtype(h, request, request->postArgs.get("login-form-type", 0), s->entry, &s->validAuthTypes);
    }

    const bool delegatedRequest = (h->flags & H_FLAG_DELEGATED) != 0;
    if (delegatedRequest && usable && s->entry != nullptr && s->entry->canUseCred()) {
        if (client_can_delegate(s->entry) != 0) {
            s->creds = get_delegate_cred(h, request);
            if (s->creds != 0) setupHUserName(h, nullptr, nullptr, nullptr, s->creds);
        }
    } else if ((fromCache || h->reauth_in_progress != 0) && s->entry != nullptr && !s->entry->canUseCred()) {
        // While the session's credential may not be used, only the management pages get it, for
        // example to settle the session's state; other requests go on without one.
        if (is_mgmt_request(h)) s->creds = s->entry->getCreds();
    } else if (!fromCache || h->reauth_in_progress != 0 || h->stepup_in_progress != 0 ||
               (s->entry->getLastStatus() != 0 && !is_mgmt_request(h)) || s->entry->getAuthTypeUsed() == 0 ||
               s->validAuthTypes == AUTH_TYPE_EAI) {
        authenticate(h, request, response, info, s, usable, status);
        if (s->proceed == 0) return;
    } else {
        // The session used as it is: its own credential, shared.
        s->creds = session_creds_shared(s->entry);
    }
    // A session waiting for reauthentication still serves its request with the old credential if
    // the login gave none, but an idle one does not.
    if (*status == 0 && s->creds == 0 && s->entry != nullptr && s->entry->getReauthRequired() != 0 &&
        s->entry->getIsInactive() == 0)
        s->creds = s->entry->getCreds();
    s->proceed = 1;
}
