/* The client certificate of a TLS session, as the web server gives it. */
#ifndef ZKN_CERTIFICATE_H
#define ZKN_CERTIFICATE_H

#include "zkn/zkn_strings.h"

class ZKNCertificate {
public:
    virtual ~ZKNCertificate() = default;
    virtual unsigned long getIssuerDN(ZKNStringRef* dn) = 0;
    virtual unsigned long getSubjectDN(ZKNStringRef* dn) = 0;
    virtual unsigned long getSerialNumber(ZKNStringRef* serial) = 0;
};

#endif
