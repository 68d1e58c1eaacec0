#include "zkn/model/zkn_cached_request.h"

#include "pic_msgs.h"

ZKNCachedRequest::ZKNCachedRequest() { m_server = &m_cachedServer; }

ZKNCachedRequest::ZKNCachedRequest(const ZKNStringRef& vhostId, const ZKNStringRef& uri, int security)
    : m_uri(uri), m_security(security) {
    m_server = &m_cachedServer;
    m_cachedServer.setVHostID(vhostId);
}

// The server is embedded: the base must not delete it.
ZKNCachedRequest::~ZKNCachedRequest() { m_server = nullptr; }

unsigned long ZKNCachedRequest::getUTF8Header(const ZKNStringRef&, ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getNextUTF8Header(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getNextNCPHeader(ZKNNCPStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setHeader(const ZKNStringRef&, const ZKNStringRefT<char>&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::addHeader(const ZKNStringRef&, const ZKNStringRefT<char>&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*,
                                          ZKNNCPStringRef*, int*) {
    return DVZIC0001E;
}
unsigned long ZKNCachedRequest::setCookie(const ZKNStringRef&, const ZKNStringRefT<char>&,
                                          const ZKNStringRefT<char>*, const ZKNStringRefT<char>*, int) {
    return DVZIC0001E;
}
unsigned long ZKNCachedRequest::removeHeader(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getQuery(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setQuery(const ZKNStringRef&) { return DVZIC0001E; }

unsigned long ZKNCachedRequest::getURI(ZKNStringRef* uri) {
    *uri = m_uri;
    return 0;
}

unsigned long ZKNCachedRequest::setURI(const ZKNStringRef& uri) {
    m_uri = uri;
    return 0;
}

unsigned long ZKNCachedRequest::getClientIP(ZKNStringRef&) { return DVZIC0001E; }

unsigned long ZKNCachedRequest::getSecurity(int* secure) {
    *secure = m_security;
    return 0;
}

unsigned long ZKNCachedRequest::setSecurity(int secure) {
    m_security = secure;
    return 0;
}

unsigned long ZKNCachedRequest::getMethod(ZKNHTTPMethod*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getMethod(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setMethod(ZKNHTTPMethod) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setMethod(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getVersion(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setVersion(const ZKNStringRef&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getPostData(ZKNBuffer*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getHTTPBuffer(ZKNBuffer*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getFullURL(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::setWebLogUser(const ZKNStringRef&, const ZKNStringRef&, const ZKNStringRef&) {
    return DVZIC0002E;
}
unsigned long ZKNCachedRequest::setPostData(const ZKNBuffer&) { return DVZIC0001E; }
unsigned long ZKNCachedRequest::getNTLMAuthenticatedUser(ZKNStringRef*) { return DVZIC0002E; }
unsigned long ZKNCachedRequest::setNTLMAuthenticatedUser(ZKNStringRef*) { return DVZIC0002E; }
unsigned long ZKNCachedRequest::requestNTLMAuthentication() { return DVZIC0002E; }
unsigned long ZKNCachedRequest::setNTLMAuthenticationRequested() { return DVZIC0002E; }
unsigned long ZKNCachedRequest::getNTLMAuthenticationRequested(bool&) { return DVZIC0002E; }
