// Switch user (see authn/switch_user.h): the form's checks, the framework's
// "su-" mechanisms that make the target's credential without a password,
// the push of the switched entry and its pop at logout, each audited.
#include "authn/switch_user.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "authn/authn_cache.h"
#include "authn/authn_creds.h"
#include "authn/authn_groups.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_origin.h"
#include "authn/login_responses.h"
#include "azn.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/user_session_id.h"
#include "dvweb/session/ses_cache.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "kv/ytauthn.h"
#include "server/audit/KXAuditAuthentication.h"
#include "server/audit/KXAuditAuthn.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// One row ties the form's auth_method text to the framework mechanism that serves it and to the
// type bit kept on the switched entry and in the audit record.
struct SuMethod {
    const char* method;
    const char* mechanism;
    unsigned typeBit;
};

// Neither column follows from the other: su-ba and su-forms share the mechanism su-password but
// keep their own bits, while su-cdsso and su-sso-consume share a bit but not a mechanism. A
// mechanism must start with "su-", because switch_to skips its first three characters without
// looking at them.
constexpr SuMethod kMethods[] = {
    {"su-ba", "su-password", AUTH_TYPE_BASIC},
    {"su-forms", "su-password", AUTH_TYPE_FORMS},
    {"su-certificate", "su-certificate", AUTH_TYPE_CERT},
    {"su-token-card", "su-token-card", AUTH_TYPE_TOKEN},
    {"su-http-request", "su-http-request", AUTH_TYPE_HTTP_HEADER},
    {"su-cdsso", "su-cdsso", AUTH_TYPE_CDSSO},
    {"su-sso-consume", "su-sso-consume", AUTH_TYPE_CDSSO},
    {"su-kerberosv5", "su-kerberosv5", AUTH_TYPE_SPNEGO},
};

// Users nobody may switch to, tested in this order.
constexpr const char* kProtectedGroups[] = {"su-admins", "su-excluded", "securitygroup"};

// This attribute puts the administrator's name on the target's credential, so whoever reads the
// credential can tell a switched identity from a real login.
constexpr const char* kSuAdminAttr = "tagvalue_su-admin";

// Names compare without regard to case, and entries without a name are skipped. An empty stanza
// gives false, which handle_su_form turns into QNFWA2021E.
bool mechanism_configured(const char* mechanism) {
    const kvlist_s_t& mechanisms = kxcfg.authentication_mechanisms_stanza;
    for (uint32_t i = 0; i < mechanisms.count; ++i) {
        if (mechanisms.entries[i].name != nullptr && strcasecmp(mechanisms.entries[i].name, mechanism) == 0)
            return true;
    }
    return false;
}

// The name is copied out because the ZUTF8String dies with this call. A null entry gives "", so a
// caller need not test first.
std::string azn_user_name(KXCredsCacheEntry* entry) {
    if (entry == nullptr) return "";
    ZUTF8String_7_0_0 name;
    entry->getAznUserName(name);
    return name.getChars();
}

