// The per-request authentication driver: the session and credential of the
// request, the junction with them, and a refusal turned into a login prompt.
#include <cstdlib>
#include <cstring>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_eai.h"
#include "authn/dispatch_authn.h"
#include "authn/authn_flow_trace.h"
#include "authn/authn_groups.h"
#include "authn/authn_levels.h"
#include "authn/authn_redirect.h"
#include "authn/authn_ruvo.h"
#include "authn/authn_sess.h"
#include "authn/authn_ssl.h"
#include "authn/authn_sso.h"
#include "authn/authn_type.h"
#include "authn/login_data.h"
#include "authn/login_responses.h"
#include "authn/mgmt_pages.h"
#include "authn/request_caching.h"
#include "authn/road_authn.h"
#include "authn/session_id.h"
#include "authn/session_login.h"
#include "authn/session_resolution.h"
#include "azn/pop_attrs.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "dvweb/runtime_msg.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "ias_msgs.h"
#include "junctions/client_ident.h"
#include "junctions/jct_dispatch.h"
#include "kv/kv_creds_share.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "wad_msgs.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

char kUnauthenticated[] = "unauthenticated";
constexpr int kEaiListSize = 20;
// An authentication level too low for the object (from authorization).
constexpr unsigned long kLevelTooLow = 0x1005b427;
constexpr unsigned long kMovedTemporarily = 0x38cf0421;

// The list a junction pass fills with what an EAI answer carries, for a
// request that brought no list of its own. Few answers carry any, so the
// record lives in the request's frame and the thread keeps the four slots,
// emptied, for a later request; slots that grew go back to the heap. The
// thread keeps several sets: a request holds its set while it waits on its
// back end, and the thread's other requests run meanwhile.
class PassEaiList {
public:
    PassEaiList() {
        if (!gone() && keeper().count > 0) {
            Keeper& kept = keeper();
            list_.items = kept.slots[--kept.count];
        } else {
            list_.items = static_cast<nvitem_s_t*>(xcalloc(kSlots, sizeof(nvitem_s_t)));
        }
        list_.size = kSlots;
    }
    ~PassEaiList() {
        if (gone() || list_.size != kSlots || list_.items == nullptr || keeper().count == kKept) {
            nvlist_free_items(&list_);
            return;
        }
        Keeper& kept = keeper();
        for (int i = 0; i < kSlots; ++i) {
            std::free(list_.items[i].name);
            std::free(list_.items[i].value);
        }
        std::memset(list_.items, 0, kSlots * sizeof(nvitem_s_t));
        kept.slots[kept.count++] = list_.items;
    }
    PassEaiList(const PassEaiList&) = delete;
    PassEaiList& operator=(const PassEaiList&) = delete;

    nvlist_s_t* get() { return &list_; }

private:
    static constexpr int kSlots = 4;
    // As many sets as a thread's requests wait on back ends at once, about.
    static constexpr int kKept = 64;
    struct Keeper {
        nvitem_s_t* slots[kKept] = {};
        int count = 0;
        ~Keeper() {
            gone() = true;
            while (count > 0) std::free(slots[--count]);
        }
    };
    static Keeper& keeper() {
        thread_local Keeper kept;
        return kept;
    }
    // Set once the thread's keeping is gone (its exit).
    static bool& gone() {
        thread_local bool flag = false;
        return flag;
    }

    nvlist_s_t list_{};
};

bool authn_enabled_for(h_s_t* h) {
    const int web = h->connector != nullptr ? h->connector->getWebType() : 0;
    return (web == 2 && kxcfg.https_authn_enabled != 0) || (web == 1 && kxcfg.http_authn_enabled != 0);
}

// The request's credential as its client identity shows it: the same one,
// shared (neither changes it).
void show_request_creds(h_s_t* h, AuthState* s) {
    azn_creds_h_t shown = 0;
    if (s->creds != 0 && azn_creds_share(s->creds, &shown) == AZN_S_COMPLETE) {
        unsigned long st = 0;
        client_ident_insert_auth_data(&h->client_ident, shown, h->user_name, &st);
    }
}

