/* The answer that carries a user to another domain: the authentication
 * framework's "sso-create" mechanism makes the token for the transaction's
 * user, and the browser is sent on with it, by a 302 redirect or, for long
 * URLs, by a page that posts the token. */
#ifndef ZKN_SSO_TOKEN_RESPONSE_H
#define ZKN_SSO_TOKEN_RESPONSE_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNProxyi18nMacroFile;
class ZKNProxyTransaction;

/* authInfo: the ytauthn_authn_info handed to the mechanism. formThreshold:
 * the length of URL, token and referer from which the form is used (-1:
 * never). markerName: the argument the form's action carries ("=1").
 * logName1, logName2: the "[%s:%s]" of the messages. 0 with the answer code
 * zkn_send_rsp_to_client; on failure the answer code is left alone. */
uint32_t zkn_create_sso_token_response(void* authInfo, ZKNProxyTransaction* transaction, int formThreshold,
                                       const ZKNProxyi18nMacroFile* formPage, const ZKNStringRef& markerName,
                                       const ZKNStringRef& logName1, const ZKNStringRef& logName2);

/* prefix, ":" and the domain without its leading dots. 0 or 0x35f0200c. */
uint32_t zkn_cdsso_canonicalize_key_name(const ZKNString& prefix, const ZKNString& domain, ZKNString* out);

#endif
