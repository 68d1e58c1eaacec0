/* The TLS facts of a request from the environment entries that the second
 * server's own SSL module sets; that server cannot ask for a client
 * certificate on demand. */
#ifndef ZKN_VQN20_SSL_SESSION_H
#define ZKN_VQN20_SSL_SESSION_H

#include "httpd.h"
#include "zkn/model/zkn_ssl_session.h"

class ZKNVQN20Certificate : public ZKNCertificate {
public:
    ZKNVQN20Certificate(request_rec* r, ZKNAllocator* allocator);
    unsigned long getIssuerDN(ZKNStringRef* dn) override;
    unsigned long getSubjectDN(ZKNStringRef* dn) override;
    unsigned long getSerialNumber(ZKNStringRef* serial) override;
    static unsigned long entry(request_rec* r, const char* name, const char** value);

private:
    unsigned long entryText(const char* name, ZKNStringRef* text);

    request_rec* m_req;
    ZKNAllocator* m_alloc;
};

class ZKNVQN20SSLSession : public ZKNSSLSession {
public:
    ZKNVQN20SSLSession(request_rec* r, ZKNAllocator* allocator);
    ~ZKNVQN20SSLSession() override;
    unsigned long getID(ZKNBuffer* id) override;
    int canRequestClientCert() override { return 0; }
    unsigned long requestClientCert() override;

private:
    ZKNVQN20Certificate m_cert;
    request_rec* m_req;
    ZKNAllocator* m_alloc;
};

#endif