// Folds a missing argument and an empty one into null, so the form check has a single case to
// test. The pointer is the one postArgs gave, not a copy.
const char* non_empty(HTTPRequest* request, const char* name) {
    const char* value = request->postArgs.get(name, 0);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Runs for refused and successful switches alike, so creds may be 0, user null and typeBit 0 when
// the form was refused before they were known.
void audit_switch(h_s_t* h, unsigned long status, azn_creds_h_t creds, const char* user, unsigned typeBit,
                  const std::string& admin) {
    if (h != nullptr) {
        // Reasons are written only for a non-zero status; a success leaves whatever the two
        // request records already hold.
        if (h->authn_audit != nullptr && status != 0) h->authn_audit->setFailReason(status);
        if (h->request_audit != nullptr && status != 0) h->request_audit->setReqFailReason(status, 0);
    }
    KXAuditAuthentication audit(status, h, KX_AUDIT_SWITCH_USER);
    // An init that answers 0 leaves nothing to fill in or commit.
    if (audit.init(status != 0 ? KXAuditAuthn::failReasonName(status) : nullptr) == 0) return;
    audit.setCred(creds, h, user, nullptr);
    // An attempt without a known method has no type to name.
    if (typeBit != 0) audit.setMoreAttributes(h, typeBit, admin.c_str());
    audit.commit();
}

// The switch proper; *creds is the target's credential once obtained.
unsigned long switch_to(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                        KXCacheKey* key, KXCredsCacheEntry** entry, const std::string& admin, const char* user,
                        const std::string& destination, const char* mechanism, unsigned typeBit,
                        azn_creds_h_t* creds, unsigned* responded) {
    ytauthn_authn_info_t record;
    get_standard_auth_info(h, &record);
    // The module is told the method without its "su-" prefix ("password"
    // marks the credential as a password login's would be).
    ytauthn_su_info_t su{const_cast<char*>(user), const_cast<char*>(mechanism + 3), const_cast<char*>(admin.c_str()), 0};
    // The record points at the local su, which in turn points into admin, user and mechanism.
    // These must outlive the call to kvweb_authenticate, and they do, since the caller holds them.
    // For "su-password" the module reads "password".
    record.mech_info = &su;
    unsigned long status = 0;
    kvweb_authenticate(mechanism, &record, creds, nullptr, &status);
    if (status != 0) return status;
    // Success without a credential is refused like a protected user, as the group tests below need
    // a credential to look at.
    if (*creds == 0) return QNFIA0216E;
    for (const char* group : kProtectedGroups) {
        // Membership can be tested only on the target's own credential, hence after the framework
        // has made it. A single match refuses. The credential stays in *creds, so the audit can
        // still name the target and handle_su_form deletes it.
        if (is_group_member(group, *creds) != 0) return QNFIA0216E;
    }
    azn_creds_set_attr_value_string(*creds, 0, kSuAdminAttr, admin.c_str());

    // *entry goes on naming the administrator's entry until the push has succeeded, so each
    // earlier return leaves the caller's session as it was.
    KXCredsCacheEntry* admins = *entry;
    KXCredsCacheEntry* switched = KXCredsCacheEntry::getNewEntry(&status);
    // The status wins if there is one; a null entry with status 0 still has to fail, as
    // QNFWA0150E.
    if (status != 0 || switched == nullptr) return status != 0 ? status : QNFWA0150E;
    // The switched identity lives within the administrator's session: the
    // same index (the secret token), policy, owner and end of life.
    ZUTF8String_7_0_0 text;
    admins->getSessIndex(text);
    switched->setSessIndex(text.getChars());
    switched->setMaxSessionPolicy(admins->getMaxSessionPolicy());
    ZUTF8String_7_0_0 owner;
    admins->getSessOwner(&owner);
    switched->setSessOwner(owner.getChars());
    bool custom = false;
    // The custom flag is read together with the expiry and handed on with it below, so the
    // switched entry keeps the same kind of limit as well as the same time.
    const long expiry = admins->getLifetimeTimeout(&custom);
    // The session id must be on *creds before setCreds gives the credential to the entry.
    if (kxcfg.session_user_session_ids) add_user_ses_id_to_creds(*creds, true, key);
    switched->setCreds(*creds);
    switched->setLifetimeTimeout(expiry, custom);
    switched->setLastStatus(0);
    ZUTF8String_7_0_0 last;
    // Asked of the switched entry once it has its credential, so the last user name belongs to the
    // target and not to the administrator.
    switched->getLoginUserName(last);
    switched->setLastUserName(last.getChars());
    switched->setAuthTypeUsed(typeBit);
    if (const std::string* id = admins->getSslIdNoCopy(); id != nullptr) switched->setSslId(id);
    switched->setOrigUrl(destination.c_str());

    // A refused push has deleted the new entry.
    cache_entry_switch(admins, switched, &status);
    // Only the lines after this one change *entry or send a response. A refused push thus returns
    // with the administrator's entry in place and *responded still 0.
    if (status != 0) return status;
    *entry = switched;
    send_redirect(h, request, response, info, destination.c_str());
    *responded = 1;
    return 0;
}

}  // namespace

// The match is exact, case included: "su-forms" gives "su-password" with AUTH_TYPE_FORMS, while
// "SU-forms" gives false. Both outputs are written on a match only, so the caller's typeBit stays
// 0 for an unknown method and the audit names no type. A null method, which non_empty gives for a
// missing argument, is simply no match.
bool su_method(const char* method, const char** mechanism, unsigned* typeBit) {
    if (method == nullptr) return false;
    for (const SuMethod& m : kMethods) {
        if (std::strcmp(m.method, method) == 0) {
            *mechanism = m.mechanism;
            *typeBit = m.typeBit;
            return true;
        }
    }
    return false;
}

// A request without a session entry counts as no administrator, so callers may pass null.
bool is_su_admin(KXCredsCacheEntry* entry) {
    return entry != nullptr && entry->getIsSuAdmin() != 0;
}

// Remembers, on the administrator's entry, the page the form was reached from. su_logout reads it
// back once the switched entry has been popped.
void handle_su_form_request(h_s_t* h, HTTPRequest* request, HTTPResponse*, ClientOutputInfo*,
                            KXCredsCacheEntry* entry, unsigned long* status) {
    *status = 0;
    if (!is_su_admin(entry)) {
        *status = QNFWA1064E;
        return;
    }
    // The way back after the switch: a page of this server only.
    const char* referer = request->headers.get(HDR_REFERER);
    // The Referer is the browser's word, so it is kept only if it passes the same local-target
    // test as dest_url; otherwise the way back is "/".
    const char* back = referer != nullptr && redirect_target_is_local(h, request, referer) ? referer : "/";
    set_last_url(h, request, entry, back, 1);
}

