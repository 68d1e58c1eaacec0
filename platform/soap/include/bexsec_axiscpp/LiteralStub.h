// The base of the hand-written stubs of document/literal services whose
// secure-transport arguments come as a list (SetSecure): one request is the
// operation element of the service namespace, the parameters the stub adds,
// and the "<operation>Response" answer whose "<operation>Return" child the
// stub reads.
#ifndef BEXSEC_AXISCPP_LITERALSTUB_H
#define BEXSEC_AXISCPP_LITERALSTUB_H

#include <functional>
#include <string>
#include <vector>

#include "bexsec_axiscpp/Stub.h"

namespace bexsec_axiscpp {

class LiteralStub : public Stub {
public:
    LiteralStub(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : Stub(endpoint, protocol) {}

    // Keeps up to 8 secure arguments of a null-terminated list; the pointer
    // value 1 stands for "true", and exactly six get a seventh "false".
    void SetSecure(const char* first, ...);
    // Hands the kept secure arguments to the call (transport property 5);
    // every request does.
    void includeSecure();

protected:
    // Runs one operation of namespace `ns`: addParameters(call) adds the
    // request's children, then read(call, "<operation>Return") runs on an
    // accepted answer; an answer of another element is no answer, without
    // exception. Transport problems leave as the engine's exceptions; a SOAP
    // fault leaves as OtherFaultException with its "Fault" detail of
    // namespace `faultNs` (or, without one, the whole fault as XML text).
    void invokeLiteral(const char* operation, const char* ns, const char* faultNs,
                       const std::function<void(Call*)>& addParameters,
                       const std::function<void(Call*, const char*)>& read);

private:
    std::vector<std::string> secure_;
};

}  // namespace bexsec_axiscpp

#endif
