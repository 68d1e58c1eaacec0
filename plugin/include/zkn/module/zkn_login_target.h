/* Where a login may send the browser when the target came from the
 * request itself (a posted "zkn_url", a page name the client chose): only
 * to this server. */
#ifndef ZKN_LOGIN_TARGET_H
#define ZKN_LOGIN_TARGET_H

#include "zkn/zkn_strings.h"

class ZKNProxyRequest;

/* True for a path that begins with one "/" (not "//" or "/\"), and for an
 * absolute http or https URL whose host (without user information) and
 * port are those of the server handling the request. Control bytes make
 * any target unacceptable. */
bool zkn_login_target_is_local(ZKNProxyRequest* request, const ZKNStringRefT<char>& target);

/* The path part of an acceptable target up to its "?": the target itself
 * for a path, the text from the third "/" for an absolute URL (all of it
 * when it has fewer). */
ZKNStringRefT<char> zkn_login_target_path(const ZKNStringRefT<char>& target);

#endif
