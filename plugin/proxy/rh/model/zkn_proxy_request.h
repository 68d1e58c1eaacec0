/* The daemon's view of the request the plug-in stopped: the question's own
 * fields and its raw HTTP text, read in place and parsed only as far as
 * asked. Changes never touch the request here: each one is appended to the
 * answer at once as a request command, except the method (remembered) and
 * cookies (collected and sent as one Cookie header when finalised). */
#ifndef ZKN_PROXY_REQUEST_H
#define ZKN_PROXY_REQUEST_H

#include "model/zkn_http_request.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_ssl_session.h"
#include "zkn/model/zkn_request.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_cookie_set.h"

class ZKNSharedMem;
class ZKNWebReqQuestionUnmarshaller;
class ZKNWebTransAnswerMarshaller;

class ZKNProxyRequest : public ZKNRequest {
public:
    using QueryTable = ZKNMultiHashTable<ZKNStringRef, ZKNString, 1>;

    explicit ZKNProxyRequest(ZKNCachingAllocator* allocator);
    ~ZKNProxyRequest() override;

    int initialize(ZKNWebReqQuestionUnmarshaller& question, ZKNWebTransAnswerMarshaller* writer);
    /* The raw question's size and offset; with a target, a copy of it. */
    int copyRawRequest(ZKNSharedMem* target, int* size, int* offset);

    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef* value) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef* value) override;
    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    /* The rewritten Cookie header when the cookies changed. */
    unsigned long finalizeHeader() override;
    unsigned long getContentLength(unsigned int* length) override;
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
    unsigned long getMethod(ZKNHTTPMethod* method) override;
    unsigned long getMethod(ZKNStringRef* name) override;
    unsigned long setMethod(ZKNHTTPMethod method) override;
    unsigned long setMethod(const ZKNStringRef& name) override;
    unsigned long getVersion(ZKNStringRef* version) override;
    unsigned long setVersion(const ZKNStringRef& version) override;
    unsigned long getPostData(ZKNBuffer* body) override;
    unsigned long setBody(const ZKNBuffer& body) override;
    /* Asks the plug-in for up to maxBytes of the body; 0x35f023f6 when the
     * body was asked for before. */
    unsigned long retrieveBody(int maxBytes) override;
    unsigned long getHTTPBuffer(ZKNBuffer* http) override;
    unsigned long getConnectionID(ZKNStringRef* id) override;
    unsigned long getWSAUser(ZKNStringRef* user) override;
    unsigned long getWSARequested(bool& requested) override;
    bool isSubRequest() override;
    unsigned long setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                const ZKNStringRef& extra) override;

    /* The TLS session only over a secure connection; the server always. */
    virtual ZKNProxySSLSession* getSSLSession();
    virtual ZKNProxyServer* getServer();
    virtual unsigned long getNextCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain,
                                        int* version);
    virtual unsigned long getUTF8Header(const ZKNHTTPHdrNameRef& name, ZKNStringRef* value);
    virtual unsigned long getNCPHeader(const ZKNHTTPHdrNameRef& name, ZKNNCPStringRef* value);
    virtual unsigned long getQuery(QueryTable** table);
    virtual unsigned long getClientIPFamily(ZKNStringRef& family);
    virtual unsigned long getClientIPFamily(int& family);
    /* "0x" and the IPv4 address as 8 upper-case hexadecimal digits. */
    virtual unsigned long getClientIPBin(ZKNStringRef& binary);
    virtual bool getRequestWSAByRedirect();
    virtual unsigned long getPostData(const ZKNStringRef& name, ZKNNCPStringRef* value);
    virtual unsigned long getNextPostData(ZKNNCPStringRef* value);
    virtual unsigned long getQueryArg(const ZKNStringRef& name, ZKNStringRef* value);
    virtual unsigned long getNextQueryArg(ZKNStringRef* value);
    virtual unsigned long getHTTPHeader(ZKNBuffer* block);

    /* The quality of protection a decision is asked for (0 none,
     * 1 integrity, 2 privacy): the session's when it has one, else privacy
     * over a secure connection and none otherwise. */
    long getQoP(long sessionQoP);
    template <class Session>
    long getQoP(Session* session) {
        return getQoP(session != nullptr ? static_cast<long>(session->qop()) : -1L);
    }
    const ZKNStringRef& qopString();
    /* The User-Agent header, "None" without one. */
    const ZKNNCPStringRef& userAgent();

    int checkQueryArgs();
    int checkCookieSet();

    /* Removes from the request the web server passes on every header a
     * back end would read as an identity header, or as the header named
     * other (when not null), in the spelling the client sent it. */
    unsigned long removeIdentityHeaders(const char* other);

private:
    enum : uint32_t {
        COOKIES_READY = 0x1,
        COOKIES_BAD = 0x2,
        COOKIES_CHANGED = 0x4,
        ARGS_READY = 0x10,
        ARGS_BAD = 0x20,
        IP_KEPT = 0x40,
        FAMILY_KNOWN = 0x80,
        BINARY_KNOWN = 0x100
    };

    unsigned long appendText(zkn_proxy_rsp_cmds_e command, const ZKNStringRefT<char>& text);
    unsigned long appendPair(zkn_proxy_rsp_cmds_e command, const ZKNStringRefT<char>& name,
                             const ZKNStringRefT<char>& value);
    unsigned long cookieStep(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain, int* version);
    void rememberMethod();

    ZKNProxySSLSession m_ssl;
    ZKNProxyServer m_proxyServer;
    ZKNWebReqQuestionUnmarshaller* m_question = nullptr;
    ZKNWebTransAnswerMarshaller* m_writer = nullptr;
    QueryTable m_query;
    ZKNStringRef m_queryName;
    uint32_t m_state = 0;
    ZKNBuffer m_raw;
    ZKNProxyHTTPRequest m_http;
    ZKNReqCookieSet m_cookies;
    ZKNReqCookie* m_nextCookie = nullptr;
    ZKNCachingAllocator* m_cachingAllocator;
    ZKNStringRef m_methodName;
    ZKNString m_newMethod;  // a method set here, which the answer alone holds otherwise
    ZKNHTTPMethod m_method = ZKN_HTTP_UNRECOGNIZED;
    ZKNNCPStringRef m_userAgent;
    ZKNStringRef m_qop;
    ZKNString m_clientIP;
    ZKNString m_family;
    int m_familyCode = 0;
    ZKNString m_binary;
};

#endif