void use_unauthenticated(h_s_t* h, AuthState* s) {
    unsigned long st = 0;
    if (s->creds == 0 && s->unauthenticated != 0) {
        // The one this request made already.
        s->creds = s->unauthenticated;
        s->unauthenticated = 0;
    }
    if (s->creds == 0) s->creds = get_unauth_cred(h, &st);
    h->user_name = kUnauthenticated;
}

// After a login: the request kept across it runs in place of this one when
// this is the request to run it.
void handleReqCaching(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                      AuthState* s, unsigned long* status) {
    if (s->entry == nullptr || s->entry->getIsReprocessing() == 0 || (h->flags & H_FLAG_ERRPAGE_SENT) != 0) return;
    int replay = 0;
    if (kxcfg.server_disable_req_caching) {
        s->entry->setIsReprocessing(0);
    } else if (reset_h(h, request, response, info, s->entry, s->key, &replay) != 0) {
        s->entry->setIsReprocessing(0);
    }
    if ((h->flags & H_FLAG_ERRPAGE_SENT) != 0 || replay != 0) {
        if (s->creds != 0) azn_creds_delete(&s->creds);
        release_held_entry(h, s, status);
        s->proceed = 0;
        s->replayNext = replay;
        if (replay == 0) *status = JCT_RESPONSE_GENERATED;
    }
}

// A multiplexing agent's request: the agent's session only identifies the
// agent; the request runs in the session of the user it forwards. False
// when an answer was written (the request ends).
bool processMpa(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, AuthState* s,
                unsigned long* status) {
    if (!kxcfg.mpa_mpa || s->entry == nullptr) return true;
    bool agent = s->entry->getMpaType() != 0;
    if (!agent) {
        handle_first_mpa_request(h, s->entry);
        agent = h->first_multiplexed_request != 0;
    }
    if (!agent) return true;
    DVWTRACE(authn_flow_trace(), 4, "request of a multiplexing agent");
    set_mpa_flags(h, s->key, s->entry, &s->validSessTypes, &s->validAuthTypes);
    if (s->creds != 0) azn_creds_delete(&s->creds);
    unsigned long st = 0;
    release_held_entry(h, s, &st);
    if (st != 0) {
        *status = st;
        http_error(h, request, response, info, st);
        s->proceed = 0;
        return false;
    }
    free_session_id(&s->key);
    s->authTypeUsed = 0;
    nvlist_s_t* eai = s->eaiList;
    s->eaiList = nullptr;
    getSessionAndCreds2(h, request, response, info, s, status);
    s->eaiList = eai;
    return true;
}

