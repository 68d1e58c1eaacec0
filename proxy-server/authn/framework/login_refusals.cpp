// The answers to a refused or missing login: which page, challenge or
// error the user gets, and what the session remembers of the attempt.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_levels.h"
#include "authn/authn_sess.h"
#include "authn/authn_sso.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_responses.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/server/KxHost.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"
#include "http/server/tarv_client_ident.h"
#include "dvweb/runtime_msg.h"
#include "junctions/Junction.h"
#include "webcore/webmsg.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "ias_msgs.h"
#include "wns_msgs.h"
#include "wwa_azn_msgs.h"
#include "wwa_msgs.h"

namespace {

// Why a session ends (the session cache's destruction reasons).
constexpr creds_cache_destroy_reason_t kReasonTooManySessions = 1;
constexpr creds_cache_destroy_reason_t kReasonLockout = 3;
// A concurrent-session policy of "displace".
constexpr int kPolicyDisplace = -1;
// The login refusal of too low an authentication level.
constexpr unsigned long kLevelTooLow = 0x1005b427;

bool cert_prompt_as_needed(h_s_t* h) { return KxSslInterface::isCertPromptAsNeeded(h->connector) != 0; }

bool reauthenticating(h_s_t* h, KXCredsCacheEntry* entry) {
    return h->reauth_in_progress != 0 || (entry != nullptr && entry->getReauthRequired() != 0);
}

std::string last_user_name(KXCredsCacheEntry* entry) {
    if (entry == nullptr || !entry->hasLastUserName()) return {};
    ZUTF8String_7_0_0 name;
    entry->getLastUserName(name);
    return name.getChars();
}

void set_username(MacroList* macros, const std::string& name) {
    macros->set(MACRO_USERNAME, name.empty() ? "unknown" : name.c_str());
}

// The mechanism name of an authentication level, or null.
const char* level_mechanism(unsigned level) {
    const kvlist_s_t& levels = kxcfg.authentication_levels_stanza;
    if (level >= static_cast<unsigned>(levels.count)) return nullptr;
    return levels.entries[level].value;
}

void write_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                const LoginPageChoice& choice, unsigned long code, MacroList* macros) {
    if (choice.op < 0) return;
    hide_login_sections(macros, choice.hidden);
    write_template_file(h, request, response, info, choice.op, code, macros);
}

// The request's URL as the one to return to after the login, unless it is
// something the browser fetched on its own while the entry keeps a page:
// true when it was taken (the request is then also the one to keep).
bool remember_request_url(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry) {
    if (entry == nullptr || !replaces_last_url(request, entry)) return false;
    set_last_url(h, request, entry, request->url.origUrl().c_str(), 0);
    return true;
}

// The challenge types of this request: its junction (when it reached one)
// narrows them by the client's User-Agent.
unsigned request_challenge_types(h_s_t* h, HTTPRequest* request, ClientOutputInfo* info, unsigned allowedTypes) {
    const Junction* junction = info != nullptr ? info->getResponseJunction() : nullptr;
    if (junction == nullptr && h->vhost_junction != nullptr) junction = h->vhost_junction->junction;
    return find_challenge_auth_types(h, allowedTypes, junction, request->headers.get("user-agent"));
}

bool is_mechanism(const char* mech, const char* name) { return mech != nullptr && std::strcmp(mech, name) == 0; }

// The words before the mechanism's name on the step-up form, in the
// client's language: the message without its identifier.
std::string step_up_prompt(HTTPRequest* request) {
    const char* text = webmsg_get_msg(request->headers.get("accept-language"), QNFWA1061E_AZN);
    std::string words = text != nullptr ? text : "";
    if (words.size() > 13 && words.compare(10, 3, "   ") == 0) words.erase(0, 13);
    return words;
}

