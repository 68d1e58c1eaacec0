/* The response to a request as the daemon builds it: the web server makes
 * the real one after the answer arrived, so every change is appended to the
 * answer at once as a response command and nothing can be read back.
 * Cookies are collected and sent as Set-Cookie headers when finalised. */
#ifndef ZKN_PROXY_RESPONSE_H
#define ZKN_PROXY_RESPONSE_H

#include "zkn/model/zkn_response.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/zkn_http_parser.h"

class ZKNVirtualHostConfig;
class ZKNWebTransAnswerMarshaller;

class ZKNProxyResponse : public ZKNResponse {
public:
    explicit ZKNProxyResponse(ZKNCachingAllocator* allocator);
    ~ZKNProxyResponse() override;

    /* suppressBody: a HEAD request, whose answer carries no body. */
    int initialize(ZKNWebTransAnswerMarshaller* writer, bool suppressBody);
    /* The host whose P3P header goes with the first cookie. */
    int setVirtualHostConfig(const ZKNVirtualHostConfig* config);
    bool isCapturingResponse() const { return m_capturing; }
    /* A HEAD request's answer carries no body: body commands are dropped. */
    void setSuppressBody(bool suppress) { m_suppressBody = suppress; }
    /* Asks the plug-in to hand the web server's response back under key. */
    int captureResponse(const ZKNStringRef& key);
    /* The session a captured back-end response belongs to; a response
     * built for a web request has none: 0x35f02002. */
    virtual unsigned long getSessionID(ZKNStringRef* id) {
        id->set(nullptr, 0);
        return 0x35f02002UL;
    }

    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef* value) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef* value) override;
    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    /* One Set-Cookie header per cookie, in the set's order. */
    unsigned long finalizeHeader() override;
    unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                            ZKNNCPStringRef* domain, ZKNNCPStringRef* expires, ZKNNCPStringRef* comment,
                            int* version, int* secure) override;
    unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                            const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* maxAge, int version,
                            int secure) override;
    unsigned long getBody(ZKNBuffer* body) override;
    unsigned long setBody(const ZKNBuffer& body) override;
    unsigned long setBody(const char* fileName) override;
    unsigned long getCode(int* code) override;
    unsigned long setCode(int code) override;
    unsigned long getSubCode(int* code) override;
    unsigned long setSubCode(int code) override;
    unsigned long getContentType(ZKNNCPStringRef* type) override;
    unsigned long setContentType(const ZKNStringRefT<char>& type) override;
    unsigned long setKeepAlive() override;
    unsigned long setIsDefaultBody(bool isDefault) override;
    /* Discards the answer so far and starts a new response. */
    unsigned long beginNew() override;
    unsigned long setBodyToDefault() override;

    virtual unsigned long getHeaderSet(ZKNHTTPHeaderSet** headers);
    virtual unsigned long setNoCacheing();
    virtual unsigned long clearExistingBody();
    /* Asks the plug-in to have the web server authenticate the user. */
    virtual unsigned long requestWSA();
    /* Discards every command appended so far, the request's too. */
    virtual unsigned long reset();

    /* secure and version -1: absent; sameSite null: absent. */
    int setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value, const ZKNStringRefT<char>* path,
                  const ZKNStringRefT<char>* domain, const ZKNStringRefT<char>* comment,
                  const ZKNStringRefT<char>* maxAge, int secure, bool httpOnly, int version,
                  const char* sameSite = nullptr);
    /* A whole 302 response with a small page naming the target. */
    int generateNCPRedirect(const ZKNStringRefT<char>& url, const char* language, const char* charset);
    int generateUTF8Redirect(const ZKNStringRef& url, const char* language, const char* charset);

private:
    unsigned long append(zkn_proxy_rsp_cmds_e command, const ZKNProxyIFMsgData* value);

    ZKNWebTransAnswerMarshaller* m_writer = nullptr;
    ZKNCachingAllocator* m_cachingAllocator;
    const ZKNVirtualHostConfig* m_config = nullptr;
    ZKNRespCookieSet m_cookies;
    bool m_capturing = false;
    bool m_p3pSent = false;
    bool m_suppressBody = false;
};

#endif