void handleAuth(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, AuthState* s,
                unsigned long* status) {
    if (eai_pending(h)) {
        // The second call: the back end's answer to an EAI trigger URL
        // carried authentication data.
        s->validAuthTypes = AUTH_TYPE_EAI;
    } else {
        if (client_uses_eai(h)) checkEAITriggerUrl(h, request);
        if (h->client_ident.kind == TARV_CLIENT_SSL) get_SSLID(h);
        getDelegationHeaders(h, request);
        s->validSessTypes = get_valid_sess_types(h);
        s->validAuthTypes = get_valid_auth_types(h);
    }

    getSessionAndCreds2(h, request, response, info, s, status);
    if (s->entry != nullptr) {
        // A token that cannot be issued leaves the response without one;
        // the request itself goes on.
        unsigned long ruvo = 0;
        authn_ruvo_create(h, s->entry, s->authTypeUsed, request, response, &ruvo);
        if (ruvo != 0) DVWTRACE(authn_flow_trace(), 4, "no interoperable token cookie (0x%lx)", ruvo);
    }
    if (s->proceed == 0) {
        if (s->creds == 0) use_unauthenticated(h, s);
        show_request_creds(h, s);
        return;
    }
    if (s->entry != nullptr) track_ssl_id(h, s->validSessTypes, s->entry);
    if (!processMpa(h, request, response, info, s, status)) return;
    if (s->proceed == 0) {
        if (s->creds == 0) use_unauthenticated(h, s);
        show_request_creds(h, s);
        return;
    }

    if (h->mgmt_url != 0) {
        const bool hasCreds = s->entry != nullptr && s->entry->hasCreds();
        const bool skip = (s->entry == nullptr && !kxcfg.acnt_mgt_allow_unauthenticated_logout) ||
                          (s->entry != nullptr && !s->entry->hasCreds() &&
                           !kxcfg.acnt_mgt_allow_unauthenticated_logout);
        if (!skip) {
            KXCredsCacheEntry* given =
                (hasCreds && (s->entry->getIsInactive() == 0 || kxcfg.session_allow_inactive_sess_mgmt)) ||
                        (s->entry != nullptr && s->entry->getLastStatus() == 0x132120cc)
                    ? s->entry
                    : nullptr;
            KXCredsCacheEntry* passed = given;
            int changed = 0;
            unsigned long st = 0;
            // A session's pages depend on how its user logged in, in this
            // request or before.
            const unsigned loggedInBy =
                s->authTypeUsed != 0 || s->entry == nullptr ? s->authTypeUsed : s->entry->getAuthTypeUsed();
            checkMgmtPages(h, request, response, info, &s->key, &passed, &changed, loggedInBy, s->validAuthTypes,
                           &st);
            // A refusal that wrote no page (too few form arguments, a user
            // without a name) still answers the browser.
            if (h->mgmt_page_state != 0 && st != 0 && response->statusCode == 0 &&
                (h->flags & H_FLAG_ERRPAGE_SENT) == 0)
                http_error(h, request, response, info, st);
            // A logout deleted the session the entry was; a switch of user
            // (or its end) put another entry in front of the session.
            if (given != nullptr && passed == nullptr) s->entry = nullptr;
            else if (given != nullptr && passed != given) s->entry = passed;
            if (changed != 0 && s->entry != nullptr) {
                if (s->creds != 0) azn_creds_delete(&s->creds);
                s->creds = s->entry->getCreds();
            }
            if (h->mgmt_page_state != 0) {
                s->proceed = 0;
                *status = JCT_RESPONSE_GENERATED;
                return;
            }
        }
    }
    handleReqCaching(h, request, response, info, s, status);
}

// The session entry again after its release, when the request has a key:
// false when the look-up failed (its error page written, the status set).
bool hold_entry_again(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, AuthState* s,
                      KXCache::ExtendTimer extend, unsigned long* status) {
    if (s->key == nullptr || s->entry != nullptr) return true;
    unsigned long st = 0;
    s->entry = cache_entry_lookup(s->key, extend, &st);
    if (st == 0) return true;
    http_error(h, request, response, info, st);
    *status = st;
    return false;
}

void handleLoginResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         AuthState* s, unsigned long* status) {
    const unsigned long refusal = *status;
    unsigned long st = 0;
    if (!hold_entry_again(h, request, response, info, s,
                          s->extendLifetime != 0 ? KXCache::EXTEND_BOTH : KXCache::REFRESH_INACTIVITY, status))
        return;
    if (refusal == QNFWA1103I && s->entry != nullptr) {
        const unsigned type = kxcfg.reauthentication_reauth_with_failover && s->entry->getOrigAuthType() != 0
                                  ? s->entry->getOrigAuthType()
                                  : s->entry->getAuthTypeUsed();
        s->validAuthTypes = type;
        if (client_can_reauthenticate(type)) {
            s->entry->setReauthRequired(1);
        } else {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA1129E);
            *status = QNFWA1128E;
        }
    }
    if (s->entry != nullptr && s->extendLifetime != 0) s->entry->setLifetimeExtended(1);
    if (s->entry != nullptr && !s->entry->canUseCred()) {
        handle_auth_errors(h, request, response, info, &s->key, &s->entry, s->authTypeUsed, s->validAuthTypes,
                           nullptr, s->entry->getLastStatus());
        *status = 0;
    } else if (*status != QNFWA1128E) {
        if (refusal == QNFWA1103I && s->entry != nullptr && s->entry->getReauthRequired() != 0)
            h->reauth_in_progress = 1;
        const int keep = send_login_response(h, request, response, info, &s->key, &s->entry, s->validSessTypes,
                                             s->validAuthTypes, s->authTypeUsed, status);
        if (keep != 0 && s->entry != nullptr) set_req_data(h, s->entry, request, 0);
    }
    release_held_entry(h, s, &st);
}

