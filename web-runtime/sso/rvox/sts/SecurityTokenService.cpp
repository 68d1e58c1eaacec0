#include "rvox/SecurityTokenService.h"


#include "bexsec_axiscpp/Call.h"

using namespace bexsec_axiscpp;

namespace {

constexpr const char* kAnswerElement = "RequestSecurityTokenResponseCollection";

}  // namespace

SecurityTokenService::SecurityTokenService() : Stub(kDefaultEndpoint, APTHTTP1_1) {}

SecurityTokenService::SecurityTokenService(const char* endpoint, AXIS_PROTOCOL_TYPE protocol)
    : Stub(endpoint, protocol) {}

AnyType* SecurityTokenService::RequestSecurityToken(const AnyType* request) {
    return run("RequestSecurityToken", "", request);
}

AnyType* SecurityTokenService::RequestSecurityTokenCollection(const AnyType* request) {
    return run("RequestSecurityTokenCollection", "null", request);
}

AnyType* SecurityTokenService::run(const char* operation, const char* action, const AnyType* request) {
    return invokeDocument(action, operation, dvwsts::kWsTrust13, kAnswerElement, request,
                          std::span<const std::string>(&secure_, 1));
}
