// One configured Kerberos service principal of SPNEGO logins and the
// server credential the authentication framework gave for it at start-up.
#ifndef KX_AUTHN_KXSPNEGOCONFIG_H
#define KX_AUTHN_KXSPNEGOCONFIG_H

#include <cstdint>
#include <string>

#include "zfc/ZObject.h"

class KXSpnegoConfig : public ZObject_7_0_0 {
public:
    KXSpnegoConfig(std::string principal, const unsigned char* credential, uint32_t length)
        : principal_(std::move(principal)), credential_(credential), length_(length) {}

    const std::string& principal() const { return principal_; }
    const unsigned char* credential() const { return credential_; }
    uint32_t credentialLength() const { return length_; }

    // Identity of the credential bytes, which a clone shares.
    std::uint32_t hash() const override;
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override;

private:
    std::string principal_;
    const unsigned char* credential_;  // kept for the life of the process
    uint32_t length_;
};

#endif
