// Stand-in of the policy attribute lists: until authorization fills them
// from the decision, no policy names ICAP resources or transformation rules
// unless a test sets them.
#include <mutex>

#include "azn/pop_attrs.h"

namespace {
std::mutex attrsMutex;
const char* const* icapNames = nullptr;
const char* requestRuleName = nullptr;
const char* responseRuleName = nullptr;
}  // namespace

const char* const* pop_attrs_icap_names(h_s_t*) {
    std::lock_guard<std::mutex> hold(attrsMutex);
    return icapNames;
}

void pop_attrs_transformation_rules(h_s_t*, const char** requestRule, const char** responseRule) {
    std::lock_guard<std::mutex> hold(attrsMutex);
    if (requestRule != nullptr) *requestRule = requestRuleName;
    if (responseRule != nullptr) *responseRule = responseRuleName;
}

void pop_attrs_standin_set(const char* const* names, const char* requestRule, const char* responseRule) {
    std::lock_guard<std::mutex> hold(attrsMutex);
    icapNames = names;
    requestRuleName = requestRule;
    responseRuleName = responseRule;
}