// Authorization wants attribute data from a decision-information provider:
// the request is kept in the session with its path as the way back, and
// the browser goes to the provider; the request runs once it comes back.
void handleADIRedirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                       AuthState* s, unsigned long* status) {
    unsigned long st = 0;
    if (!hold_entry_again(h, request, response, info, s, KXCache::REFRESH_INACTIVITY, status)) return;
    if (s->entry == nullptr) return;
    set_req_data(h, s->entry, request, 1);
    if (h->rule_redirect_url != nullptr) {
        send_redirect(h, request, response, info, h->rule_redirect_url);
        h->rule_redirect_url = nullptr;
        *status = kMovedTemporarily;
    }
    s->entry->setIsReprocessing(1);
    release_held_entry(h, s, &st);
    if (st != 0) {
        *status = st;
        http_error(h, request, response, info, st);
    }
}

void attach_session_data(h_s_t* h, KXCredsCacheEntry* entry) {
    if (h->junction_session_info == nullptr) {
        if (KXJunctionSessionInfo* info = entry->getJunctionSessInfoNoCount()) {
            if (info->getReference() == 0) h->junction_session_info = info;
        }
    }
    if (h->cookie_jar == nullptr) {
        if (KXCookieJar* jar = entry->getCookieJar()) {
            if (jar->getReference() == 0) h->cookie_jar = jar;
        }
    }
}

// False when the session has too many requests in progress (page written).
bool within_request_limits(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                           unsigned long* status) {
    long others = -1;
    if (auto* jsi = static_cast<KXJunctionSessionInfo*>(h->junction_session_info)) {
        // The session's own hold and this request's are not others.
        others = static_cast<long>(jsi->referenceCount()) - 2;
    }
    const long hard = kxcfg.server_concurrent_session_threads_hard_limit;
    const long soft = kxcfg.server_concurrent_session_threads_soft_limit;
    if (hard != 0 && others > hard) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0420E);
        *status = QNFAD0420E;
        http_error(h, request, response, info, QNFAD0420E);
        return false;
    }
    if (soft != 0 && others > soft)
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0421W,
                   h->user_name != nullptr ? h->user_name : "", static_cast<int>(others));
    return true;
}

// The proxy's own URLs (below "/qzrv", the switch-user page, the vouch-for
// URL) are never a back end's: what no management operation answered is
// answered here. A login form posted for a method this server does not
// offer is a failed login; any other such request is refused as an
// unauthorized one, which asks an unauthenticated client to log in and
// keeps the request for after the login.
void answer_unserved_own_url(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                             AuthState* s, bool enabled, unsigned long* status) {
    DVWTRACE(authn_flow_trace(), 4, "own URL %s not passed on", request->url.origUrl().c_str());
    const bool loginPost = get_mgmt_page_type(request) == MGMT_PAGE_LOGIN_FORM &&
                           std::strcmp(request->method.getChars(), "POST") == 0;
    if (!enabled || !loginPost || is_authenticated(h) != 0) {
        *status = QNFWA1063E;
        return;
    }
    unsigned long st = 0;
    if (!hold_entry_again(h, request, response, info, s, KXCache::REFRESH_INACTIVITY, status)) return;
    handle_auth_errors(h, request, response, info, &s->key, &s->entry, s->authTypeUsed, s->validAuthTypes,
                       request->postArgs.get("username", 0), QNFIA0200E);
    release_held_entry(h, s, &st);
    *status = st != 0 ? st : JCT_RESPONSE_GENERATED;
    if (st != 0) http_error(h, request, response, info, st);
}

