/* The TLS session of a request as the plug-in reported it. Asking for a
 * client certificate becomes an answer command; the certificate is embedded
 * and handed out only when the plug-in reported one. */
#ifndef ZKN_PROXY_SSL_SESSION_H
#define ZKN_PROXY_SSL_SESSION_H

#include "model/zkn_proxy_certificate.h"
#include "zkn/model/zkn_ssl_session.h"

class ZKNWebReqQuestionUnmarshaller;
class ZKNWebReqSSLSessQuestion;
class ZKNWebTransAnswerMarshaller;

class ZKNProxySSLSession : public ZKNSSLSession {
public:
    explicit ZKNProxySSLSession(ZKNCachingAllocator* allocator = nullptr);
    ~ZKNProxySSLSession() override;

    int initialize(ZKNWebReqQuestionUnmarshaller& question, ZKNWebTransAnswerMarshaller* writer);

    /* The session id bytes; 0x35f02002 when none was sent. */
    unsigned long getID(ZKNBuffer* id) override;
    /* True unless the plug-in said it cannot. */
    int canRequestClientCert() override;
    /* Appends the client-certificate command. */
    unsigned long requestClientCert() override;
    bool requestCertByRedirect() override;

    bool clientCertRequested() const;
    /* The certificate when the plug-in reported one, else null. */
    ZKNCertificate* getClientCert();

private:
    ZKNProxyCertificate m_cert;
    const ZKNWebReqSSLSessQuestion* m_question = nullptr;
    ZKNWebTransAnswerMarshaller* m_writer = nullptr;
    ZKNCachingAllocator* m_allocator;
};

#endif
