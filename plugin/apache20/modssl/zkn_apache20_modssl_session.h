/* The TLS facts of a request from mod_ssl's variable look-up, and asking
 * the browser for a certificate by sending it to a URL that Apache guards
 * with mandatory client certificates. */
#ifndef ZKN_APACHE20_MODSSL_SESSION_H
#define ZKN_APACHE20_MODSSL_SESSION_H

#include "httpd.h"
#include "zkn/model/zkn_ssl_session.h"

class ZKNApache20ModSSLCertificate : public ZKNCertificate {
public:
    ZKNApache20ModSSLCertificate(request_rec* r, ZKNAllocator* allocator);
    unsigned long getIssuerDN(ZKNStringRef* dn) override;
    unsigned long getSubjectDN(ZKNStringRef* dn) override;
    unsigned long getSerialNumber(ZKNStringRef* serial) override;
    static unsigned long sslVariableLookup(request_rec* r, const char* name, const char** value);

private:
    unsigned long buildDN(const char* prefix, ZKNString& cache, ZKNStringRef* dn);

    request_rec* m_req;
    ZKNAllocator* m_alloc;
    ZKNString m_subject;
    ZKNString m_issuer;
};

class ZKNApache20ModSSLSession : public ZKNSSLSession {
public:
    ZKNApache20ModSSLSession(request_rec* r, const char* clientCertURL, ZKNAllocator* allocator);
    ~ZKNApache20ModSSLSession() override;
    unsigned long getID(ZKNBuffer* id) override;
    bool requestCertByRedirect() override { return true; }
    /* 302 to the client-certificate URL with this request's URL as its
     * query; 0x35f02007 then. */
    unsigned long requestClientCert() override;

private:
    ZKNApache20ModSSLCertificate m_cert;
    request_rec* m_req;
    const char* m_clientCertURL;
    ZKNAllocator* m_alloc;
};

#endif
