/*
 * Wraps one Axis stub, set up from a pool's shared configuration, and remembers whether a call on
 * it failed. Callers obtain the stub through axisHandle(), pass exceptions to handleException()
 * and then ask checkStatus() for the outcome. reinitialize() swaps in a new stub with the same
 * settings.
 */
#include "dvwsoap/DVWSOAPHandle.h"

#include <cstdio>
#include <exception>

#include "bexsec_axiscpp/Stub.h"
#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

DVWSOAPHandle::~DVWSOAPHandle() { delete stub_; }

// The first configuration and factory are kept, and later arguments are ignored. The handle stores
// only pointers, so both must outlive it. An existing stub is not deleted here; reinitialize()
// does that first.
unsigned long DVWSOAPHandle::initialize(const DVWSOAPHandleConfig* config, DVWSOAPServiceFactory* factory) {
    if (config_ == nullptr) {
        config_ = config;
        factory_ = factory;
    }
    if (config_ == nullptr || factory_ == nullptr) return QNFWA2850E;
    try {
        stub_ = factory_->makeStub();
        if (stub_ == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA0150E);
            return QNFWA0150E;
        }
        setTimeout(config_->timeout());
        if (*config_->user() != '\0') stub_->setUsername(config_->user());
        if (*config_->password() != '\0') stub_->setPassword(config_->password());
        stub_->setMaintainSession(true);
        validDnsProperty_.clear();
        if (config_->secure()) {
            stub_->setTransportProtocol(bexsec_axiscpp::APTHTTPS);
            if (config_->validDNs() != nullptr) {
                // The transport property carries text, so the list's address is passed as hex: a
                // list at 0x7f10 gives "valid-dns=0x7f10". The list itself is not copied and must
                // stay in place while the stub is used.
                char text[64];
                std::snprintf(text, sizeof text, "valid-dns=0x%lx", reinterpret_cast<unsigned long>(config_->validDNs()));
                validDnsProperty_ = text;
            }
            factory_->SetSecure(stub_, config_->environmentText());
        } else {
            stub_->setTransportProtocol(bexsec_axiscpp::APTHTTP1_1);
        }
    } catch (...) {
        // Deleting and clearing the stub keeps the destructor from freeing it again.
        delete stub_;
        stub_ = nullptr;
        return QNFWA2850E;
    }
    failed_ = false;
    failureRecorded_ = false;
    failureCode_ = 0;
    return 0;
}

unsigned long DVWSOAPHandle::reinitialize() {
    delete stub_;
    stub_ = nullptr;
    return initialize(config_, factory_);
}

// Sets the property again on each request for the stub. Returns null if no stub could be made.
bexsec_axiscpp::Stub* DVWSOAPHandle::axisHandle() {
    if (stub_ != nullptr && !validDnsProperty_.empty())
        stub_->getCall()->setTransportProperty(bexsec_axiscpp::VALID_DNS_PROPERTY, validDnsProperty_.c_str());
    return stub_;
}

// Turns a recorded exception into the failed state. Until this is called, handleException() has
// only noted the failure.
unsigned long DVWSOAPHandle::checkStatus() {
    if (!failureRecorded_) return 0;
    failed_ = true;
    return QNFWA1074E;
}

// Each failure is recorded, but the first attempt is not logged, since a retry may succeed. The
// code is passed as signed and unsigned, so -1 also appears as 4294967295.
void DVWSOAPHandle::handleException(const char* url, int attempt, const char* message, int code) {
    if (attempt >= 2)
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2852E, url, message, code,
                   static_cast<unsigned>(code));
    failureCode_ = code;
    failureRecorded_ = true;
}

void DVWSOAPHandle::setTimeout(int seconds) {
    timeout_ = seconds;
    if (stub_ != nullptr) stub_->setTransportTimeout(seconds);
}
