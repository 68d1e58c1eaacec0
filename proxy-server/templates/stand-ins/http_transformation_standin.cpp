// Stand-in of the transformation engine: it holds no rules, so a rule
// name changes nothing, unless a test installs what its rules do.
#include <mutex>

#include "templates/http_transformation.h"
#include "templates/templates_standins.h"

namespace {
std::mutex rulesMutex;
HttpTransRequestRule requestRule;
HttpTransResponseRule responseRule;
}  // namespace

int32_t httptrans_process_request(const char* rule, HTTPRequest* request, HTTPResponse* response, h_s_t* h) {
    HttpTransRequestRule apply;
    {
        std::lock_guard<std::mutex> hold(rulesMutex);
        apply = requestRule;
    }
    return apply ? apply(rule, request, response, h) : 0;
}

int32_t httptrans_process_response(const char* rule, HTTPResponse* response) {
    HttpTransResponseRule apply;
    {
        std::lock_guard<std::mutex> hold(rulesMutex);
        apply = responseRule;
    }
    return apply ? apply(rule, response) : 0;
}

void httptrans_standin_set(HttpTransRequestRule onRequest, HttpTransResponseRule onResponse) {
    std::lock_guard<std::mutex> hold(rulesMutex);
    requestRule = std::move(onRequest);
    responseRule = std::move(onResponse);
}

std::size_t HTTPTransformationEngine::ruleCount() const {
    std::lock_guard<std::mutex> hold(rulesMutex);
    return requestRule || responseRule ? 1 : 0;
}
