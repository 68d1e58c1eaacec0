/*
 * Works out how a login attempt is answered and writes some of those answers. The choosing
 * functions send nothing: they return a page with the sections to hide, or an action with the
 * status to report, and hide_login_sections turns such a set into template macros. The sending
 * functions fill the response with a challenge, a success page or a redirect. After a login,
 * redirect_to_last_URL expands the macros in the target, then checks it, then stores the cookie
 * text, and redirects last. Settings come from the shared kxcfg.
 */
#include "authn/login_responses.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/authn_redirect.h"
#include "authn/authn_type.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "ias_msgs.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/custom_redirect.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// Opens an HTML comment, so a section that has this macro in front of it stays invisible up to the
// next comment end.
constexpr const char kHidden[] = "<!--";

bool is_tls(h_s_t* h) {
    return h->client_ident.kind == TARV_CLIENT_SSL;
}

// The Host header without its port (a bracketed IPv6 literal kept whole).
std::string host_without_port(const char* host) {
    std::string text = host;
    // A colon starts a port only after the bracket: "[::1]:8443" has the bracket at 4 and the
    // colon at 5 and becomes "[::1]", while in "[::1]" the last colon is at 2 and nothing is cut.
    const size_t close = text.rfind(']');
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close))
        text.resize(colon);
    return text;
}

// The name the client sent in its Host header goes first, the configured name is the fallback.
// With neither, the result is empty and matches no absolute redirect target.
std::string own_host(h_s_t*, HTTPRequest* request) {
    if (const char* host = request->headers.get(HDR_HOST)) return host_without_port(host);
    return kxcfg.fq_host_name != nullptr ? kxcfg.fq_host_name : "";
}

void append_encoded(std::string* out, const char* value) {
    char* encoded = uri_encode_redirect_query(value != nullptr ? value : "");
    if (encoded != nullptr) {
        out->append(encoded);
        std::free(encoded);
    }
}

std::string cred_attribute(azn_creds_h_t creds, const char* name, const char* fallback) {
    azn_string_t value = nullptr;
    // A missing credential and a failed lookup both give the fallback. On success the text is
    // copied before the API's string is released.
    if (creds == 0 || azn_creds_get_attr_value_string(creds, 0, name, &value) != AZN_S_COMPLETE)
        return fallback;
    std::string out = value;
    azn_release_string(&value);
    return out;
}

// "{name}" right after a macro name: the name, and how much it takes.
bool braced_name(const char* text, std::string* name, size_t* used) {
    // For "{host}%" the closing brace is at offset 5, so the name is "host" and used is 6, which
    // puts the caller on the final "%". On failure both outputs stay as they were.
    if (*text != '{') return false;
    const char* close = std::strchr(text, '}');
    if (close == nullptr) return false;
    name->assign(text + 1, close);
    *used = static_cast<size_t>(close - text) + 1;
    return true;
}

// The sections of mechanisms the request cannot use: a login page never
// offers a form that could only fail. The certificate's section starts the
// prompt of a listener that asks for a certificate only when needed; on any
// other listener the browser offers its certificate in the handshake or not
// at all, so the section would lead nowhere.
unsigned unusable_sections(unsigned c, bool certPromptAsNeeded) {
    unsigned hidden = 0;
    if ((c & AUTH_TYPE_FORMS) == 0) hidden |= LOGIN_SECTION_BASIC;
    if ((c & AUTH_TYPE_TOKEN) == 0) hidden |= LOGIN_SECTION_TOKEN;
    if ((c & AUTH_TYPE_CERT) == 0 || !certPromptAsNeeded) hidden |= LOGIN_SECTION_CERT;
    if ((c & AUTH_TYPE_EAI) == 0) hidden |= LOGIN_SECTION_EAI;
    return hidden;
}

}  // namespace

void hide_login_sections(MacroList* macros, unsigned sections) {
    if ((sections & LOGIN_SECTION_BASIC) != 0) macros->set(MACRO_BASICAUTHN, kHidden);
    if ((sections & LOGIN_SECTION_TOKEN) != 0) macros->set(MACRO_TOKENAUTHN, kHidden);
    if ((sections & LOGIN_SECTION_CERT) != 0) macros->set(MACRO_CERTAUTHN, kHidden);
    if ((sections & LOGIN_SECTION_EAI) != 0) macros->set(MACRO_EAIAUTHN, kHidden);
}

