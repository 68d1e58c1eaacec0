// The stub of a WS-Trust 1.3 security token service: its two operations
// carry "any" content in and out. The federated token client asks for
// token collections; the OAuth plug-in has single requests validated.
#ifndef RVOX_SECURITYTOKENSERVICE_H
#define RVOX_SECURITYTOKENSERVICE_H

#include <string>

#include "bexsec_axiscpp/AxisTypes.h"
#include "bexsec_axiscpp/Stub.h"

namespace dvwsts {

// WS-Trust 1.3 (OASIS, December 2005).
inline constexpr const char* kWsTrust13 = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";

}  // namespace dvwsts

class SecurityTokenService : public bexsec_axiscpp::Stub {
public:
    // The built-in endpoint, replaced by each member's URL.
    static constexpr const char* kDefaultEndpoint = "http://localhost:9080/TrustServerWST13/services/RequestSecurityToken";

    SecurityTokenService();
    SecurityTokenService(const char* endpoint, bexsec_axiscpp::AXIS_PROTOCOL_TYPE protocol);

    // The answer's content (the caller frees it with freeAnyType), or null
    // when the answer element is another one. A SOAP fault is thrown as
    // OtherFaultException; other engine exceptions pass on.
    bexsec_axiscpp::AnyType* RequestSecurityToken(const bexsec_axiscpp::AnyType* request);
    bexsec_axiscpp::AnyType* RequestSecurityTokenCollection(const bexsec_axiscpp::AnyType* request);

    // The member's TLS environment text, handed to every request.
    void SetSecure(const char* environment) { secure_ = environment != nullptr ? environment : ""; }

private:
    bexsec_axiscpp::AnyType* run(const char* operation, const char* action, const bexsec_axiscpp::AnyType* request);

    std::string secure_;
};

#endif
