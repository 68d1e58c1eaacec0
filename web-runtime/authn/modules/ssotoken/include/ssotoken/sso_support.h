// Steps both token modules share: key search, the host of a target URL,
// and the report of a failed token operation.
#ifndef SSOTOKEN_SSO_SUPPORT_H
#define SSOTOKEN_SSO_SUPPORT_H

#include <cstddef>
#include <string>

// The key-table name for a server: "<domain>:<server>" (the server alone
// without a domain), then the same with each leading label of the server
// dropped. False (after 0x38cf07be) when none names a key.
bool cdsso_key_search(const char* domain, const std::string& server, std::string* keyName);

// The host of an absolute "http" or "https" URL, checked strictly: the
// scheme (any case), "://", a host of letters, digits, "-" and "." (or a
// bracketed IPv6 literal), an optional port (1-65535 in at most five
// decimal digits), then "/", "?" or the
// end. Anything else (userinfo, "#", "\", blanks, control bytes, percent
// signs) is a badly formed URL: false. The host is returned in lower case.
bool get_server_from_url(const char* url, std::string* server);
// The host of an http(s) URL as above, otherwise the whole text; false for
// an empty result.
bool get_server_from_string(const char* text, std::string* server);

// A token function's status: 0 stays 0; any failure is reported (by kind)
// with the token's description and gives 2.
unsigned long module_token_error(int tokenStatus, const char* what);

// Finds the segment "<argument>=<value>" in a query: from the start, the
// text up to the next "=" is compared with the argument name; on a match the
// segment runs from the name to the next "&" (or the end), else the search
// goes on after the next "&". False when there is none.
bool sso_find_query_token(const char* query, const char* argument, size_t* start, size_t* length);

// A 1 for "true"/"yes" (any case).
bool sso_config_true(const char* text);

#endif
