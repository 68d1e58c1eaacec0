// Cross-domain and e-community single sign-on on the request path: the
// redirects with tokens that "sso-create" makes, their consumption by
// "sso-consume", vouch-for requests and the e-community cookie.
#ifndef AUTHN_AUTHN_SSO_H
#define AUTHN_AUTHN_SSO_H

#include <string>

#include "azn.h"

struct h_s_t;
class HTTPRequest;
class HTTPResponse;
class ClientOutputInfo;
class KXCacheKey;
class KXCredsCacheEntry;

// Marks in h->vouch_for_flags[0].
constexpr unsigned kVouchForFailed = 0x1;  // a vouch-for token was refused
constexpr unsigned kNoEcCookie = 0x2;      // no e-community cookie goes with this response

// This server's host name for a request: the virtual-host junction's, else
// the server's.
const char* sso_host_name(h_s_t* h);

// text: what follows "/qzrvcdsso" in the request (beginning with "?").
void generate_cdsso_redirect(h_s_t* h, const char* text, azn_creds_h_t creds, char** redirect,
                             unsigned long* status);
azn_creds_h_t process_token(h_s_t* h, int kind, const char* source, const char* query, unsigned long* status);
// The requester URL of a vouch-for request (new text, caller frees), or NULL.
char* parse_vf_request(const char* url, unsigned long* status);
void generate_vf_reply(h_s_t* h, int number, const char* requester, azn_creds_h_t creds, char** redirect,
                       unsigned long* status);
// New text the caller frees.
char* generate_vf_request(h_s_t* h, bool https, const char* vfHost, const char* vfPort, const char* vfUrl,
                          const char* requestedUrl);
// The "KV-ECC" value (caller frees) or NULL.
char* generate_ec_cookie_contents(h_s_t* h, unsigned long* status);
void process_ec_cookie(h_s_t* h, bool https, const char* token, const char* vfUrl, const char* requestedUrl,
                       char** redirect, unsigned long* status);
// Splits a "KV-ECC" value at its last "!": token text and cookie domain.
bool split_ec_cookie(const char* value, std::string* token, std::string* domain);

// Mechanism rows 3 and 4 (true: claimed).
bool doCDSSOCookieAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds, unsigned long* status);
bool doVouchForAuth(h_s_t* h, HTTPRequest* request, azn_creds_h_t* creds, unsigned long* status);
void cleanECSSOURLs(h_s_t* h, HTTPRequest* request, unsigned long* status);

// Responses (Part of the login responses).
void send_ec_cookie(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                    unsigned long* status);
// The vouch-for reply to requester: the entry's user, or without a usable
// credential why nobody is vouched for (failure; 0: the entry's last status).
unsigned long send_vf_reply(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                            KXCredsCacheEntry* entry, unsigned long failure, const char* requester);
char* get_vf_requester(h_s_t* h, HTTPRequest* request, KXCredsCacheEntry* entry, unsigned challengeTypes);

// The redirect to the vouch-for request URL prepared by the vouch-for
// mechanism (the request kept for after the login when configured); false
// when none was prepared.
bool send_vouch_for_redirect(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                             unsigned validSessTypes, KXCacheKey** key, KXCredsCacheEntry** entry,
                             unsigned long* status);

// Management pages 5 ("/qzrvcdsso") and 6 (the vouch-for URL).
void mgmt_cdsso_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                     KXCacheKey** key, KXCredsCacheEntry** entry, unsigned long* status);
void mgmt_vouch_for_page(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                         KXCacheKey** key, KXCredsCacheEntry** entry, unsigned long* status);

#endif
