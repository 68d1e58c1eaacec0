/*
 * Tries the login mechanisms that validAuthTypes allows, in a fixed order, until one claims the
 * request. doAuthentication runs the order, and the do...Auth functions each look for their own
 * kind of input and hand back a credential, a status and sometimes a login name. A claim is not a
 * success: a claim with no credential and a non-zero status is a failed login that still keeps
 * later mechanisms from running. MECH_NO_CLAIM lets the search go on, and MECH_END_SEARCH stops it
 * without a claim. Moving a mechanism changes which one wins when a request carries input for
 * several.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authn/authn_creds.h"
#include "authn/authn_failover.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_groups.h"
#include "authn/authn_mechanisms.h"
#include "authn/authn_ruvo.h"
#include "authn/authn_spnego.h"
#include "authn/authn_sso.h"
#include "authn/session_id.h"
#include "authn/authn_type.h"
#include "authn/login_data.h"
#include "authn/login_origin.h"
#include "authn/mgmt_pages.h"
#include "authn/own_url_path.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "http/http_request.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslConnector.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"

namespace {


// Certificate states of a session on a listener that asks for certificates
// only as needed.
constexpr int kCertWaiting = 1;
// doCertAuth moves a session from waiting to this state or to failed, and does nothing for a
// session in either of them.
constexpr int kCertAuthenticated = 2;
constexpr int kCertFailed = 3;


bool empty(const char* text) {
    return text == nullptr || *text == '\0';
}

// The old name is freed before the new one is copied, so user must not point into *loginUsername.
// The caller keeps ownership of user.
void replace_login_name(char** loginUsername, const char* user) {
    std::free(*loginUsername);
    *loginUsername = user != nullptr ? strdup(user) : nullptr;
}

// The client certificate's elements in the framework's form, in the
// request's pool; false when the connection has none.
bool connection_certificate(h_s_t* h, ytauthn_cert_element_t** elements, int* count) {
    auto* tls = dynamic_cast<KxSslConnector*>(h->connector);
    if (tls == nullptr || tls->noClientCert()) return false;
    const tlk_cert_element* own = nullptr;
    int n = 0;
    if (tls->getTlkPartnerCertInfo(&own, &n) != 0 || own == nullptr || n <= 0) return false;
    auto* out = static_cast<ytauthn_cert_element_t*>(halloc(h, sizeof(ytauthn_cert_element_t) * n));
    for (int i = 0; i < n; ++i) {
        // Only the array is new; each text pointer still refers to the connection's own data, so
        // the elements must not be kept beyond it. A negative length becomes 0 rather than a huge
        // unsigned value.
        out[i] = {static_cast<uint32_t>(own[i].id), const_cast<char*>(own[i].text),
                  static_cast<uint32_t>(own[i].length < 0 ? 0 : own[i].length)};
    }
    *elements = out;
    *count = n;
    return true;
}

// A missing connector or listener, or an interface without TLS, counts as never asking for a
// certificate.
int32_t client_cert_mode(h_s_t* h) {
    if (h->connector == nullptr || h->connector->listener() == nullptr) return KX_CERT_NEVER;
    auto* tls = dynamic_cast<KxSslInterface*>(h->connector->listener()->interface());
    return tls != nullptr ? tls->clientCertMode() : KX_CERT_NEVER;
}

}  // namespace

// Maps the client certificate to a credential, through the external application when
// certificate_eai_uri is set and directly otherwise. A connection without a certificate is left to
// the other mechanisms.
mechanism_claim_e doCertAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, KXCredsCacheEntry* entry,
                             azn_creds_h_t existing, azn_creds_h_t* creds, unsigned long* status) {
    ytauthn_cert_element_t* elements = nullptr;
    int count = 0;
    if (!connection_certificate(h, &elements, &count)) return MECH_NO_CLAIM;
    const bool asNeeded = KxSslInterface::isCertPromptAsNeeded(h->connector) != 0;
    // On an as-needed listener a session's certificate is mapped once.
    if (asNeeded && (entry == nullptr || entry->getCertStatus() != kCertWaiting))
        return MECH_NO_CLAIM;

    *creds = kxcfg.certificate_eai_uri != nullptr
                 ? get_cert_eai_cred(h, request, response, existing, elements, count, status)
                 : get_cert_cred(h, existing, elements, count, status);
    // entry cannot be null here, because the as-needed check above has already returned without
    // one. The state is set on failure too, so the next request does not map the certificate
    // again.
    if (asNeeded) entry->setCertStatus(*creds != 0 ? kCertAuthenticated : kCertFailed);
    if (*creds != 0 || asNeeded) return MECH_CLAIM;
    const int32_t mode = client_cert_mode(h);
    // Where the certificate is mandatory, a failed mapping must not fall through to a weaker
    // login: it is either claimed as a failed certificate login or ends the search. In the other
    // modes the next mechanisms get their turn.
    if (mode == KX_CERT_REQUIRED || mode == KX_CERT_CRITICAL) {
        return kxcfg.certificate_always_map_certfailure_required ? MECH_CLAIM : MECH_END_SEARCH;
    }
    return MECH_NO_CLAIM;
}

// Logs the user in with the old password sent on the password-change form. The new passwords are
// only checked for being present; they are neither compared nor stored here.
mechanism_claim_e doChpasswdAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t existing,
                                 azn_creds_h_t* creds, unsigned validAuthTypes, unsigned* authType,
                                 char** loginUsername, unsigned long* status) {
    *authType = 0;
    if (!kxcfg.acnt_mgt_change_password_auth || !own_url_starts_with(request, "/qzrvpasswd.form")) {
        return MECH_NO_CLAIM;
    }
    HTTPPostArgsSet& args = request->postArgs;
    const char* old = args.get("old", 0);
    const char* user = args.get("username", 0);
    const char* fresh = args.get("new1", 0);
    if (fresh == nullptr) fresh = args.get("new", 0);
    const char* again = args.get("new2", 0);
    if (empty(old) || empty(user) || empty(fresh) || empty(again)) return MECH_NO_CLAIM;
    // A login from another site's page: nobody is logged in.
    if (const unsigned long refused = login_request_origin_check(h, request)) {
        *status = refused;
        // The name is kept on a refusal as well, so the failed login can still be tied to a user.
        replace_login_name(loginUsername, user);
        *authType = (validAuthTypes & AUTH_TYPE_FORMS) != 0 ? AUTH_TYPE_FORMS : AUTH_TYPE_BASIC;
        return MECH_CLAIM;
    }
    *creds = get_user_pwd_cred(h, user, nullptr, old, 0, existing, status);
    replace_login_name(loginUsername, user);
    // A wrong old password does not claim, so the search goes on with the login form or basic
    // authentication.
    if (*creds == 0) return MECH_NO_CLAIM;
    h->flags |= H_FLAG_PASSWORD_VERIFIED;
    // Without forms or basic authentication on the listener the credential
    // serves the request alone, without a session login.
    if ((validAuthTypes & AUTH_TYPE_FORMS) != 0) {
        *authType = AUTH_TYPE_FORMS;
    } else if ((validAuthTypes & AUTH_TYPE_BASIC) != 0) {
        *authType = AUTH_TYPE_BASIC;
    }
    return MECH_CLAIM;
}

mechanism_claim_e doPostAuth(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry,
                             unsigned validAuthTypes, azn_creds_h_t existing, azn_creds_h_t* creds,
                             unsigned* formType, char** loginUsername, unsigned long* status) {
    *formType = 0;
    std::string nextToken;
    if (entry != nullptr && entry->hasLastUserName()) {
        ZUTF8String_7_0_0 last;
        entry->getLastUserName(last);
        nextToken = last.getChars();
    }
    if (!own_url_starts_with(request, "/qzrvlogin.form")) return MECH_NO_CLAIM;
    // A login form posted without a session is refused when unsolicited logins are off. Since this
    // does not claim, the status is lost again if a later mechanism starts afresh.
    if (!kxcfg.server_allow_unsolicited_logins && entry == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD1060E);
        *status = QNFAD1060E;
        return MECH_NO_CLAIM;
    }
    // For a user who already holds a credential, the form must also pass the secret token check
    // before any password is tried.
    if (existing != 0) {
        unsigned long tokenStatus = 0;
        validateSecretToken(MGMT_PAGE_LOGIN_FORM, h, request, entry, &tokenStatus);
        if (tokenStatus != 0) {
            *status = tokenStatus;
            return MECH_NO_CLAIM;
        }
    }
    unsigned long kind = 0;
    char* user = nullptr;
    const char* password = nullptr;
    mechanism_claim_e claim = MECH_NO_CLAIM;
    // Only the token and forms bits are passed on, so the form reader sees no other mechanism.
    // After a successful read user is owned here and freed below, while password is not.
    if (getLoginFormData(request, validAuthTypes & (AUTH_TYPE_TOKEN | AUTH_TYPE_FORMS), &kind, &user,
                         &password) != 0) {
        // A login from another site's page is answered as a failed one,
        // without the password being tried: nobody is logged in, and no
        // failure is counted against the account.
        if (const unsigned long refused = login_request_origin_check(h, request)) {
            *status = refused;
        } else {
            *creds = get_user_pwd_cred(h, user, nextToken.empty() ? nullptr : nextToken.c_str(),
                                       password, kind, existing, status);
        }
        replace_login_name(loginUsername, user);
        std::free(user);
        claim = MECH_CLAIM;
    } else {
        // The form could not be read in full. With empty fields allowed, a "pwd" form still counts
        // as a failed login with the ordinary failure status.
        const char* type = request->postArgs.get("login-form-type", 0);
        if (kxcfg.forms_allow_empty_form_fields && type != nullptr &&
            std::strcmp(type, "pwd") == 0) {
            *status = QNFIA0200E;
            claim = MECH_CLAIM;
        }
    }
    *formType = static_cast<unsigned>(kind);
    // A form of a known kind that nothing claimed was meant as a login, so the search ends instead
    // of trying, say, an Authorization header in the same request.
    if (claim == MECH_NO_CLAIM && (kind == AUTH_TYPE_TOKEN || kind == AUTH_TYPE_FORMS)) return MECH_END_SEARCH;
    return claim;
}

// Claims any request whose Authorization header can be read, whether or not the password is right.
// Unlike the form login, it passes 0 in place of an existing credential.
mechanism_claim_e doBAAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                           char** loginUsername, unsigned long* status) {
    const char* value = nullptr;
    size_t length = 0;
    int scheme = AUTHZ_SCHEME_NONE;
    if (getAuthorizationHeader(request, &value, &length, &scheme, status) == 0)
        return MECH_NO_CLAIM;
    char* user = nullptr;
    char* password = nullptr;
    // A header that does not decode is still this mechanism's: the client
    // stays unauthenticated with the decoder's status.
    if (decodeAuthorizationHeader(value, length, scheme, &user, &password, status) == 0)
        return MECH_CLAIM;
    *creds = get_user_pwd_cred(h, user, nullptr, password, AUTH_TYPE_BASIC, 0, status);
    // Wipes the decoded password before its memory is given back; explicit_bzero is not optimized
    // away as a plain memset could be.
    explicit_bzero(password, std::strlen(password));
    std::free(password);
    replace_login_name(loginUsername, user);
    std::free(user);
    return MECH_CLAIM;
}

mechanism_claim_e doSPNEGOAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                               azn_creds_h_t* creds, char** loginUsername, unsigned long* status) {
    const char* value = nullptr;
    size_t length = 0;
    int scheme = AUTHZ_SCHEME_NONE;
    // Another scheme, such as Basic, is not claimed, which leaves the header to doBAAuth.
    if (getAuthorizationHeader(request, &value, &length, &scheme, status) == 0 || scheme != AUTHZ_SCHEME_NEGOTIATE)
        return MECH_NO_CLAIM;
    char* extra = nullptr;
    getSPNEGOCred(h, request, response, info, value, static_cast<int>(length), creds, &extra, status);
    // The browser needs no mutual-authentication answer to go on.
    std::free(extra);
    // The user name comes from the finished credential, so a failed negotiation leaves the login
    // name unset.
    if (*creds != 0) {
        char* user = get_user_name(*creds);
        replace_login_name(loginUsername, user);
        std::free(user);
    }
    return MECH_CLAIM;
}

mechanism_claim_e doHTTPHeaderAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                                   unsigned long* status) {
    const char* name = nullptr;
    const char* value = nullptr;
    if (getHTTPAuthHeader(request, &name, &value) == 0) return MECH_NO_CLAIM;
    *creds = get_HTTPHeader_cred(h, request, name, value, status);
    return MECH_CLAIM;
}

// Reads the external application's answer from eaiList in this order: a recorded failure, then a
// session id to take over, then the data for a new credential. Taking over a session can replace
// the caller's key and entry.
mechanism_claim_e doEAIAuth(h_s_t* h, azn_creds_h_t existing, nvlist_s_t* eaiList, KXCacheKey** key,
                            KXCredsCacheEntry** entry, azn_creds_h_t* creds, unsigned long* status) {
    char* session = nullptr;
    char* failed = nullptr;
    if (nvlist_lookup(eaiList, "eai_status", &failed) == 0) {
        // The application's answer did not read: nobody logs in.
        *status = std::strtoul(failed, nullptr, 10);
    } else if (nvlist_lookup(eaiList, "eai_session_id", &session) == 0) {
        *status = getEAISess(h, session, key, entry);
    } else {
        *creds = get_EAI_cred(h, existing, eaiList, status);
    }
    // Only a failure that arose here is written back; one read from the list is already in it. The
    // two copies pass to the list when nvlist_set succeeds and are freed here when it does not.
    if (*status != 0 && failed == nullptr) {
        // The error page after the second pass names the cause.
        char* name = strdup("eai_status");
        char* value = strdup(std::to_string(*status).c_str());
        if (nvlist_set(eaiList, name, value) != 0) {
            std::free(name);
            std::free(value);
        }
    }
    if (*status == 0) {
        char* redirect = nullptr;
        // Without a redirect in the answer an earlier value is cleared, so a successful login
        // cannot follow an old target.
        h->eai_redirect_url = nvlist_lookup(eaiList, "eai_redir_url", &redirect) == 0 ? hstrdup(h, redirect) : nullptr;
    }
    return MECH_CLAIM;
}

// Claims every request, even when no credential comes out of it.
mechanism_claim_e doIPAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds,
                           unsigned long* status) {
    *creds = get_IP_cred(h, request, status);
    return MECH_CLAIM;
}

// On return the caller owns *creds and *loginUsername. createTime, lifetime and firstAuthType are
// passed only to the failover cookie check, so they mean something only when *authTypeUsed is
// AUTH_TYPE_FAILOVER.
void doAuthentication(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      KXCacheKey** key, KXCredsCacheEntry** entry, unsigned validAuthTypes,
                      azn_creds_h_t existing, long* createTime, long** lifetime, nvlist_s_t* eaiList, azn_creds_h_t* creds,
                      unsigned* authTypeUsed, unsigned* firstAuthType, char** loginUsername,
                      unsigned long* status) {
    *status = 0;
    *creds = 0;
    *authTypeUsed = 0;
    *firstAuthType = 0;
    *loginUsername = nullptr;
    KXCredsCacheEntry* session = entry != nullptr ? *entry : nullptr;

    // A row that does not claim may leave a status; the next row that runs
    // starts afresh, and so does the next credential.
    auto next_row = [&]() {
        *status = 0;
        if (*creds != 0) azn_creds_delete(creds);
        std::free(*loginUsername);
        *loginUsername = nullptr;
    };
    mechanism_claim_e claim = MECH_NO_CLAIM;

    if ((validAuthTypes & AUTH_TYPE_FAILOVER) != 0 &&
        doFailoverCookieAuth(h, request, validAuthTypes, firstAuthType, createTime, lifetime, creds, status) ==
            MECH_CLAIM) {
        *authTypeUsed = AUTH_TYPE_FAILOVER;
        return;
    }
    if ((validAuthTypes & AUTH_TYPE_RUVO) != 0) {
        next_row();
        if (doRUVOAuth(h, request, existing, creds, status) == MECH_CLAIM) {
            *authTypeUsed = AUTH_TYPE_RUVO;
            return;
        }
    }
    if ((validAuthTypes & AUTH_TYPE_CDSSO) != 0) {
        next_row();
        if (doCDSSOCookieAuth(h, request, creds, status)) {
            *authTypeUsed = AUTH_TYPE_CDSSO;
            return;
        }
    }
    if ((validAuthTypes & AUTH_TYPE_ECSSO) != 0) {
        next_row();
        // A vouch-for token that logs the user in claims also without an
        // e-community cookie: it completes a vouch-for login.
        if (doVouchForAuth(h, request, creds, status)) {
            *authTypeUsed = AUTH_TYPE_ECSSO;
            return;
        }
    }
    if ((validAuthTypes & AUTH_TYPE_CERT) != 0) {
        claim = doCertAuth(h, request, response, session, existing, creds, status);
        if (claim == MECH_CLAIM) *authTypeUsed = AUTH_TYPE_CERT;
        // MECH_END_SEARCH also returns here, but with *authTypeUsed still 0.
        if (claim != MECH_NO_CLAIM) return;
    }
    // The password-change form logs in ahead of the login form and of basic
    // authentication.
    auto password_change_claims = [&]() {
        next_row();
        unsigned type = 0;
        if (doChpasswdAuth(h, request, existing, creds, validAuthTypes, &type, loginUsername,
                           status) != MECH_CLAIM) {
            return false;
        }
        *authTypeUsed = type;
        return true;
    };
    if ((validAuthTypes & (AUTH_TYPE_TOKEN | AUTH_TYPE_FORMS)) != 0) {
        if (password_change_claims()) return;
        next_row();
        unsigned type = 0;
        claim = doPostAuth(h, request, session, validAuthTypes, existing, creds, &type,
                           loginUsername, status);
        if (claim != MECH_NO_CLAIM) {
            *authTypeUsed = type;
            return;
        }
    }
    // Runs ahead of basic authentication because both read the Authorization header: a Negotiate
    // header has to meet its own mechanism first.
    if ((validAuthTypes & AUTH_TYPE_SPNEGO) != 0) {
        next_row();
        if (doSPNEGOAuth(h, request, response, info, creds, loginUsername, status) == MECH_CLAIM) {
            *authTypeUsed = AUTH_TYPE_SPNEGO;
            return;
        }
    }
    if ((validAuthTypes & AUTH_TYPE_BASIC) != 0) {
        // When forms or token logins are enabled too, this is a second try of the password-change
        // form; on a listener with basic alone it is the first.
        if (password_change_claims()) return;
        next_row();
        if (doBAAuth(h, request, creds, loginUsername, status) == MECH_CLAIM) {
            *authTypeUsed = AUTH_TYPE_BASIC;
            return;
        }
    }
    if ((validAuthTypes & AUTH_TYPE_HTTP_HEADER) != 0) {
        next_row();
        if (doHTTPHeaderAuth(h, request, creds, status) == MECH_CLAIM) {
            *authTypeUsed = AUTH_TYPE_HTTP_HEADER;
            return;
        }
    }
    // This mechanism always claims, so external authentication below is reached only when the IP
    // address bit is off.
    if ((validAuthTypes & AUTH_TYPE_IP_ADDRESS) != 0) {
        next_row();
        doIPAuth(h, request, creds, status);
        *authTypeUsed = AUTH_TYPE_IP_ADDRESS;
        return;
    }
    if ((validAuthTypes & AUTH_TYPE_EAI) != 0 && eaiList != nullptr) {
        next_row();
        doEAIAuth(h, existing, eaiList, key, entry, creds, status);
        *authTypeUsed = AUTH_TYPE_EAI;
        return;
    }
    // Values left by the last mechanism that ran stay in place: with forms alone, a refused
    // unsolicited login returns QNFAD1060E with *authTypeUsed 0.
    DVWTRACE(authn_flow_trace(), 8, "doAuthentication: no mechanism of 0x%x claimed",
             validAuthTypes);
}
