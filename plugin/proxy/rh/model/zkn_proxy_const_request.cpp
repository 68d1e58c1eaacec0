#include "model/zkn_proxy_const_request.h"

#include "pic_msgs.h"

unsigned long ZKNProxyConstRequest::getSecurity(int* secure) {
    *secure = m_secure;
    return 0;
}

unsigned long ZKNProxyConstRequest::setHeader(const ZKNStringRef&, const ZKNStringRefT<char>&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::addHeader(const ZKNStringRef&, const ZKNStringRefT<char>&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::removeHeader(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setCookie(const ZKNStringRef&, const ZKNStringRefT<char>&,
                                              const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, int) {
    return DVZIC0001E;
}
unsigned long ZKNProxyConstRequest::setQuery(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setURI(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setMethod(ZKNHTTPMethod) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setMethod(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setVersion(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::setBody(const ZKNBuffer&) { return DVZIC0001E; }
unsigned long ZKNProxyConstRequest::retrieveBody(int) { return DVZIC0001E; }