LoginPageChoice failed_login_page(unsigned c, unsigned authTypeUsed, bool certPromptAsNeeded) {
    if (authTypeUsed == AUTH_TYPE_CERT) return {RSP_OP_FAILED_CERT, 0};
    const unsigned unusable = unusable_sections(c, certPromptAsNeeded);
    // The token page wins over the password page. With token and forms both allowed it is chosen
    // with the password section still visible, as the forms bit keeps LOGIN_SECTION_BASIC out of
    // the hidden set.
    if ((c & AUTH_TYPE_TOKEN) != 0) return {RSP_OP_TOKEN_LOGIN, unusable};
    if ((c & (AUTH_TYPE_FORMS | AUTH_TYPE_EAI)) != 0) return {RSP_OP_LOGIN, unusable};
    return {-1, 0};
}

LoginPageChoice login_prompt_page(unsigned c, bool certPromptAsNeeded, bool hideEai) {
    const unsigned unusable = unusable_sections(c, certPromptAsNeeded);
    if ((c & AUTH_TYPE_CERT) != 0 && certPromptAsNeeded) return {RSP_OP_CERT_LOGIN, unusable};
    // The certificate page above is the one that offers the certificate;
    // beside a password or token form, external authentication is offered
    // only where the caller allows it.
    const unsigned hidden = unusable | (hideEai ? LOGIN_SECTION_EAI : 0u);
    if ((c & AUTH_TYPE_TOKEN) != 0) return {RSP_OP_TOKEN_LOGIN, hidden | LOGIN_SECTION_CERT};
    if ((c & AUTH_TYPE_FORMS) != 0) return {RSP_OP_LOGIN, hidden};
    // External authentication is the only form left here, so hideEai is ignored: hiding its
    // section would leave a page with nothing to use.
    if ((c & AUTH_TYPE_EAI) != 0) return {RSP_OP_LOGIN, unusable};
    return {-1, 0};
}

// Maps a failure status to an action, a page and the status to report; a page of -1 means the
// action has no fixed page. The returned status can differ from the one passed in, so callers must
// report the returned one.
FailedLoginAnswer failed_login_answer(unsigned long status, unsigned authTypeUsed, bool vouchForRequester) {
    using A = FailedLoginAnswer;
    switch (status) {
        case QNFIA0121E:
            return {A::ERROR_PAGE, -1, status};
        case QNFIA0204E:
            return {A::PAGE, RSP_OP_PASSWD_EXP, status};
        case QNFIA0209E:
            return {A::PAGE, RSP_OP_NEXT_TOKEN, status};
        case QNFIA0233E:
        case QNFIA0234E:
            // A late notice is an ordinary failure: the user learns of the
            // lock only once it is real.
            if (kxcfg.server_late_lockout_notification) return {A::DEFAULT_ACTION, -1, QNFIA0200E};
            return {A::LOCKOUT, RSP_OP_ACCT_LOCKED, status};
        case 0x132120ed:
        case 0x132120ef:
        case QNFIA0306E:
        case QNFIA0309E:
            return {A::LOCKOUT, RSP_OP_ACCT_LOCKED, status};
        case QNFIA0241E:
            return {A::LOCKOUT, RSP_OP_ACCT_INACTIVATED, status};
        case QNFIA0205E:
        case QNFIA0208E:
            // A basic-authentication user learns it from the page; a server
            // that asked for a vouch-for is answered by the default action.
            if (authTypeUsed == AUTH_TYPE_BASIC && !vouchForRequester) return {A::PAGE, RSP_OP_ACCT_LOCKED, status};
            // With the notification setting off, the specific status gives way to the one an
            // ordinary failure reports.
            return {A::DEFAULT_ACTION, -1,
                    kxcfg.acnt_mgt_account_expiry_notification ? status : QNFIA0200E};
        case QNFIA0202E:
            return {A::DEFAULT_ACTION, -1, QNFIA0200E};
        case QNFIA0210E:
            return {A::DEFAULT_ACTION, -1, QNFIA0200E};
        case QNFNS1055E:
            return {A::SESSION_LIMIT, RSP_OP_TOO_MANY_SESSIONS, status};
        case QNFWA2100E:
            return {A::STEPUP_MISMATCH, RSP_OP_STEPUP, status};
        default:
            return {A::DEFAULT_ACTION, -1, status};
    }
}

