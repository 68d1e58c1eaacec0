// The base of every SOAP request: execute runs it on a cluster. It takes a
// member (the bound one, or the cluster's choice), borrows a handle of the
// member's pool, lets the subclass send the request (soapCall), counts an
// engine exception as a transport failure and tries the same member once
// more, marks the member unavailable after its second failure and goes on
// to the next member, lets the subclass recognise an answer that asks for
// the cluster's recovery (the request is then sent once more), and maps the
// server's result to the caller's status.
#ifndef DVWSOAP_DVWSOAPCALL_H
#define DVWSOAP_DVWSOAPCALL_H

#include <cstdarg>
#include <string>

#include "dvwsoap/DVWSOAPHandleMgr.h"

class DVWSOAPCluster;
class DVWSOAPClusterMember;
class DVWSOAPTrace;

class DVWSOAPCall {
public:
    // Gets the final status of a queued call (DVWSOAPCallQueue).
    using CompletionCallback = void (*)(DVWSOAPCall* call, unsigned long status);

    // `waitForRecovery`: every attempt first waits while the cluster
    // recovers, and the call may start a recovery. A call bound to a member
    // uses that member only and never fails over (pings are bound).
    DVWSOAPCall(const char* requestName, bool waitForRecovery, DVWSOAPClusterMember* boundMember,
                DVWSOAPTrace* trace);
    DVWSOAPCall(const DVWSOAPCall&) = delete;
    DVWSOAPCall& operator=(const DVWSOAPCall&) = delete;
    virtual ~DVWSOAPCall();

    // The caller's status for the server's result: 0 and 0x38CF0432 as they
    // are; anything else is logged (QNFWA2851E) and becomes 0x38CF0B22.
    virtual unsigned long mapError(const char* clusterName, const char* requestName, unsigned long result);
    // Whether this answer means the cluster must run its recovery.
    virtual bool hasRecovered(unsigned long result);
    // Sends the request with the handle's stub and returns the server's
    // result code; `args` holds execute's variable arguments, from the first
    // on every attempt.
    virtual unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) = 0;

    // The final status. `*answered` (may be null) becomes true when a server
    // answered with a non-zero result. The handle stays in `ref` for the
    // caller to read the answer; release it afterwards.
    unsigned long execute(DVWSOAPCluster* cluster, DVWSOAPHandleMgr::HandleRef* ref, bool* answered, ...);

    const char* requestName() const { return requestName_.c_str(); }
    void setCompletionCallback(CompletionCallback callback) { completion_ = callback; }
    CompletionCallback completionCallback() const { return completion_; }

protected:
    DVWSOAPTrace* trace_;

private:
    friend class DVWSOAPCallQueue;

    std::string requestName_;
    bool waitForRecovery_;
    DVWSOAPClusterMember* boundMember_;
    DVWSOAPCall* next_ = nullptr;  // the call queue's link
    CompletionCallback completion_ = nullptr;
};

#endif
