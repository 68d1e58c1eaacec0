/* The plug-in's writer of the web-request question, built from the
 * transaction's request. The strings and bytes it carries are borrowed from
 * the request until marshal has copied them into the worker buffer. */
#ifndef ZKN_WEB_REQ_QUESTION_MARSHALLER_H
#define ZKN_WEB_REQ_QUESTION_MARSHALLER_H

#include "zkn/model/zkn_transaction.h"
#include "zkn/msg/zkn_web_req_question.h"

class ZKNWebReqQuestionMarshaller : public ZKNWebReqQuestionBase {
public:
    explicit ZKNWebReqQuestionMarshaller(ZKNTransaction* transaction) : m_transaction(transaction) {}
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;

    void setHTTPMessage(const ZKNBuffer& http);
    void setClientIPAddress(const ZKNStringRef& s) { set(m_clientIP, s, zkn_wrq_client_ip); }
    void setURI(const ZKNStringRef& s) { set(m_uri, s, zkn_wrq_uri); }
    void setQuery(const ZKNStringRef& s) { set(m_query, s, zkn_wrq_query); }
    void setConnectionID(const ZKNStringRef& s) { set(m_connectionID, s, zkn_wrq_conn_id); }
    void setWSAUser(const ZKNStringRef& s) { set(m_wsaUser, s, zkn_wrq_wsa_user); }
    void setWSARequested(bool v) { flag(zkn_wrq_wsa_requested, v); }
    void setIsSubRequest(bool v) { flag(zkn_wrq_sub_request, v); }
    void setBodyHasBeenRequested(bool v) { flag(zkn_wrq_body_requested, v); }
    void setRequestWSAByRedirect(bool v) { flag(zkn_wrq_wsa_by_redirect, v); }
    ZKNWebReqServerQuestion& getServer() override {
        m_flags |= zkn_wrq_server;
        return m_server;
    }
    ZKNWebReqSSLSessQuestion& getSSLSession() override {
        m_flags |= zkn_wrq_ssl;
        return m_ssl;
    }

    /* Fills the question from the request; run by marshal. */
    unsigned long setData();

private:
    void set(ZKNProxyIFMsgString& v, const ZKNStringRef& s, int32_t bit) {
        v.set(s);
        m_flags |= bit;
    }
    void flag(int32_t bit, bool v) { v ? m_flags |= bit : m_flags &= ~bit; }
    unsigned long logFailure(unsigned long message, unsigned long status);

    ZKNTransaction* m_transaction;
};

#endif
