/* The request of a captured-response transaction. The plug-in has already
 * sent the request on, so nothing may change it any more: every operation
 * that would emit a request command does nothing and answers "not
 * supported". What the response modules read of the request comes from the
 * saved request that the response road restores into it. */
#ifndef ZKN_PROXY_CONST_REQUEST_H
#define ZKN_PROXY_CONST_REQUEST_H

#include "model/zkn_proxy_request.h"

class ZKNProxyConstRequest : public ZKNProxyRequest {
public:
    explicit ZKNProxyConstRequest(ZKNCachingAllocator* allocator) : ZKNProxyRequest(allocator) {}

    /* The secure flag of the captured-response question. */
    void setSecure(int32_t secure) { m_secure = secure; }
    unsigned long getSecurity(int* secure) override;

    unsigned long setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) override;
    unsigned long removeHeader(const ZKNStringRef& name) override;
    unsigned long setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                            int version) override;
    unsigned long setQuery(const ZKNStringRef& query) override;
    unsigned long setURI(const ZKNStringRef& uri) override;
    unsigned long setMethod(ZKNHTTPMethod method) override;
    unsigned long setMethod(const ZKNStringRef& name) override;
    unsigned long setVersion(const ZKNStringRef& version) override;
    unsigned long setBody(const ZKNBuffer& body) override;
    unsigned long retrieveBody(int maxBytes) override;

private:
    int32_t m_secure = 0;
};

#endif