// The step-up form for a level: the sections of the level's mechanism.
void send_step_up_forms_login(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                              unsigned level, unsigned long code, MacroList* macros) {
    const char* mech = level_mechanism(level);
    unsigned hidden = LOGIN_SECTION_TOKEN | LOGIN_SECTION_CERT | LOGIN_SECTION_EAI;
    if (is_mechanism(mech, "token-card")) {
        hidden = LOGIN_SECTION_BASIC | LOGIN_SECTION_CERT | LOGIN_SECTION_EAI;
    } else if (is_mechanism(mech, "certificate") || is_mechanism(mech, "ssl")) {
        if (kxcfg.certificate_disable_cert_login_page) {
            send_redirect(h, request, response, info, "/qzrvcertpromptinit");
            return;
        }
        hidden = LOGIN_SECTION_TOKEN | LOGIN_SECTION_BASIC | LOGIN_SECTION_EAI;
    } else if (is_mechanism(mech, "ext-auth-interface")) {
        hidden = LOGIN_SECTION_TOKEN | LOGIN_SECTION_BASIC | LOGIN_SECTION_CERT;
    }
    macros->set(MACRO_STEPUP, (step_up_prompt(request) + (mech != nullptr ? mech : "")).c_str());
    macros->set(MACRO_AUTHNLEVEL, std::to_string(level).c_str());
    write_page(h, request, response, info, {RSP_OP_STEPUP, hidden}, code, macros);
}

// The login page for one authentication level: the sections of the level's
// mechanism, when the challenge allows it. A level whose mechanism is none
// the proxy knows is logged and gets no page.
void use_authn_level_in_prompt(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                               unsigned challenge, unsigned level, unsigned long code, MacroList* macros) {
    macros->set(MACRO_AUTHNLEVEL, std::to_string(level).c_str());
    const char* mech = level_mechanism(level);
    if (is_mechanism(mech, "password")) {
        if ((challenge & AUTH_TYPE_FORMS) != 0)
            write_page(h, request, response, info,
                       {RSP_OP_LOGIN, LOGIN_SECTION_TOKEN | LOGIN_SECTION_CERT | LOGIN_SECTION_EAI}, code, macros);
    } else if (is_mechanism(mech, "ext-auth-interface")) {
        if (client_uses_eai(h))
            write_page(h, request, response, info,
                       {RSP_OP_LOGIN, LOGIN_SECTION_BASIC | LOGIN_SECTION_TOKEN | LOGIN_SECTION_CERT}, code, macros);
    } else if (is_mechanism(mech, "token-card")) {
        if ((challenge & AUTH_TYPE_TOKEN) != 0)
            write_page(h, request, response, info,
                       {RSP_OP_TOKEN_LOGIN, LOGIN_SECTION_BASIC | LOGIN_SECTION_CERT | LOGIN_SECTION_EAI}, code,
                       macros);
    } else if (is_mechanism(mech, "certificate") || is_mechanism(mech, "ssl")) {
        if ((challenge & AUTH_TYPE_CERT) != 0 && cert_prompt_as_needed(h))
            write_page(h, request, response, info,
                       {RSP_OP_CERT_LOGIN, LOGIN_SECTION_BASIC | LOGIN_SECTION_TOKEN | LOGIN_SECTION_EAI}, code,
                       macros);
    } else {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA1062E_AZN);
    }
}

// After the session ended: the browser is given a fresh session, or its
// cookie is cleared.
void replace_session_cookie(h_s_t* h, KXCacheKey** key) {
    const bool cookieSession = *key != nullptr && sess_uses_cookies(*key);
    free_session_id(key);
    unsigned long st = 0;
    create_cookie_session(h, key, &st);
    if (*key != nullptr) {
        send_sess_cookie(h, *key);
    } else if (kxcfg.session_logout_remove_cookie && cookieSession) {
        h->session_key_text = hstrdup(h, "");
    }
}

// The default action: the login page again (forms-like logins only).
void default_action(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    KXCredsCacheEntry* entry, unsigned challenge, unsigned authTypeUsed,
                    unsigned validAuthTypes, const std::string& shownName, unsigned long code) {
    const bool certFailure = kxcfg.certificate_always_map_certfailure_required != 0 &&
                             authTypeUsed == AUTH_TYPE_CERT;
    if (client_uses_forms(h, challenge) == 0 && !certFailure) return;
    MacroList macros;
    set_username(&macros, shownName);
    if (entry != nullptr && authTypeUsed != AUTH_TYPE_CERT && entry->getStepUp() != 0) {
        send_step_up_forms_login(h, request, response, info, static_cast<unsigned>(entry->getStepUpLevel()),
                                 entry->getLastStatus(), &macros);
        entry->setLastStatus(0);
        return;
    }
    if (entry != nullptr && authTypeUsed != AUTH_TYPE_CERT && entry->getStepUpLevel() > 0) {
        use_authn_level_in_prompt(h, request, response, info, validAuthTypes,
                                  static_cast<unsigned>(entry->getStepUpLevel()), code, &macros);
        entry->setLastStatus(0);
        return;
    }
    write_page(h, request, response, info,
               failed_login_page(challenge, authTypeUsed, cert_prompt_as_needed(h)), code, &macros);
    if (entry != nullptr) entry->setLastStatus(0);
}

}  // namespace

