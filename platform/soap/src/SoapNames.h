// The namespaces of SOAP 1.1 envelopes and of schema instance attributes.
#ifndef BEXSEC_AXISCPP_SOAPNAMES_H
#define BEXSEC_AXISCPP_SOAPNAMES_H

namespace bexsec_axiscpp::soapnames {

inline constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kEnvelopePrefix = "soapenv";
inline constexpr const char* kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace bexsec_axiscpp::soapnames

#endif
