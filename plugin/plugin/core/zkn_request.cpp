#include "zkn/model/zkn_request.h"

#include <string.h>

#include "pic_msgs.h"

ZKNRequest::~ZKNRequest() {
    delete m_sslSession;
    delete m_server;
}

unsigned long ZKNRequest::setSecurity(int) { return DVZIC0001E; }

unsigned long ZKNRequest::setBody(const ZKNBuffer&) { return DVZIC0001E; }

unsigned long ZKNRequest::retrieveBody(int) { return DVZIC0001E; }

unsigned long ZKNRequest::getConnectionID(ZKNStringRef*) { return DVZIC0002E; }

unsigned long ZKNRequest::getWSAUser(ZKNStringRef*) { return DVZIC0002E; }

unsigned long ZKNRequest::setWSAUser(ZKNStringRef*) { return DVZIC0002E; }

unsigned long ZKNRequest::requestWSA() { return DVZIC0002E; }

unsigned long ZKNRequest::setWSARequested() { return DVZIC0002E; }

unsigned long ZKNRequest::getWSARequested(bool&) { return DVZIC0002E; }

unsigned long ZKNRequest::getFullURL(ZKNStringRef* url) {
    if (!m_fullURLBuilt) {
        if (m_server == nullptr) return DVZIC0002E;
        int secure = 0;
        unsigned long st = getSecurity(&secure);
        if (st != 0) return st;
        ZKNStringRef name;
        ZKNStringRefT<char> port;
        if ((st = m_server->getName(&name)) != 0) return st;
        if ((st = m_server->getPortString(&port)) != 0) return st;
        const char* defaultPort = secure != 0 ? "443" : "80";
        bool ok = m_fullURL.set(secure != 0 ? "https://" : "http://", -1) && m_fullURL.append(name);
        if (ok && !(port.getLen() == static_cast<int>(strlen(defaultPort)) &&
                    memcmp(port.getData(), defaultPort, strlen(defaultPort)) == 0))
            ok = m_fullURL.append(':') && m_fullURL.append(port);
        ZKNStringRef uri;
        st = getURI(&uri);
        if (st == 0) {
            ok = ok && m_fullURL.append(uri);
        } else if (st != DVZIC0002E) {
            m_fullURL.clear();
            return st;
        }
        ZKNStringRef query;
        st = getQuery(&query);
        if (st == 0) {
            ok = ok && m_fullURL.append('?') && m_fullURL.append(query);
        } else if (st != DVZIC0002E) {
            m_fullURL.clear();
            return st;
        }
        if (!ok) {
            m_fullURL.clear();
            return DVZIC0012E;
        }
        m_fullURLBuilt = true;
    }
    url->set(m_fullURL.getData(), m_fullURL.getLen(), true);
    return 0;
}
