// What the user is answered when a login is needed or failed: which login
// page (and which of its sections), a basic-authentication challenge, the
// page of a refused login, and redirects with their target checks.
#ifndef KX_AUTHN_LOGIN_RESPONSES_H
#define KX_AUTHN_LOGIN_RESPONSES_H

#include <string>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class Junction;
class KXCacheKey;
class KXCredsCacheEntry;
class MacroList;
struct h_s_t;

// Sections of a login page; a hidden section's macro is set to "<!--".
enum login_section_e : unsigned {
    LOGIN_SECTION_BASIC = 0x1,  // BASICAUTHN: user name and password
    LOGIN_SECTION_TOKEN = 0x2,  // TOKENAUTHN
    LOGIN_SECTION_CERT = 0x4,   // CERTAUTHN
    LOGIN_SECTION_EAI = 0x8,    // EAIAUTHN
};
void hide_login_sections(MacroList* macros, unsigned sections);

// A page choice: the response operation (-1: nothing is written) and the
// sections it hides.
struct LoginPageChoice {
    int op;
    unsigned hidden;
};

// Both page choices hide the section of every mechanism that is not among
// the challenge types C (the certificate's also where the listener does not
// ask for certificates only when needed).
// The page after a refused login (the default action): by C and the
// mechanism that failed.
LoginPageChoice failed_login_page(unsigned challengeTypes, unsigned authTypeUsed,
                                  bool certPromptAsNeeded);
// The page that asks for a first login. hideEai: external authentication is
// not offered beside a password or token form (a reauthentication not at
// any level).
LoginPageChoice login_prompt_page(unsigned challengeTypes, bool certPromptAsNeeded, bool hideEai);

// How a refused login is answered, by its status.
struct FailedLoginAnswer {
    enum Kind {
        DEFAULT_ACTION,   // the login page of failed_login_page, showing `shown`
        ERROR_PAGE,       // the error page of `shown`
        PAGE,             // page `op` with USERNAME and code `shown`
        LOCKOUT,          // the session of a reauthentication ends, then page `op`
        SESSION_LIMIT,    // too many sessions: prompt or end the new one
        STEPUP_MISMATCH,  // the step-up form again, with `shown`
    } kind;
    int op;
    unsigned long shown;
};
// vouchForRequester: the failed login was for another server of the
// e-community, which is to be told.
FailedLoginAnswer failed_login_answer(unsigned long status, unsigned authTypeUsed, bool vouchForRequester = false);

// Whether a refusal is answered with a challenge (401) rather than a form.
bool challenge_instead_of_form(unsigned challengeTypes, unsigned validAuthTypes, bool stepupPending,
                               bool certPromptAsNeeded);
// 401 with "Negotiate" (C has 0x200) and the basic challenge naming the
// configured realm (C has 0x20).
void send_auth_challenge(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                         ClientOutputInfo* info, unsigned challengeTypes);

// The login-success page with USERNAME (the user name, else "unknown").
void send_login_success(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, const char* userName);
// Records the key's cookie text as the session cookie to send, for a key
// that travels in a cookie.
void send_sess_cookie(h_s_t* h, KXCacheKey* key);

// A redirect to url (nothing for null): absolute on this server for a
// local path unless relative redirects are configured.
void send_redirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   const char* url);
// Whether a redirect target taken from a request may be used: a local path
// ("/" and not "//"), or an absolute http(s) URL naming this server's host.
bool redirect_target_is_local(h_s_t* h, HTTPRequest* request, const char* url);
// The target with its "%NAME%" macros replaced (AUTHNLEVEL, HOSTNAME,
// PROTOCOL, URL, USERNAME, HTTPHDR{name}, CREDATTR{name}).
void expand_redirect_macros(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry,
                            const char* target, std::string* out);
// Redirects to url (expanded when asked); a target that may not be used
// becomes "/".
void redirect_to_last_URL(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                          ClientOutputInfo* info, KXCacheKey* key, KXCredsCacheEntry* entry,
                          const char* url, int expand, unsigned long* status);

// The challenge types of a request: the allowed types, with external
// authentication when the client uses it, narrowed to what the junction's
// challenge rules offer the User-Agent when that leaves any.
unsigned find_challenge_auth_types(h_s_t* h, unsigned allowedTypes, const Junction* junction,
                                   const char* userAgent);

// Answers a refused login (status): by the status, the account page, the
// login page again or an error page. Updates the entry's last status and
// last user name; ends the session where a lockout or the session limit
// asks for it (*key and *entry then change).
void handle_auth_errors(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, KXCacheKey** key, KXCredsCacheEntry** entry,
                        unsigned authTypeUsed, unsigned validAuthTypes, const char* loginUserName,
                        unsigned long status);

// Answers a request that authorization refused for want of a login
// (*status: the refusal) with a login page, a step-up form or a 401
// challenge, making the session when it needs one. *status becomes 0 when
// an answer was written, else what the caller should show. Returns 1 when
// the request should be kept and replayed after the login.
int send_login_response(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, KXCacheKey** key, KXCredsCacheEntry** entry,
                        unsigned validSessTypes, unsigned validAuthTypes, unsigned authTypeUsed,
                        unsigned long* status);

#endif
