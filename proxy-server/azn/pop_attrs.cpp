/*
 * Hands out the ICAP names and transformation rules kept in h->pop_attrs, which requestAuthorize
 * fills after its decision.
 */
#include "azn/pop_attrs.h"

#include "http/server/h_s_t.h"

const char* const* pop_attrs_icap_names(h_s_t* h) { return h->pop_attrs.icapNames(); }

// Either output may be null; without rules, both names become null.
void pop_attrs_transformation_rules(h_s_t* h, const char** requestRule, const char** responseRule) {
    const KXPOPAttrs::HTTPTransformationRules* rules = h->pop_attrs.transformationRules();
    if (requestRule != nullptr) *requestRule = rules != nullptr ? rules->request : nullptr;
    if (responseRule != nullptr) *responseRule = rules != nullptr ? rules->response : nullptr;
}
