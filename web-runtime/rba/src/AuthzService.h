// The decision service's stub: one document-style operation, "Request" in
// the XACML 2.0 context namespace, with "any" content in and out.
#ifndef RBA_AUTHZSERVICE_H
#define RBA_AUTHZSERVICE_H

#include <string>

#include "bexsec_axiscpp/AxisTypes.h"
#include "bexsec_axiscpp/Stub.h"

inline constexpr const char* kXacmlContext = "urn:oasis:names:tc:xacml:2.0:context:schema:os";

class AuthzService : public bexsec_axiscpp::Stub {
public:
    AuthzService();
    AuthzService(const char* endpoint, bexsec_axiscpp::AXIS_PROTOCOL_TYPE protocol);
    ~AuthzService() override;

    // The answer's content (freed with nrox_eas_cleanup), or null. A SOAP
    // fault is thrown as OtherFaultException; other engine exceptions pass.
    bexsec_axiscpp::AnyType* EvaluateXACML(const bexsec_axiscpp::AnyType* request);
    // Up to eight TLS setting texts from a null-ended list; an argument of
    // numeric value 1 is "true", and a seventh "false" follows six texts.
    void SetSecure(const char* text, ...);

    // The SOAPAction of the requests: the service URI and this path.
    static constexpr const char* kActionPath = "/nrox/AuthzService/XACML";
    static void setActionURI(const std::string& uri);

private:
    std::string secure_[8];
};

#endif
