// The parts of the web-request question: flags, then the announced values.
#include "zkn/msg/zkn_web_req_question.h"

#include <string.h>

#include "pic_msgs.h"

namespace {

int put_flags(int32_t flags, unsigned char* out, int size, int at) {
    if (size != 0) memcpy(out + at, &flags, 4);
    return at + 4;
}

int put(const ZKNProxyIFMsgData& v, unsigned char* out, int size, int at) {
    return at + (size == 0 ? v.marshal(nullptr, 0) : v.marshal(out + at, size - at));
}

}  // namespace

unsigned long ZKNWebReqCertQuestion::give(const ZKNProxyIFMsgString& v, ZKNStringRef& s, int32_t bit) const {
    if ((m_flags & bit) == 0) {
        s.clear();
        return DVZIC0002E;
    }
    s = v.get();
    return 0;
}

int ZKNWebReqCertQuestion::marshal(unsigned char* out, int size) const {
    int at = put_flags(m_flags, out, size, 0);
    if (m_flags & 0x1) at = put(m_issuer, out, size, at);
    if (m_flags & 0x2) at = put(m_subject, out, size, at);
    if (m_flags & 0x4) at = put(m_serial, out, size, at);
    return at;
}

int ZKNWebReqCertQuestion::unmarshal(const unsigned char* in, int size) {
    if (size < 4) return -1;
    memcpy(&m_flags, in, 4);
    int at = 4;
    ZKNProxyIFMsgString* values[3] = {&m_issuer, &m_subject, &m_serial};
    for (int i = 0; i < 3; ++i) {
        if ((m_flags & (1 << i)) == 0) continue;
        int used = values[i]->unmarshal(in + at, size - at);
        if (used < 0) return -1;
        at += used;
    }
    return at;
}

unsigned long ZKNWebReqSSLSessQuestion::getID(ZKNBuffer& id) const {
    if ((m_flags & 0x1) == 0) return DVZIC0002E;
    id.set(m_id.get());
    return 0;
}

int ZKNWebReqSSLSessQuestion::marshal(unsigned char* out, int size) const {
    int at = put_flags(m_flags, out, size, 0);
    if (m_flags & 0x1) at = put(m_id, out, size, at);
    if (m_flags & 0x8) at = put(m_canRequest, out, size, at);
    if (m_flags & 0x2) at += m_cert.marshal(size == 0 ? nullptr : out + at, size == 0 ? 0 : size - at);
    return at;
}

int ZKNWebReqSSLSessQuestion::unmarshal(const unsigned char* in, int size) {
    if (size < 4) return -1;
    memcpy(&m_flags, in, 4);
    int at = 4;
    int used;
    if (m_flags & 0x1) {
        if ((used = m_id.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    if (m_flags & 0x8) {
        if ((used = m_canRequest.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    if (m_flags & 0x2) {
        if ((used = m_cert.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    return at;
}

unsigned long ZKNWebReqServerQuestion::getVHostID(ZKNStringRef& s) const {
    if ((m_flags & 0x1) == 0) return DVZIC0002E;
    s = m_vhost.get();
    return 0;
}

unsigned long ZKNWebReqServerQuestion::getName(ZKNStringRef& s) const {
    if ((m_flags & 0x2) == 0) return DVZIC0002E;
    s = m_name.get();
    return 0;
}

unsigned long ZKNWebReqServerQuestion::getPort(int* port) const {
    if ((m_flags & 0x4) == 0) return DVZIC0002E;
    *port = m_port.get();
    return 0;
}

int ZKNWebReqServerQuestion::marshal(unsigned char* out, int size) const {
    int at = put_flags(m_flags, out, size, 0);
    if (m_flags & 0x1) at = put(m_vhost, out, size, at);
    if (m_flags & 0x2) at = put(m_name, out, size, at);
    if (m_flags & 0x4) at = put(m_port, out, size, at);
    return at;
}

int ZKNWebReqServerQuestion::unmarshal(const unsigned char* in, int size) {
    if (size < 4) return -1;
    memcpy(&m_flags, in, 4);
    int at = 4;
    int used;
    if (m_flags & 0x1) {
        if ((used = m_vhost.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    if (m_flags & 0x2) {
        if ((used = m_name.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    if (m_flags & 0x4) {
        if ((used = m_port.unmarshal(in + at, size - at)) < 0) return -1;
        at += used;
    }
    return at;
}
