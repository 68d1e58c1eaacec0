// The server's own pages below "/qzrv" (logout, login form, password
// change, ...): which page a request names, the gates every page passes
// (delegation, session, secret token, Referer, mechanism, session kind) and
// the page's action.
#ifndef KX_AUTHN_MGMT_PAGES_H
#define KX_AUTHN_MGMT_PAGES_H

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
class MacroList;
struct h_s_t;

enum mgmt_page_type_e_t : int {
    MGMT_PAGE_NONE = 0,
    MGMT_PAGE_LOGIN_FORM = 1,
    MGMT_PAGE_LOGOUT = 2,
    MGMT_PAGE_PASSWD_FORM = 3,
    MGMT_PAGE_PASSWD = 4,
    MGMT_PAGE_CDSSO = 5,
    MGMT_PAGE_VOUCH_FOR = 6,
    MGMT_PAGE_SWITCH_USER = 7,
    MGMT_PAGE_SWITCH_USER_FORM = 8,
    MGMT_PAGE_CERT_PROMPT = 9,
    MGMT_PAGE_DISPLACE = 10,
    MGMT_PAGE_LOGOUT_NOMAS = 11,
    MGMT_PAGE_SKIP = 12,
    MGMT_PAGE_TEMP_SESSION = 13,
};

// The page the request's path names (prefix, case ignored, first match).
mgmt_page_type_e_t get_mgmt_page_type(HTTPRequest* request);

// Performs the page. *credsChanged tells the caller to take the session's
// credential again; *entry and *key are cleared when the session ended.
void checkMgmtPages(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    KXCacheKey** key, KXCredsCacheEntry** entry, int* credsChanged,
                    unsigned authTypeUsed, unsigned validAuthTypes, unsigned long* status);

// The request's "token" argument must equal the session's index when
// secret-token validation is on and the page needs it; otherwise the
// status becomes 0x38983423 (logged). Untouched on success.
void validateSecretToken(int page, h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry,
                         unsigned long* status);
// With allowed-referers configured, the page's Referer must name an
// allowed host: 0, else 0x38cf0427.
void validateReferer(int page, HTTPRequest* request, unsigned long* status);
// 1 when the Referer's host (refererHost, refererLength) is allowed for a
// request to host (hostLength).
int isGoodReferer(const char* host, int hostLength, const char* refererHost, int refererLength);
// Skips blanks and tabs at *cursor (moving it) and returns the length of the
// host there: up to "/", the end, or a ":" outside square brackets.
int parse_host(const char** cursor, int* length);

// The logout page, after the session ended: clears the session cookie when
// configured and writes the logout page with the macros.
void send_logout_response(h_s_t* h, KXCacheKey* key, HTTPRequest* request, int noMasterLogout,
                          HTTPResponse* response, ClientOutputInfo* info, MacroList* macros);

#endif
