#include "AuthzService.h"

#include <cstdarg>
#include <cstdint>

#include "NROXRequest.h"
#include "bexsec_axiscpp/Call.h"

using namespace bexsec_axiscpp;

namespace {

std::string g_action = std::string(NROXRequest::kDefaultServiceURI) + AuthzService::kActionPath;

}  // namespace

void AuthzService::setActionURI(const std::string& uri) { g_action = uri; }

AuthzService::AuthzService() : Stub("http://localhost:9080/nrox/authz/services/AuthzService", APTHTTP1_1) {}

AuthzService::AuthzService(const char* endpoint, AXIS_PROTOCOL_TYPE protocol) : Stub(endpoint, protocol) {}

AuthzService::~AuthzService() = default;

void AuthzService::SetSecure(const char* text, ...) {
    va_list args;
    va_start(args, text);
    int count = 0;
    for (const char* t = text; t != nullptr && count < 8; t = va_arg(args, const char*)) {
        secure_[count++] = reinterpret_cast<uintptr_t>(t) == 1 ? "true" : t;
    }
    va_end(args);
    if (count == 6) secure_[6] = "false";
}

AnyType* AuthzService::EvaluateXACML(const AnyType* request) {
    return invokeDocument(g_action.c_str(), "Request", kXacmlContext, "Response", request, secure_);
}
