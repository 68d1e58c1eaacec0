// The path by which the proxy recognises its own URLs (the pages below
// "/qzrv", the switch-user page, the vouch-for URL): the one the object a
// request is authorized for is named after, the decoded canonical path
// with every segment's ";" parameters removed and the dot segments left
// after that resolved. A spelling of one of those URLs that decodes or
// resolves to it ("/%71zrvlogin.form", "/x;a/..;/qzrvlogout") is the
// proxy's as well: it never goes to a back end, which would read it as the
// proxy's page and be handed what the client meant for the proxy (a login
// form's password among it).
#ifndef KX_AUTHN_OWN_URL_PATH_H
#define KX_AUTHN_OWN_URL_PATH_H

#include <string>

class HTTPRequest;

// The request's decoded path when it has no ";" (nothing is copied),
// otherwise the path without parameters, resolved, in *scratch. A path
// whose parameters leave nothing that decodes is taken as decoded.
const std::string& own_url_path(const HTTPRequest* request, std::string* scratch);

// True when the own-URL path begins with prefix, case ignored.
bool own_url_starts_with(const HTTPRequest* request, const char* prefix);

#endif
