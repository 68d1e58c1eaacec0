// The issue call of the token client: the user's PAC in a WS-Security
// header and the request content, sent as a RequestSecurityTokenCollection.
// Arguments of execute: the PAC text, the request content and where the
// answer's content goes (AnyType**, left null without an answer).
#ifndef RVOX_DVWRVOXREQUESTSECURITYTOKEN_H
#define RVOX_DVWRVOXREQUESTSECURITYTOKEN_H

#include "dvwsoap/DVWSOAPCall.h"

// The token service's own URIs of the credential's value type and of its
// base64 encoding, sent with the PAC.
inline constexpr const char* kRvoxPacValueType = "urn:corvane:names:XRVOX:1.0:token:pac";
inline constexpr const char* kRvoxPacEncodingType = "urn:corvane:names:XRVOX:1.0:encoding:base64";

class DVWRVOXRequestSecurityToken : public DVWSOAPCall {
public:
    explicit DVWRVOXRequestSecurityToken(DVWSOAPTrace* trace);
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

#endif
