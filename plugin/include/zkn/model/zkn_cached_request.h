/* A request of which only the virtual host id, the URI and the security
 * are still known, as when a captured response reaches the core after the
 * web server's request object is gone. */
#ifndef ZKN_CACHED_REQUEST_H
#define ZKN_CACHED_REQUEST_H

#include "zkn/model/zkn_cached_server.h"
#include "zkn/model/zkn_request.h"

class ZKNCachedRequest : public ZKNRequest {
public:
    ZKNCachedRequest();
    /* Keeps references to both texts: they must outlive the request. */
    ZKNCachedRequest(const ZKNStringRef& vhostId, const ZKNStringRef& uri, int security);
    ~ZKNCachedRequest() override;

    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef* value) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef* value) override;
    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                            ZKNNCPStringRef* domain, int* version) override;
    unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                            int version) override;
    unsigned long removeHeader(const ZKNStringRef& name) override;
    unsigned long getQuery(ZKNStringRef* query) override;
    unsigned long setQuery(const ZKNStringRef& query) override;
    unsigned long getURI(ZKNStringRef* uri) override;
    unsigned long setURI(const ZKNStringRef& uri) override;
    unsigned long getClientIP(ZKNStringRef& address) override;
    unsigned long getSecurity(int* secure) override;
    unsigned long setSecurity(int secure) override;
    unsigned long getMethod(ZKNHTTPMethod* method) override;
    unsigned long getMethod(ZKNStringRef* name) override;
    unsigned long setMethod(ZKNHTTPMethod method) override;
    unsigned long setMethod(const ZKNStringRef& name) override;
    unsigned long getVersion(ZKNStringRef* version) override;
    unsigned long setVersion(const ZKNStringRef& version) override;
    unsigned long getPostData(ZKNBuffer* body) override;
    unsigned long getHTTPBuffer(ZKNBuffer* http) override;
    unsigned long getFullURL(ZKNStringRef* url) override;
    bool isSubRequest() override { return false; }
    unsigned long setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                const ZKNStringRef& extra) override;

    virtual unsigned long setPostData(const ZKNBuffer& body);
    virtual unsigned long getNTLMAuthenticatedUser(ZKNStringRef* user);
    virtual unsigned long setNTLMAuthenticatedUser(ZKNStringRef* user);
    virtual unsigned long requestNTLMAuthentication();
    virtual unsigned long setNTLMAuthenticationRequested();
    virtual unsigned long getNTLMAuthenticationRequested(bool& requested);

    ZKNCachedServer& cachedServer() { return m_cachedServer; }

private:
    ZKNCachedServer m_cachedServer;
    ZKNStringRef m_uri;
    int m_security = 0;
};

#endif