unsigned find_challenge_auth_types(h_s_t* h, unsigned allowedTypes, const Junction* junction,
                                   const char* userAgent) {
    unsigned types = allowedTypes;
    if (client_uses_eai(h)) types |= AUTH_TYPE_EAI;
    if (junction != nullptr) {
        // Rules that leave nothing the proxy allows narrow nothing.
        const unsigned narrowed = types & junction->challengeRules().findChallengeTypes(userAgent);
        if (narrowed != 0) types = narrowed;
    }
    return types;
}

void handle_auth_errors(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, KXCacheKey** key, KXCredsCacheEntry** entry,
                        unsigned authTypeUsed, unsigned validAuthTypes, const char* loginUserName,
                        unsigned long status) {
    const unsigned challenge = request_challenge_types(h, request, info, validAuthTypes);
    KXCredsCacheEntry* e = *entry;
    if (status == 0 && e != nullptr && e->getTooManySessions() != 0) status = QNFNS1055E;
    std::string shown = loginUserName != nullptr ? loginUserName : "";
    if (e != nullptr) {
        e->setLastStatus(status);
        if (loginUserName != nullptr && !reauthenticating(h, e)) e->setLastUserName(loginUserName);
        shown = last_user_name(e);
    }
    // A login for another server of the e-community that failed here: that
    // server is told so, unless this one handles the failure.
    std::unique_ptr<char, decltype(&std::free)> requester(nullptr, &std::free);
    if (client_uses_ecsso(h) && !kxcfg.e_community_sso_handle_auth_failure_at_mas)
        requester.reset(get_vf_requester(h, request, e, challenge));
    if (e != nullptr) {
        if (!e->canUseCred() && e->getAuthTypeUsed() == AUTH_TYPE_BASIC) remember_request_url(h, request, e);
        if (e->hasOrigUrl()) {
            ZUTF8String_7_0_0 last;
            e->getOrigUrl(last);
            h->return_url = hstrdup(h, last.getChars());
        }
    }
    DVWTRACE(authn_flow_trace(), 4, "refused login 0x%lx (type 0x%x)", status, authTypeUsed);

    const FailedLoginAnswer answer = failed_login_answer(status, authTypeUsed, requester != nullptr);
    MacroList macros;
    // True when the reply to the requester went out; it tells what the
    // user here would be shown.
    auto vouch_for_requester = [&]() {
        if (requester == nullptr) return false;
        h->mgmt_url = 1;
        return send_vf_reply(h, request, response, info, *entry, answer.shown, requester.get()) == 0;
    };
    switch (answer.kind) {
        case FailedLoginAnswer::ERROR_PAGE:
            http_error(h, request, response, info, answer.shown);
            return;
        case FailedLoginAnswer::PAGE:
            set_username(&macros, shown);
            write_template_file(h, request, response, info, answer.op, answer.shown, &macros);
            return;
        case FailedLoginAnswer::LOCKOUT:
            if (kxcfg.reauthentication_terminate_on_reauth_lockout && reauthenticating(h, e) && e != nullptr) {
                unsigned long deleted = 0;
                cache_entry_delete(e, kReasonLockout, nullptr, &deleted);
                *entry = nullptr;
                if (deleted != 0) {
                    http_error(h, request, response, info, deleted);
                    return;
                }
                replace_session_cookie(h, key);
            }
            if (vouch_for_requester()) return;
            set_username(&macros, shown);
            write_template_file(h, request, response, info, answer.op, answer.shown, &macros);
            return;
        case FailedLoginAnswer::SESSION_LIMIT:
            if (kxcfg.session_prompt_for_displacement && e != nullptr &&
                e->getMaxSessionPolicy() == kPolicyDisplace) {
                e->setPromptedToDisplace(1);
                set_username(&macros, shown);
                write_template_file(h, request, response, info, RSP_OP_TOO_MANY_SESSIONS, QNFNS1056W,
                                    &macros);
                return;
            } else {
                unsigned long deleted = 0;
                if (e != nullptr) {
                    cache_entry_delete(e, kReasonTooManySessions, nullptr, &deleted);
                    *entry = nullptr;
                    if (deleted == 0) replace_session_cookie(h, key);
                }
                http_error(h, request, response, info, deleted != 0 ? deleted : QNFNS1055E);
                return;
            }
        case FailedLoginAnswer::STEPUP_MISMATCH: {
            const unsigned level = e != nullptr ? static_cast<unsigned>(e->getStepUpLevel()) : 0;
            send_step_up_forms_login(h, request, response, info, level, QNFWA2100E, &macros);
            if (e != nullptr) e->setLastStatus(0);
            return;
        }
        case FailedLoginAnswer::DEFAULT_ACTION:
            if (status == QNFIA0210E)
                KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1123W);
            if (vouch_for_requester()) return;
            default_action(h, request, response, info, e, challenge, authTypeUsed, validAuthTypes,
                           shown, answer.shown);
            return;
    }
}

