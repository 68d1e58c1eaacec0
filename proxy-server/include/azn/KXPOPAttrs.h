// The protected-object-policy lists of one request, taken from its
// authorization decision: the ICAP resources the request passes through and
// the HTTP transformation rules for request and response. The request handle
// owns one; dispatch clears it before each authorization and the request
// clean-up after the request.
#ifndef KX_AZN_KXPOPATTRS_H
#define KX_AZN_KXPOPATTRS_H

#include "azn.h"

class KXPOPAttrs {
public:
    enum AttributeType { ICAP = 0, HTTP_TRANSFORMATION = 1 };

    // Each rule whole ("Request=..." / "Response=..."), or null.
    struct HTTPTransformationRules {
        char* request = nullptr;
        char* response = nullptr;
    };

    KXPOPAttrs() = default;
    ~KXPOPAttrs() { clear(); }
    KXPOPAttrs(const KXPOPAttrs&) = delete;
    KXPOPAttrs& operator=(const KXPOPAttrs&) = delete;

    // Fills one slot from a decision's permission information; the status of
    // the last read (0 when the attribute is absent and nothing is filled).
    unsigned long populate(azn_attrlist_h_t permInfo, AttributeType type);
    // The ICAP slot: a null-terminated array of resource names, or null.
    char** icapNames() const { return icap_; }
    // The transformation slot, or null.
    const HTTPTransformationRules* transformationRules() const { return transformation_; }
    // Releases both slots; a second clear does nothing.
    unsigned long clear();

private:
    unsigned long populateICAP(azn_attrlist_h_t permInfo);
    unsigned long populateHTTPTransformation(azn_attrlist_h_t permInfo);

    char** icap_ = nullptr;
    HTTPTransformationRules* transformation_ = nullptr;
};

#endif
