// The junctions' calls on the session cookie jar the request handle holds.
#include "credscache/KXCookieJar.h"
#include "junctions/remote/remote_jct_seams.h"

unsigned long cookie_jar_prepare_request(void* jar, HTTPRequest* backendRequest, const char* host,
                                         const char* residual, const char* point, bool https,
                                         bool allowDomainCookies, bool validateDomainCookies) {
    if (jar == nullptr) return 0;
    return static_cast<KXCookieJar*>(jar)->prepareRequest(
        backendRequest, host, residual, point, https, allowDomainCookies, validateDomainCookies);
}

void cookie_jar_process_response(void* jar, const KXCookieJarManager* manager,
                                 HTTPResponse* response, const char* point) {
    if (jar == nullptr) return;
    static_cast<KXCookieJar*>(jar)->processResponse(manager, response, point);
}

unsigned long cookie_jar_clear_stored(void* jar, const KXCookieJarManager* manager, HTTPRequest* backendRequest,
                                      const char* point) {
    if (jar == nullptr) return 0;
    return static_cast<KXCookieJar*>(jar)->clearStoredCookies(point, manager, backendRequest);
}