int send_login_response(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, KXCacheKey** key, KXCredsCacheEntry** entry,
                        unsigned validSessTypes, unsigned validAuthTypes, unsigned authTypeUsed,
                        unsigned long* status) {
    const unsigned long incoming = *status;
    const unsigned challenge = request_challenge_types(h, request, info, validAuthTypes);
    const bool asNeeded = cert_prompt_as_needed(h);
    int result = 0;
    bool remembered = false;
    unsigned long s = incoming;

    if (s == kLevelTooLow) {
        // Step-up to a higher level: only to a mechanism the listener allows.
        s = 0;
        const unsigned level = h->stepup_level;
        bool allowed = stepupEnabled != 0 && level != 0;
        if (allowed) {
            const char* mech = level_mechanism(level);
            if (mech == nullptr) {
            } else if (std::strcmp(mech, "token-card") == 0) {
                allowed = (validAuthTypes & AUTH_TYPE_TOKEN) != 0;
            } else if (std::strcmp(mech, "password") == 0) {
                allowed = (validAuthTypes & AUTH_TYPE_FORMS) != 0;
            } else if (std::strcmp(mech, "ext-auth-interface") == 0) {
                allowed = client_uses_eai(h);
            } else if (std::strcmp(mech, "certificate") == 0 || std::strcmp(mech, "ssl") == 0) {
                allowed = (validAuthTypes & AUTH_TYPE_CERT) != 0 &&
                          (!asNeeded || h->client_ident.kind == TARV_CLIENT_SSL);
            }
        }
        if (allowed) {
            const unsigned long made = create_sess_and_cache_entry(h, validSessTypes, key, entry);
            if (made != 0) {
                http_error(h, request, response, info, made);
                *status = 0;
                return 0;
            }
            (*entry)->setStepUp(1);
            (*entry)->setStepUpLevel(level);
            h->stepup_level = 0;
            remembered = remember_request_url(h, request, *entry);
            MacroList macros;
            send_step_up_forms_login(h, request, response, info, level, 0, &macros);
        } else {
            s = QNFWA1063E;
        }
        result = s == 0 && remembered ? 1 : 0;
    }

    if (s != QNFWA1063E && s != QNFWA0605E && incoming != QNFWA1103I) {
        *status = s;
        return result;
    }
    const bool reauth = incoming == QNFWA1103I || reauthenticating(h, *entry);
    if (is_authenticated(h) != 0 && !reauth) {
        *status = s;
        return 0;
    }
    const bool noSessionKind = *key == nullptr && (validSessTypes & (SESS_TYPE_SSL_ID | SESS_TYPE_COOKIE)) == 0;

    if (challenge_instead_of_form(challenge, validAuthTypes, h->stepup_level != 0, asNeeded)) {
        if ((challenge & (AUTH_TYPE_BASIC | AUTH_TYPE_SPNEGO)) == 0) {
            *status = s;
            return 0;
        }
        if (noSessionKind) {
            *status = QNFWA0320W;
            http_error(h, request, response, info, QNFWA0320W);
            return 0;
        }
        const unsigned long made = create_sess_and_cache_entry(h, validSessTypes, key, entry);
        if (made != 0) {
            http_error(h, request, response, info, made);
            *status = 0;
            return 0;
        }
        send_auth_challenge(h, request, response, info, challenge);
        *status = 0;
        return 0;
    }

    if (noSessionKind) {
        *status = QNFWA0320W;
        http_error(h, request, response, info, QNFWA0320W);
        return 0;
    }
    const unsigned long made = create_sess_and_cache_entry(h, validSessTypes, key, entry);
    if (made != 0) {
        http_error(h, request, response, info, made);
        *status = 0;
        return 0;
    }
    KXCredsCacheEntry* e = *entry;
    remembered = remember_request_url(h, request, e);
    MacroList macros;
    std::string name = last_user_name(e);
    set_username(&macros, name);
    if (reauth && !name.empty()) {
        const bool anyLevel = kxcfg.reauthentication_reauth_at_any_level != 0;
        const bool oldCompat = kxcfg.reauthentication_eai_old_reauth_compat != 0;
        std::string credentialLevel;
        bool levelRead = false;
        if (e->hasCreds() && !anyLevel && (kxcfg.server_fix_reauth_authnlevel_macro || !oldCompat)) {
            azn_string_t level = nullptr;
            if (azn_creds_get_attr_value_string(e->getCredsNoCopy(), 0, "AUTHENTICATION_LEVEL", &level) ==
                    AZN_S_COMPLETE &&
                level != nullptr) {
                credentialLevel = level;
                levelRead = true;
                azn_release_string(&level);
            }
        }
        if (!kxcfg.server_fix_reauth_authnlevel_macro) {
            macros.set(MACRO_AUTHNLEVEL, std::to_string(h->stepup_level).c_str());
        } else if (!e->hasCreds() || anyLevel) {
            // The level the resource asks of anybody.
            int decision = 0;
            unsigned needed = 0;
            const unsigned long st = unauthAccessDecision(h, request, &decision, &needed);
            if (st != 0) {
                http_error(h, request, response, info, st);
                *status = 0;
                return 0;
            }
            macros.set(MACRO_AUTHNLEVEL, std::to_string(needed).c_str());
        } else if (levelRead) {
            macros.set(MACRO_AUTHNLEVEL, credentialLevel.c_str());
        }
        if (levelRead && !oldCompat)
            h->stepup_level = static_cast<uint16_t>(std::strtoul(credentialLevel.c_str(), nullptr, 10));
    }
    if (e->getLastStatus() != 0) {
        if (e->getLastStatus() != QNFIA0209E) e->setLastUserName("");
        e->setLastStatus(0);
    }
    e->setStepUp(0);

    if (kxcfg.step_up_show_all_auth_prompts || h->stepup_level == 0) {
        e->setStepUpLevel(0);
        const bool hideEai = reauth && !kxcfg.reauthentication_reauth_at_any_level;
        const LoginPageChoice choice = login_prompt_page(challenge, asNeeded, hideEai);
        if (choice.op == RSP_OP_CERT_LOGIN && kxcfg.certificate_disable_cert_login_page) {
            send_redirect(h, request, response, info, "/qzrvcertpromptinit");
        } else if ((challenge & AUTH_TYPE_SPNEGO) != 0 && choice.op >= 0) {
            hide_login_sections(&macros, choice.hidden);
            write_template_file_with_code(h, request, response, info, choice.op, QNFWA1061E, 0, &macros);
            response->headers.append(HDR_WWW_AUTHENTICATE, "Negotiate", 1);
        } else {
            write_page(h, request, response, info, choice, 0, &macros);
        }
    } else {
        const unsigned level = h->stepup_level;
        e->setStepUpLevel(level);
        use_authn_level_in_prompt(h, request, response, info, challenge, level, 0, &macros);
    }
    *status = 0;
    return (authTypeUsed == AUTH_TYPE_FORMS || authTypeUsed == AUTH_TYPE_TOKEN || !remembered) ? 0 : 1;
}
