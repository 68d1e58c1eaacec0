/* The daemon's reader of the web-request question. Values are views into
 * the worker buffer, valid until the worker takes its next question. */
#ifndef ZKN_WEB_REQ_QUESTION_UNMARSHALLER_H
#define ZKN_WEB_REQ_QUESTION_UNMARSHALLER_H

#include "zkn/msg/zkn_web_req_question.h"
#include "zkn/msg/zkn_codec_allocator.h"

class ZKNSharedMem;

class ZKNWebReqQuestionUnmarshaller : public ZKNWebReqQuestionBase {
    ZKN_CODEC_CLASS_ALLOCATOR

public:
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    unsigned long getClientIPAddress(ZKNStringRef& s) const { return give(m_clientIP, zkn_wrq_client_ip, s); }
    unsigned long getURI(ZKNStringRef& s) const { return give(m_uri, zkn_wrq_uri, s); }
    unsigned long getQuery(ZKNStringRef& s) const { return give(m_query, zkn_wrq_query, s); }
    unsigned long getConnectionID(ZKNStringRef& s) const { return give(m_connectionID, zkn_wrq_conn_id, s); }
    unsigned long getWSAUser(ZKNStringRef& s) const { return give(m_wsaUser, zkn_wrq_wsa_user, s); }
    bool wsaRequested() const { return (m_flags & zkn_wrq_wsa_requested) != 0; }
    bool isSubRequest() const { return (m_flags & zkn_wrq_sub_request) != 0; }
    bool hasBodyBeenRequested() const { return (m_flags & zkn_wrq_body_requested) != 0; }
    bool requestWSAByRedirect() const { return (m_flags & zkn_wrq_wsa_by_redirect) != 0; }
    bool isSecure() const { return m_secure; }
    /* The raw request as the web server gave it (empty without bit 0x20). */
    const ZKNBuffer& getHTTPParser() const { return m_http; }
    unsigned long copyRaw(ZKNSharedMem* target, int32_t* offset, int32_t* size) const;

private:
    unsigned long give(const ZKNProxyIFMsgString& v, int32_t bit, ZKNStringRef& s) const;

    ZKNSharedMemIterator* m_reader = nullptr;
    bool m_secure = false;
};

using ZKNWebReqQuestionFactory = ZKNProxyIFMsgFactoryT<ZKNWebReqQuestionUnmarshaller, zkn_msg_web_req>;

#endif
