// One pooled engine stub of a member: made by the service factory, given the
// member's time-out, basic-authentication credentials, session maintenance
// (its connection is kept alive) and TLS settings, and marked failed after a
// transport failure so that its pool destroys it instead of keeping it.
#ifndef DVWSOAP_DVWSOAPHANDLE_H
#define DVWSOAP_DVWSOAPHANDLE_H

#include <ctime>
#include <string>

class DVWSOAPHandleConfig;
class DVWSOAPServiceFactory;
namespace bexsec_axiscpp {
class Stub;
}

class DVWSOAPHandle {
public:
    DVWSOAPHandle() = default;
    DVWSOAPHandle(const DVWSOAPHandle&) = delete;
    DVWSOAPHandle& operator=(const DVWSOAPHandle&) = delete;
    ~DVWSOAPHandle();

    // 0, 0x38CF0096 when the factory makes no stub, 0x38CF0B22 when setting
    // the stub up failed. The configuration and factory are remembered.
    unsigned long initialize(const DVWSOAPHandleConfig* config, DVWSOAPServiceFactory* factory);
    // A new stub with the remembered configuration.
    unsigned long reinitialize();

    // The stub, ready for a request (the accepted subjects handed to its
    // call again).
    bexsec_axiscpp::Stub* axisHandle();
    // 0, or 0x38CF0432 after a recorded failure (the handle is then failed).
    unsigned long checkStatus();
    // Records a failure; from the second attempt on it is logged
    // (QNFWA2852E). `attempt` is 0 for calls bound to a member.
    void handleException(const char* url, int attempt, const char* message, int code);
    void setTimeout(int seconds);
    int getTimeout() const { return timeout_; }
    void reset() {}

    bool failed() const { return failed_; }
    const DVWSOAPHandleConfig* config() const { return config_; }

private:
    friend class DVWSOAPHandleMgr;

    bool failed_ = false;
    bexsec_axiscpp::Stub* stub_ = nullptr;
    int failureCode_ = 0;
    bool failureRecorded_ = false;
    std::string validDnsProperty_;  // "valid-dns=0x<address>", empty for none
    const DVWSOAPHandleConfig* config_ = nullptr;
    DVWSOAPServiceFactory* factory_ = nullptr;
    int timeout_ = 0;
    DVWSOAPHandle* next_ = nullptr;
    std::time_t lastUsed_ = 0;
};

// The name the pool interfaces use.
using DVWSOAPHandleContainer = DVWSOAPHandle;

#endif
