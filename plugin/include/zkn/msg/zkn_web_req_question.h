/* Type 1: a web request put to the daemon, with its server, TLS-session and
 * client-certificate parts. Each part writes its flags and then only the
 * values its flags announce. */
#ifndef ZKN_WEB_REQ_QUESTION_H
#define ZKN_WEB_REQ_QUESTION_H

#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"

/* Builds a request description from nested parts: the certificate sits inside the TLS session, and
   the session and server sit inside the message. Setters store a value and raise its bit together,
   so a value of zero or an empty string still counts as present. Each part keeps its own flags
   word, so the same bit means different things in different parts. The parts encode into a sized
   byte range, while the message works on shared-memory readers and writers. */
enum zkn_web_req_flags {
    zkn_wrq_client_ip = 0x1,
    zkn_wrq_uri = 0x2,
    zkn_wrq_query = 0x4,
    zkn_wrq_server = 0x8,
    zkn_wrq_ssl = 0x10,
    zkn_wrq_http = 0x20,
    zkn_wrq_conn_id = 0x40,
    zkn_wrq_wsa_requested = 0x80,
    zkn_wrq_wsa_user = 0x100,
    zkn_wrq_sub_request = 0x200,
    zkn_wrq_body_requested = 0x400,
    zkn_wrq_wsa_by_redirect = 0x800
};

class ZKNWebReqCertQuestion {
public:
    unsigned long setIssuerDN(const ZKNStringRef& s) { return store(m_issuer, s, 0x1); }
    unsigned long setSubjectDN(const ZKNStringRef& s) { return store(m_subject, s, 0x2); }
    unsigned long setSerialNumber(const ZKNStringRef& s) { return store(m_serial, s, 0x4); }
    unsigned long getIssuerDN(ZKNStringRef& s) const { return give(m_issuer, s, 0x1); }
    unsigned long getSubjectDN(ZKNStringRef& s) const { return give(m_subject, s, 0x2); }
    unsigned long getSerialNumber(ZKNStringRef& s) const { return give(m_serial, s, 0x4); }
    int32_t flags() const { return m_flags; }
    int marshal(unsigned char* out, int size) const;
    int unmarshal(const unsigned char* in, int size);

private:
    /* A second store replaces the value and leaves the bit set, since nothing here clears it.
       Storing issuer and serial number but no subject gives flags 0x1 | 0x4 = 0x5. */
    unsigned long store(ZKNProxyIFMsgString& v, const ZKNStringRef& s, int32_t bit) {
        v.set(s);
        m_flags |= bit;
        return 0;
    }
    unsigned long give(const ZKNProxyIFMsgString& v, ZKNStringRef& s, int32_t bit) const;

    int32_t m_flags = 0;
    ZKNProxyIFMsgString m_issuer;
    ZKNProxyIFMsgString m_subject;
    ZKNProxyIFMsgString m_serial;
};

class ZKNWebReqSSLSessQuestion {
public:
    unsigned long setID(const ZKNBuffer& id) {
        m_id.set(id);
        m_flags |= 0x1;
        return 0;
    }
    /* Only announces the certificate. Its fields are filled through getClientCert, which does not
       raise this bit, so both calls are needed for hasClientCert to report a filled certificate. */
    void setClientCert() { m_flags |= 0x2; }
    /* The flag itself is the value, so false clears just this bit: flags 0x7 become 0x3. */
    void setClientCertRequested(bool v) { v ? m_flags |= 0x4 : m_flags &= ~0x4; }
    /* The bit means that an answer was given and m_canRequest holds which one. It must be raised
       for false too, because canRequestClientCert takes a missing bit as yes. */
    void setCanRequestClientCert(bool v) {
        m_canRequest.set(v ? 1 : 0);
        m_flags |= 0x8;
    }
    void setRequestCertByRedirect(bool v) { v ? m_flags |= 0x10 : m_flags &= ~0x10; }
    unsigned long getID(ZKNBuffer& id) const;
    bool hasClientCert() const { return (m_flags & 0x2) != 0; }
    bool getClientCertRequested() const { return (m_flags & 0x4) != 0; }
    /* Permission is the default: flags 0 give true, while bit 0x8 with a stored 0 gives false and
       with a stored 1 gives true. */
    bool canRequestClientCert() const { return (m_flags & 0x8) == 0 || m_canRequest.get() != 0; }
    bool getRequestCertByRedirect() const { return (m_flags & 0x10) != 0; }
    ZKNWebReqCertQuestion& getClientCert() { return m_cert; }
    const ZKNWebReqCertQuestion& getClientCert() const { return m_cert; }
    int32_t flags() const { return m_flags; }
    int marshal(unsigned char* out, int size) const;
    int unmarshal(const unsigned char* in, int size);

private:
    int32_t m_flags = 0;
    ZKNProxyIFMsgBuffer m_id;
    ZKNProxyIFMsgInt m_canRequest;
    ZKNWebReqCertQuestion m_cert;
};

class ZKNWebReqServerQuestion {
public:
    unsigned long setVHostID(const ZKNStringRef& s) {
        m_vhost.set(s);
        m_flags |= 0x1;
        return 0;
    }
    unsigned long setName(const ZKNStringRef& s) {
        m_name.set(s);
        m_flags |= 0x2;
        return 0;
    }
    unsigned long setPort(int port) {
        m_port.set(port);
        m_flags |= 0x4;
        return 0;
    }
    unsigned long getVHostID(ZKNStringRef& s) const;
    unsigned long getName(ZKNStringRef& s) const;
    unsigned long getPort(int* port) const;
    int32_t flags() const { return m_flags; }
    int marshal(unsigned char* out, int size) const;
    int unmarshal(const unsigned char* in, int size);

private:
    int32_t m_flags = 0;
    ZKNProxyIFMsgString m_vhost;
    ZKNProxyIFMsgString m_name;
    ZKNProxyIFMsgInt m_port;
};

class ZKNWebReqQuestionBase : public ZKNProxyIFMessage {
public:
    /* Both directions are refused here, so a derived class overrides the one it supports. */
    unsigned long unmarshal(ZKNSharedMemIterator&, void*) override { return 0x35f02001UL; }
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0x35f02001UL; }
    int getType() const override { return zkn_msg_web_req; }
    /* Virtual so that a writer can raise the part's bit when the part is fetched for filling; this
       version leaves m_flags alone. */
    virtual ZKNWebReqServerQuestion& getServer() { return m_server; }
    virtual const ZKNWebReqServerQuestion& getServer() const { return m_server; }
    virtual ZKNWebReqSSLSessQuestion& getSSLSession() { return m_ssl; }
    virtual const ZKNWebReqSSLSessQuestion& getSSLSession() const { return m_ssl; }
    int32_t flags() const { return m_flags; }

protected:
    /* Combines zkn_web_req_flags bits. Some announce a member below, others are plain yes-or-no
       facts with no value behind them. A URI and a server part give 0x2 | 0x8 = 0xa. */
    int32_t m_flags = 0;
    ZKNBuffer m_http;
    ZKNProxyIFMsgString m_clientIP;
    ZKNProxyIFMsgString m_uri;
    ZKNProxyIFMsgString m_query;
    ZKNWebReqServerQuestion m_server;
    ZKNWebReqSSLSessQuestion m_ssl;
    ZKNProxyIFMsgString m_connectionID;
    ZKNProxyIFMsgString m_wsaUser;
};

#endif