bool is_login_refusal(unsigned long status) {
    return status == kLevelTooLow || status == QNFWA1063E || status == QNFWA1103I || status == QNFWA0605E;
}

// A refusal of a request the vouch-for mechanism prepared a vouch-for
// request for (not a step-up: that needs a login here).
bool vouch_for_instead(h_s_t* h, unsigned long status) {
    return kxcfg.e_community_sso_ecsso_allow_unauth && h->vouch_for_url != nullptr && status != kLevelTooLow;
}

void vouch_for_redirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                        AuthState* s, unsigned long* status) {
    if (kxcfg.e_community_sso_cache_requests_for_ecsso &&
        !hold_entry_again(h, request, response, info, s, KXCache::REFRESH_INACTIVITY, status))
        return;
    send_vouch_for_redirect(h, request, response, info, s->validSessTypes, &s->key, &s->entry, status);
}

}  // namespace

void authAndProcess(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info, int* again,
                    unsigned long* status) {
    AuthState s;
    s.replay = *again;
    *again = 0;
    *status = 0;
    h->reauth_in_progress = 0;
    if (client_uses_eai(h)) s.eaiList = nvlist_malloc(kEaiListSize);

    const bool enabled = authn_enabled_for(h);
    if (enabled) {
        handleAuth(h, request, response, info, &s, status);
        // What later layers read as the login completed during this
        // request; a kept request replayed after its login counts as
        // authenticated by that login.
        h->auth_type_this_request = s.authTypeUsed;
        if (s.replay != 0 && s.entry != nullptr) h->auth_type_this_request = s.entry->getAuthTypeUsed();
    }

    unsigned long st = 0;
    if (s.proceed != 0) {
        if (s.creds == 0) {
            h->user_name = kUnauthenticated;
            if (kxcfg.session_create_unauth_sessions && s.key == nullptr && enabled) {
                st = create_sess_and_cache_entry(h, s.validSessTypes, &s.key, &s.entry);
                azn_creds_h_t made = 0;
                if (st == 0) {
                    ytauthn_authn_info_t authnInfo;
                    get_standard_auth_info(h, &authnInfo);
                    kvweb_authenticate("unauthenticated", &authnInfo, &made, nullptr, &st);
                }
                if (st == 0) s.creds = set_creds(h, request, s.key, &s.entry, made, kUnauthenticated, 0, 0, 0,
                                                 nullptr, 0, &st);
                else if (made != 0) azn_creds_delete(&made);
                if (st != 0) {
                    *status = st;
                    http_error(h, request, response, info, st);
                    s.proceed = 0;
                }
            } else if (s.unauthenticated != 0) {
                // The one this request made already.
                s.creds = s.unauthenticated;
                s.unauthenticated = 0;
            } else {
                s.creds = get_unauth_cred(h, &st);
            }
        }
    }
    if (s.proceed != 0) {
        if (s.entry != nullptr) {
            h->authn_time = s.entry->getCreateTime();
            h->session_request_count = static_cast<uint64_t>(s.entry->nextRequestNumber());
            attach_session_data(h, s.entry);
            // Other requests of the session go on while this one is at the
            // back end.
            release_held_entry(h, &s, &st);
            if (st != 0) {
                *status = st;
                http_error(h, request, response, info, st);
                s.proceed = 0;
            }
        }
    }
    // The back end never sees the cross-domain token.
    if (s.proceed != 0 && (s.validAuthTypes & AUTH_TYPE_CDSSO) != 0 && kxcfg.cdsso_clean_cdsso_urls) {
        cleanCDSSOURLs(h, request, &st);
        if (st != 0) {
            *status = st;
            http_error(h, request, response, info, st);
            s.proceed = 0;
        }
    }
    if (s.proceed != 0 && !within_request_limits(h, request, response, info, status)) s.proceed = 0;
    if (s.proceed != 0) {
        if (s.creds != 0) {
            unsigned long ist = 0;
            client_ident_insert_auth_data(&h->client_ident, s.creds, h->user_name, &ist);
            s.creds = 0;  // the client identity owns it now
        }
        if (h->mgmt_url != 0) {
            answer_unserved_own_url(h, request, response, info, &s, enabled, status);
        } else if (s.eaiList != nullptr) {
            process_junction(h, request, response, info, s.eaiList, status);
        } else {
            PassEaiList pass;
            process_junction(h, request, response, info, pass.get(), status);
        }
        if (*status == 0 && eai_pending(h) && s.eaiList != nullptr) {
            // The EAI application answered with a task or with a login.
            if (performEAIServerTask(s.eaiList)) eai_set_pending(h, false);
            if (eai_pending(h)) {
                handleAuth(h, request, response, info, &s, status);
                eai_set_pending(h, false);
                if (s.authTypeUsed != 0 || (s.validAuthTypes & AUTH_TYPE_EAI) != 0) {
                    unsigned long rst = 0;
                    release_held_entry(h, &s, &rst);
                    if (rst != 0 && *status == 0) *status = rst;
                } else {
                    *status = QNFWA1071E;
                }
                // The application's answer was discarded: a login that did
                // not come about gets the error page of its cause.
                if (response->statusCode == 0 && (h->flags & H_FLAG_ERRPAGE_SENT) == 0) {
                    char* failed = nullptr;
                    if (nvlist_lookup(s.eaiList, "eai_status", &failed) == 0)
                        *status = std::strtoul(failed, nullptr, 10);
                    else if (*status == 0 || *status == JCT_RESPONSE_GENERATED)
                        *status = QNFWA1071E;
                }
            }
        }
        const bool delegatedRequest = (h->flags & H_FLAG_DELEGATED) != 0;
        if (!delegatedRequest && enabled && is_login_refusal(*status) && vouch_for_instead(h, *status))
            vouch_for_redirect(h, request, response, info, &s, status);
        else if (!delegatedRequest && enabled && is_login_refusal(*status))
            handleLoginResponse(h, request, response, info, &s, status);
        else if (!delegatedRequest && enabled && *status == QNFWA1106I)
            handleADIRedirect(h, request, response, info, &s, status);
        if (*status != 0 && *status != JCT_RESPONSE_GENERATED && *status != kMovedTemporarily)
            http_error(h, request, response, info, *status);
    }

    if (s.replayNext != 0) {
        *again = 1;
        *status = 0;
    } else if ((h->flags & H_FLAG_TRANSFORMED) == 0 && response->statusCode != 0) {
        // The response rule of the object's policy also shapes the pages the
        // proxy writes itself (a login or error page after a refusal); a
        // response the rule has seen already is not transformed again.
        const char* responseRule = nullptr;
        pop_attrs_transformation_rules(h, nullptr, &responseRule);
        if (responseRule != nullptr) HTTPTransformationEngine::theEngine_->processResponse(responseRule, response);
    }
    // The cookies of the application that mapped the client's certificate,
    // whatever the answer is.
    for (char** text = h->eai_cookies; text != nullptr && *text != nullptr; ++text) {
        auto* cookie = new Cookie();
        cookie->fromString(*text);
        response->cookies.put(cookie, byNamePathAndDomain);
    }
    if (s.creds != 0) azn_creds_delete(&s.creds);
    if (s.eaiList != nullptr) nvlist_free(s.eaiList);
    release_held_entry(h, &s, nullptr);
    free_session_id(&s.key);
}
