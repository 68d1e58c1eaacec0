#include "bexsec_axiscpp/Stub.h"

#include <strings.h>

#include <optional>

#include "bexsec_axiscpp/AxisException.h"

namespace bexsec_axiscpp {

Stub::Stub(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : call_(std::make_unique<Call>(this)) {
    settings_.endpoint = endpoint != nullptr ? endpoint : "";
    settings_.protocol = protocol;
}

Stub::~Stub() = default;

void Stub::setEndPoint(const char* url) { settings_.endpoint = url != nullptr ? url : ""; }
void Stub::setTransportTimeout(long seconds) { settings_.timeoutSeconds = seconds > 0 ? seconds : 0; }
void Stub::setUsername(const char* user) { settings_.user = user != nullptr ? user : ""; }
void Stub::setPassword(const char* password) { settings_.password = password != nullptr ? password : ""; }
void Stub::setMaintainSession(bool on) { settings_.maintainSession = on; }
void Stub::setTransportProtocol(AXIS_PROTOCOL_TYPE protocol) { settings_.protocol = protocol; }
void Stub::setAnswerLimit(size_t bytes) { settings_.answerLimit = bytes; }
void Stub::setLoopbackOnly(bool on) { settings_.loopbackOnly = on; }

void Stub::setTransportProperty(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') return;
    const std::string text = value != nullptr ? value : "";
    for (auto& property : settings_.properties) {
        if (strcasecmp(property.first.c_str(), name) == 0) {
            property.second = text;
            return;
        }
    }
    settings_.properties.emplace_back(name, text);
}

HeaderBlock* Stub::createSOAPHeaderBlock(const char* localName, const char* uri, const char* prefix) {
    headerBlocks_.push_back(std::make_unique<HeaderBlock>(localName != nullptr ? localName : "",
                                                          prefix != nullptr ? prefix : "", uri != nullptr ? uri : ""));
    return headerBlocks_.back().get();
}

void Stub::deleteSOAPHeaderBlocks() { headerBlocks_.clear(); }

void Stub::applyUserPreferences() { call_->applySettings(settings_); }

AnyType* Stub::invokeDocument(const char* action, const char* operation, const char* ns, const char* answerElement,
                              const AnyType* request, std::span<const std::string> secure) {
    Call* call = getCall();
    if (call->initialize(DOC_PROVIDER) != AXIS_SUCCESS) return nullptr;
    AnyType* answer = nullptr;
    try {
        if (call->getTransportProperty("SOAPAction", false) == nullptr)
            call->setTransportProperty(SOAPACTION_HEADER, action);
        call->setSOAPVersion(SOAP_VER_1_1);
        call->setOperation(operation, ns);
        for (const std::string& text : secure)
            if (!text.empty()) call->setTransportProperty(SECURE_PROPERTIES, text.c_str());
        applyUserPreferences();
        call->addAnyObject(request);
        if (call->invoke() == AXIS_SUCCESS && call->checkMessage(answerElement, ns) == AXIS_SUCCESS)
            answer = call->getAnyObject();
        call->unInitialize();
    } catch (const AxisException& e) {
        freeAnyType(answer);
        if (e.getExceptionCode() == AXISC_SOAP_FAULT) {
            std::optional<OtherFaultException> fault = call->faultException(nullptr, nullptr);
            call->unInitialize();
            if (fault) throw *fault;
        }
        call->unInitialize();
        throw;
    }
    return answer;
}

}  // namespace bexsec_axiscpp
