/* The client certificate of a request as the plug-in reported it: the
 * fields of the question's certificate part, handed out as they were sent. */
#ifndef ZKN_PROXY_CERTIFICATE_H
#define ZKN_PROXY_CERTIFICATE_H

#include "zkn/model/zkn_certificate.h"
#include "zkn/zkn_caching_allocator.h"

class ZKNWebReqCertQuestion;

class ZKNProxyCertificate : public ZKNCertificate {
public:
    explicit ZKNProxyCertificate(ZKNCachingAllocator* allocator = nullptr) : m_allocator(allocator) {}
    int initialize(const ZKNWebReqCertQuestion* question);

    /* 0x35f02002 for a field the plug-in did not send. */
    unsigned long getIssuerDN(ZKNStringRef* dn) override;
    unsigned long getSubjectDN(ZKNStringRef* dn) override;
    unsigned long getSerialNumber(ZKNStringRef* serial) override;

private:
    const ZKNWebReqCertQuestion* m_question = nullptr;
    ZKNCachingAllocator* m_allocator;
};

#endif
