/* Type 5: a response the daemon asked to see, sent back by the plug-in. */
#ifndef ZKN_WEB_RSP_QUESTION_H
#define ZKN_WEB_RSP_QUESTION_H

#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"

/* Bundles the response bytes with the virtual host, session and security values that go with them,
   and implements both writing and reading. Unlike the web-request question it keeps no flags word,
   so a getter cannot tell a value that was never set. */
class ZKNWebRspQuestion : public ZKNProxyIFMessage {
public:
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int getType() const override { return zkn_msg_web_rsp; }

    void setHTTPBuffer(const ZKNBuffer& b) { m_http.set(b); }
    void setVHostID(const ZKNStringRef& s) { m_vhost.set(s); }
    void setSessionID(const ZKNStringRef& s) { m_session.set(s); }
    void setIsSecure(int v) { m_secure.set(v); }
    /* The target must not be null. The status is 0 in every case, as in the getters below. */
    unsigned long getHTTPBuffer(ZKNBuffer* b) const {
        b->set(m_http.get());
        return 0;
    }
    unsigned long getVHostID(ZKNStringRef* s) const {
        *s = m_vhost.get();
        return 0;
    }
    unsigned long getSessionID(ZKNStringRef* s) const {
        *s = m_session.get();
        return 0;
    }
    /* Gives the stored integer unchanged, not reduced to 0 or 1. */
    unsigned long isSecure(int* v) const {
        *v = m_secure.get();
        return 0;
    }

private:
    ZKNProxyIFMsgBuffer m_http;
    ZKNProxyIFMsgString m_vhost;
    ZKNProxyIFMsgString m_session;
    ZKNProxyIFMsgInt m_secure;
};

#endif
