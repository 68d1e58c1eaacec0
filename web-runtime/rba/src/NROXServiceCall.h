// One evaluation call to the decision service. Arguments of execute: the
// request content and where the answer pointer goes (AnyType**, left as it
// is when the service answered with a fault).
#ifndef RBA_NROXSERVICECALL_H
#define RBA_NROXSERVICECALL_H

#include "dvwsoap/DVWSOAPCall.h"

class NROXServiceCall : public DVWSOAPCall {
public:
    NROXServiceCall(const char* name, bool recovery, DVWSOAPClusterMember* member, DVWSOAPTrace* trace)
        : DVWSOAPCall(name, recovery, member, trace) {}
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;
};

#endif