// The checks run from cheap to costly and each sets its own status: request origin, form fields
// and method, local destination, configured mechanism, then switch_to. Once the administrator test
// has passed, each outcome meets again at the one audit call and the one release of the
// credential.
void handle_su_form(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    KXCacheKey* key, KXCredsCacheEntry** entry, unsigned* responded, unsigned long* status) {
    *status = 0;
    *responded = 0;
    if (!is_su_admin(*entry)) {
        *status = QNFWA1064E;
        return;
    }
    // Taken before the switch, because *entry names the target's entry afterwards and the audit
    // still needs the administrator's name.
    const std::string admin = azn_user_name(*entry);
    const char* user = non_empty(request, "username");
    const char* destinationArg = non_empty(request, "dest_url");
    const char* method = non_empty(request, "auth_method");
    // These defaults are what the audit gets when a check refuses before switch_to has run.
    const char* mechanism = nullptr;
    unsigned typeBit = 0;
    azn_creds_h_t creds = 0;
    std::string destination;
    if (const unsigned long refused = login_request_origin_check(h, request)) {
        // Another site's page would switch the administrator's browser.
        *status = refused;
    } else if (request->postArgs.getValueCount() < 3 || user == nullptr || destinationArg == nullptr ||
               !su_method(method, &mechanism, &typeBit)) {
        *status = QNFWA2027E;
    } else {
        destination = destinationArg;
        // Cuts at the first CR or LF, since the text ends up in a redirect's header line:
        // "/a\r\nX: 1" becomes "/a". A value that starts with a line break becomes empty and is
        // refused below.
        destination.resize(destination.find_first_of("\r\n") == std::string::npos
                               ? destination.size()
                               : destination.find_first_of("\r\n"));
        // The browser goes only to a page of this server.
        if (destination.empty() || !redirect_target_is_local(h, request, destination.c_str())) {
            *status = QNFWA2027E;
        } else if (!mechanism_configured(mechanism)) {
            *status = QNFWA2021E;
        } else {
            *status = switch_to(h, request, response, info, key, entry, admin, user, destination, mechanism,
                                typeBit, &creds, responded);
        }
    }
    // Must come before the credential is deleted, as the record is filled from it.
    audit_switch(h, *status, creds, user, typeBit, admin);
    if (creds != 0) azn_creds_delete(&creds);
}

// Pops the switched entry and leaves the administrator's in *entry. A null *entry gives QNFNS1201E
// with nothing popped and nothing audited. The reason comes from the caller and goes only into the
// audit record.
void su_undo(KXCredsCacheEntry** entry, creds_cache_destroy_reason_t reason, unsigned long* status) {
    *status = 0;
    KXCredsCacheEntry* switched = *entry;
    if (switched == nullptr) {
        *status = QNFNS1201E;
        return;
    }
    // Credential, type and destroy reason are read before the pop, because switched is not touched
    // after it. The credential is released at the end of this function.
    azn_creds_h_t kept = switched->getCreds();
    const unsigned type = switched->getAuthTypeUsed();
    const ses_cache_destroy_reason_t destroyed = switched->getDestroyReason();
    *entry = cache_entry_switch_undo(switched, status);
    // The administrator's name can be had only from the entry that the pop brought back; a failed
    // pop is audited with an empty name.
    const std::string admin = *status == 0 ? azn_user_name(*entry) : std::string();
    // An identity the cache timed out ends without a record of its own: the
    // session's end is audited.
    const bool timedOut = destroyed == SES_CACHE_INACTIVITY_TIMEOUT || destroyed == SES_CACHE_LIFETIME_TIMEOUT ||
                          destroyed == SES_CACHE_DISPLACED;
    if (!timedOut) {
        KXAuditAuthentication audit(*status, nullptr, KX_AUDIT_SWITCH_USER_END);
        if (audit.init(*status != 0 ? KXAuditAuthn::failReasonName(*status) : nullptr) != 0) {
            audit.setCred(kept, nullptr, nullptr, nullptr);
            if (type != 0) audit.setMoreAttributes(nullptr, type, admin.c_str());
            // The record carries two reasons: the one the cache noted on the entry and the one the
            // caller gave.
            audit.setTerminateReason(static_cast<int32_t>(destroyed), reason);
            audit.commit();
        }
    }
    // Stands outside the audit block because a timed-out identity, which gets no record, holds a
    // credential too.
    if (kept != 0) azn_creds_delete(&kept);
}

// Ends the switched identity, not the administrator's session: the browser goes back to the page
// that handle_su_form_request stored.
void su_logout(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
               KXCredsCacheEntry** entry, unsigned long* status) {
    // Reason 4: the user logged out.
    su_undo(entry, 4, status);
    // Without a restored entry there is no last URL to read, so the error page is the whole
    // response.
    if (*status != 0) {
        http_error(h, request, response, info, *status);
        return;
    }
    std::string back;
    // Both an answer of 0 and an empty text mean that no page was kept, and "/" stands in.
    if (get_last_url(*entry, 0, &back) == 0 || back.empty()) back = "/";
    send_redirect(h, request, response, info, back.c_str());
}
