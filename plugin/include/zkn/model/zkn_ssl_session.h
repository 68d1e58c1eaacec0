/* The TLS session a request came over. Owns the client certificate. */
#ifndef ZKN_SSL_SESSION_H
#define ZKN_SSL_SESSION_H

#include "zkn/model/zkn_certificate.h"
#include "zkn/zkn_buffer.h"

class ZKNSSLSession {
public:
    ZKNSSLSession() = default;
    ZKNSSLSession(const ZKNSSLSession&) = delete;
    ZKNSSLSession& operator=(const ZKNSSLSession&) = delete;
    virtual ~ZKNSSLSession() { delete m_clientCert; }

    /* The TLS session id bytes. */
    virtual unsigned long getID(ZKNBuffer* id);
    /* Whether the web server can still ask the client for a certificate. */
    virtual int canRequestClientCert() { return 1; }
    virtual unsigned long requestClientCert();
    /* Whether a certificate is asked for by redirecting the client. */
    virtual bool requestCertByRedirect() { return false; }

    ZKNCertificate* getClientCert() const { return m_clientCert; }
    bool clientCertRequested() const { return m_clientCertRequested; }
    void setClientCertRequested(bool requested) { m_clientCertRequested = requested; }

protected:
    /* Null when the client sent none. */
    ZKNCertificate* m_clientCert = nullptr;
    bool m_clientCertRequested = false;
};

#endif
