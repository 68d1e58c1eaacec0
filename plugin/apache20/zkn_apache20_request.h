/* One Apache request as the plug-in core and the question writer see it;
 * the daemon's request commands act directly on Apache's request record. */
#ifndef ZKN_APACHE20_REQUEST_H
#define ZKN_APACHE20_REQUEST_H

#include "httpd.h"
#include "zkn/model/zkn_request.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn_apache20_server.h"

struct zkn_apache20_request_config;

class ZKNApache20Request : public ZKNRequest {
public:
    ZKNApache20Request(ZKNSSLSession* session, const ZKNLCPString& defaultName, request_rec* r, ZKNCore* core,
                       ZKNAllocator* allocator);
    ~ZKNApache20Request() override;

    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef*) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef*) override;
    /* Values holding CR, LF or NUL are refused (0x35f0201a): they would
     * smuggle headers to the application. */
    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long finalizeHeader() override;
    unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                            ZKNNCPStringRef* domain, int* version) override;
    unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain, int) override;
    unsigned long removeHeader(const ZKNStringRef& name) override;
    unsigned long getQuery(ZKNStringRef* query) override;
    unsigned long setQuery(const ZKNStringRef& query) override;
    unsigned long getURI(ZKNStringRef* uri) override;
    unsigned long setURI(const ZKNStringRef& uri) override;
    unsigned long getClientIP(ZKNStringRef& address) override;
    unsigned long getSecurity(int* secure) override;
    unsigned long getMethod(ZKNHTTPMethod* method) override;
    unsigned long getMethod(ZKNStringRef* name) override;
    unsigned long setMethod(ZKNHTTPMethod method) override;
    unsigned long setMethod(const ZKNStringRef& name) override;
    unsigned long getVersion(ZKNStringRef* version) override;
    unsigned long setVersion(const ZKNStringRef&) override;
    unsigned long getPostData(ZKNBuffer* body) override;
    unsigned long setBody(const ZKNBuffer& body) override;
    unsigned long retrieveBody(int maximum) override;
    unsigned long getHTTPBuffer(ZKNBuffer* http) override;
    unsigned long getConnectionID(ZKNStringRef* id) override;
    bool isSubRequest() override;
    unsigned long setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                const ZKNStringRef& extra) override;

    static unsigned long getIP(const apr_sockaddr_t* address, ZKNString& text);
    unsigned long getRequestConfig(zkn_apache20_request_config** config);
    /* The body was larger than a question can carry; it is lost for the
     * application too, so the request must fail. */
    bool bodyTooLarge() const { return m_bodyTooLarge; }

private:
    /* The first value of an input header, unconverted. */
    template <class Value>
    unsigned long inputHeader(const ZKNStringRef& name, Value* value);
    /* Reads the whole body (within the bound a question sets) and keeps
     * it for the application. */
    unsigned long readBody();
    unsigned long toLCP(const ZKNStringRef& utf8, ZKNLCPString& out);
    unsigned long toUTF8(const char* text, int length, ZKNString& out);
    unsigned long parseCookies();
    void changed() { m_changed = true; }

    ZKNApache20Server m_serverAdapter;
    ZKNAllocator* m_alloc;
    request_rec* m_req;
    ZKNString m_uri;
    ZKNString m_query;
    bool m_cookiesChanged = false;
    bool m_cookiesParsed = false;
    ZKNReqCookieSet m_cookies;
    ZKNBuffer m_httpText;
    ZKNBuffer m_body;
    bool m_bodyRead = false;
    bool m_bodyTooLarge = false;
    bool m_changed = true;
    int m_maxBody = 0;
    /* The largest body the question carries for the reads asked so far. */
    int64_t m_includeLimit = 0;
    bool m_newBody = false;
    ZKNString m_clientIP;
    ZKNString m_connectionId;
};

#endif
