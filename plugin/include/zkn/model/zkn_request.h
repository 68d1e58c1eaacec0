/* A web request as the plug-in core, the question writer and the answer
 * reader see it. Each web-server glue derives one class from it; the request
 * owns its server and its TLS session (a subclass that embeds them clears
 * the pointers in its own destructor). */
#ifndef ZKN_REQUEST_H
#define ZKN_REQUEST_H

#include "zkn/model/zkn_message.h"
#include "zkn/model/zkn_server.h"
#include "zkn/model/zkn_ssl_session.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_http.h"

class ZKNCore;

class ZKNRequest : public ZKNMessage {
public:
    explicit ZKNRequest(ZKNAllocator* allocator = nullptr)
        : ZKNMessage(nullptr), m_fullURL(allocator), m_allocator(allocator) {}
    ~ZKNRequest() override;

    virtual unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                    ZKNNCPStringRef* domain, int* version) = 0;
    virtual unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                    const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                    int version) = 0;
    virtual unsigned long removeHeader(const ZKNStringRef& name) = 0;
    /* Query without the "?"; 0x35f02002 when there is none. */
    virtual unsigned long getQuery(ZKNStringRef* query) = 0;
    virtual unsigned long setQuery(const ZKNStringRef& query) = 0;
    /* URI without the query; 0x35f02002 when there is none. */
    virtual unsigned long getURI(ZKNStringRef* uri) = 0;
    virtual unsigned long setURI(const ZKNStringRef& uri) = 0;
    virtual unsigned long getClientIP(ZKNStringRef& address) = 0;
    /* 1 when the request came over HTTPS. */
    virtual unsigned long getSecurity(int* secure) = 0;
    virtual unsigned long setSecurity(int secure);
    virtual unsigned long getMethod(ZKNHTTPMethod* method) = 0;
    virtual unsigned long getMethod(ZKNStringRef* name) = 0;
    virtual unsigned long setMethod(ZKNHTTPMethod method) = 0;
    virtual unsigned long setMethod(const ZKNStringRef& name) = 0;
    virtual unsigned long getVersion(ZKNStringRef* version) = 0;
    virtual unsigned long setVersion(const ZKNStringRef& version) = 0;
    /* The body read so far. */
    virtual unsigned long getPostData(ZKNBuffer* body) = 0;
    virtual unsigned long setBody(const ZKNBuffer& body);
    /* Arranges that up to maximum bytes of the body are read and included
     * in the raw HTTP text, so that the next question carries them. */
    virtual unsigned long retrieveBody(int maximum);
    /* Request line, headers and the body read. */
    virtual unsigned long getHTTPBuffer(ZKNBuffer* http) = 0;
    /* Built once from the server and the request and kept. */
    virtual unsigned long getFullURL(ZKNStringRef* url);
    virtual unsigned long getConnectionID(ZKNStringRef* id);
    /* The user the web server authenticated itself. */
    virtual unsigned long getWSAUser(ZKNStringRef* user);
    virtual unsigned long setWSAUser(ZKNStringRef* user);
    virtual unsigned long requestWSA();
    virtual unsigned long setWSARequested();
    virtual unsigned long getWSARequested(bool& requested);
    virtual bool isSubRequest() { return false; }
    /* The user name the web server's access log shows. */
    virtual unsigned long setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                        const ZKNStringRef& extra) = 0;
    virtual bool requestWSAByRedirect() { return false; }

    ZKNServer* getServer() const { return m_server; }
    ZKNSSLSession* getSSLSession() const { return m_sslSession; }
    ZKNCore* getCore() const { return m_core; }
    void setCore(ZKNCore* core) { m_core = core; }
    bool bodyRequested() const { return m_bodyRequested; }
    void setBodyRequested(bool requested) { m_bodyRequested = requested; }

protected:
    bool m_bodyRequested = false;
    ZKNCore* m_core = nullptr;
    ZKNSSLSession* m_sslSession = nullptr;
    ZKNServer* m_server = nullptr;

private:
    bool m_fullURLBuilt = false;
    ZKNString m_fullURL;
    ZKNAllocator* m_allocator;
};

#endif
