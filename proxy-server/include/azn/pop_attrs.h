// The protected-object-policy lists the authorization of a request left in
// its handle, as junction dispatch reads them: the ICAP resources to run and
// the HTTP transformation rules to apply.
#ifndef KX_AZN_POP_ATTRS_H
#define KX_AZN_POP_ATTRS_H

struct h_s_t;

// The null-terminated list of ICAP resource names (request and response
// side alike), or null when the policy names none.
const char* const* pop_attrs_icap_names(h_s_t* h);
// The transformation rules: the policy's first "Request=<name>" and
// "Response=<name>" values, whole (each null when the policy names none);
// the transformation engine reads the name after the prefix.
void pop_attrs_transformation_rules(h_s_t* h, const char** requestRule, const char** responseRule);

#endif