// Tells whether to answer with authentication headers instead of a login page. The forms and
// header mechanisms are looked up in c but the certificate in validAuthTypes, so the two masks
// must not be swapped.
bool challenge_instead_of_form(unsigned c, unsigned validAuthTypes, bool stepupPending,
                               bool certPromptAsNeeded) {
    const bool headerFirst =
        !stepupPending && ((kxcfg.server_send_header_ba_first && (c & AUTH_TYPE_BASIC) != 0) ||
                           (kxcfg.server_send_header_spnego_first && (c & AUTH_TYPE_SPNEGO) != 0));
    // With only basic allowed, no form bit is set and no certificate prompt applies, so this is
    // true even when the header-first settings are off.
    const bool noForm = (c & (AUTH_TYPE_TOKEN | AUTH_TYPE_FORMS | AUTH_TYPE_EAI)) == 0 &&
                        !((validAuthTypes & AUTH_TYPE_CERT) != 0 && certPromptAsNeeded);
    return headerFirst || noForm;
}

void send_auth_challenge(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         ClientOutputInfo* info, unsigned c) {
    // The page first: it starts the answer afresh.
    http_error(h, request, response, info, QNFWA1061E);
    if ((c & AUTH_TYPE_SPNEGO) != 0) {
        // Our own challenge, not a back end's that the settings may strip.
        response->headers.append(HDR_WWW_AUTHENTICATE, "Negotiate", 1);
    }
    if ((c & AUTH_TYPE_BASIC) != 0) {
        const std::string challenge =
            std::string("Basic realm=\"") +
            (kxcfg.ba_basic_auth_realm != nullptr ? kxcfg.ba_basic_auth_realm : "") + "\"";
        response->headers.append(HDR_WWW_AUTHENTICATE, challenge.c_str());
    }
}

void send_login_success(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, const char* userName) {
    MacroList macros;
    macros.set(MACRO_USERNAME, userName != nullptr && *userName != '\0' ? userName : "unknown");
    write_template_file(h, request, response, info, RSP_OP_LOGIN_SUCCESS, QNFWA1511I, &macros);
}

// Sends nothing itself: it leaves the cookie text in h->session_key_text, copied because the local
// string ends with this call. A null key or another key type changes nothing.
void send_sess_cookie(h_s_t* h, KXCacheKey* key) {
    if (key == nullptr) return;
    int type = 0;
    key->getInternalId(&type, nullptr, nullptr);
    if (type != 2 && type != 4) return;
    ZUTF8String_7_0_0 cookie;
    key->getCookieFromKey(&cookie);
    h->session_key_text = hstrdup(h, cookie.getChars());
}

void send_redirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   const char* url) {
    MacroList macros;
    send_redirect_plus(h, request, response, info, url, &macros);
}

// Accepts a path on this server, or an http or https URL whose host equals own_host without regard
// to case. Null, empty and relative text such as "index.html" is refused. Ports are ignored on
// both sides.
bool redirect_target_is_local(h_s_t* h, HTTPRequest* request, const char* url) {
    if (url == nullptr || *url == '\0') return false;
    // A control character could split the Location header.
    for (const char* p = url; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
    }
    // Browsers read "//name" and "/\name" as another host, so neither character may follow the
    // first slash. A lone "/" passes, since url[1] is then the terminator.
    if (url[0] == '/') return url[1] != '/' && url[1] != '\\';
    const char* rest = nullptr;
    if (strncasecmp(url, "http://", 7) == 0) {
        rest = url + 7;
    } else if (strncasecmp(url, "https://", 8) == 0) {
        rest = url + 8;
    } else {
        return false;
    }
    const size_t end = std::strcspn(rest, "/?#");
    std::string authority(rest, end);
    // What stands before "@" is user information, so a familiar name there could hide the real
    // host behind it.
    if (authority.find('@') != std::string::npos) return false;
    const std::string host = host_without_port(authority.c_str());
    const std::string own = own_host(h, request);
    return !host.empty() && strcasecmp(host.c_str(), own.c_str()) == 0;
}

