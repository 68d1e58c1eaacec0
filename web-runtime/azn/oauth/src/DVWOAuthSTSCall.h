// The validation call: the request content as a RequestSecurityToken of the
// token service. Arguments of execute: the request content and where the
// answer's content goes (AnyType**, left null without an answer).
#ifndef OAUTH_DVWOAUTHSTSCALL_H
#define OAUTH_DVWOAUTHSTSCALL_H

#include "dvwsoap/DVWSOAPCall.h"

class DVWOAuthSTSCall : public DVWSOAPCall {
public:
    explicit DVWOAuthSTSCall(DVWSOAPTrace* trace) : DVWSOAPCall("RequestSecurityToken", true, nullptr, trace) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

#endif