void expand_redirect_macros(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry,
                            const char* target, std::string* out) {
    // target must not point into out, which is emptied before the first read; redirect_to_last_URL
    // therefore expands into a second string.
    out->clear();
    azn_creds_h_t creds = entry != nullptr ? entry->getCredsNoCopy() : 0;
    if (creds == 0) creds = h->client_ident.creds;
    const char* p = target;
    while (*p != '\0') {
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        // A macro name runs to the next "%" (or a "{" for the named ones).
        const char* start = p + 1;
        const char* end = start;
        while (*end != '\0' && *end != '%' && *end != '{') ++end;
        const std::string name(start, end);
        std::string inner;
        size_t used = 0;
        const bool named =
            (name == "HTTPHDR" || name == "CREDATTR") && braced_name(end, &inner, &used);
        const char* close = named ? end + used : end;
        // On a mismatch only the first "%" is consumed, so its partner can still open a macro:
        // "%FOO%URL%" writes "%FOO" and then expands "%URL%". HTTPHDR and CREDATTR without braces
        // also stay as plain text.
        if (*close != '%' || (!named && name != "AUTHNLEVEL" && name != "HOSTNAME" &&
                              name != "PROTOCOL" && name != "URL" && name != "USERNAME")) {
            // Not a macro: the "%" stays, the text after it is read on.
            out->push_back(*p++);
            continue;
        }
        if (name == "AUTHNLEVEL") {
            out->append(cred_attribute(creds, "AUTHENTICATION_LEVEL", "unknown"));
        } else if (name == "HOSTNAME") {
            out->append(own_host(h, request));
        } else if (name == "PROTOCOL") {
            out->append(is_tls(h) ? "https" : "http");
        } else if (name == "URL") {
            std::string url = request->url.origUrl();
            // A URL kept in the session takes the place of the current request's own, which may be
            // that of the login form.
            if (entry != nullptr && entry->hasOrigUrl()) {
                ZUTF8String_7_0_0 last;
                entry->getOrigUrl(last);
                url = last.getChars();
            }
            append_encoded(out, url.c_str());
        } else if (name == "USERNAME") {
            append_encoded(out, h->user_name);
        } else if (name == "HTTPHDR") {
            const char* value = request->headers.get(inner.c_str());
            append_encoded(out, value != nullptr ? value : "Unknown");
        } else {
            append_encoded(out, cred_attribute(creds, inner.c_str(), "Unknown").c_str());
        }
        p = close + 1;
    }
}

// Ends a login by sending the browser to url, or to "/" when url is null or fails the checks. A
// refused target is not an error: status stays 0.
void redirect_to_last_URL(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                          ClientOutputInfo* info, KXCacheKey* key, KXCredsCacheEntry* entry,
                          const char* url, int expand, unsigned long* status) {
    *status = 0;
    std::string target = url != nullptr ? url : "/";
    // Expansion has to come before the checks below, because header and credential values can
    // change where the target leads.
    if (expand != 0) {
        std::string expanded;
        expand_redirect_macros(h, request, entry, target.c_str(), &expanded);
        target = expanded;
    }
    // A login form as the target would only ask again; a foreign host is
    // never a target taken from a request.
    if (isValidRedirectPage(target.c_str()) == 0 || !redirect_target_is_local(h, request, target.c_str()))
        target = "/";
    // Cookie text that is already stored is kept; the key is used only when there is none.
    if (kxcfg.session_reauth_sends_session_cookie && h->session_key_text == nullptr)
        send_sess_cookie(h, key);
    send_redirect(h, request, response, info, target.c_str());
}
