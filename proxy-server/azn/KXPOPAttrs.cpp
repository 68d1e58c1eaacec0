/*
 * Turns the attributes a permission-info list carries into two forms held by the object: a
 * null-ended array of strings for ICAP, and a pair of request and response rules for HTTP
 * transformation. The type passed in picks the form, and each form is read and replaced apart from
 * the other. The strings taken from the list are held until a later populate of the same form
 * replaces them or clear() releases both forms.
 */
#include "azn/KXPOPAttrs.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "azn/acl_check.h"
#include "wwa_msgs.h"

namespace {

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

unsigned long KXPOPAttrs::populate(azn_attrlist_h_t permInfo, AttributeType type) {
    switch (type) {
        case ICAP: return populateICAP(permInfo);
        case HTTP_TRANSFORMATION: return populateHTTPTransformation(permInfo);
    }
    return 0;
}

unsigned long KXPOPAttrs::populateICAP(azn_attrlist_h_t permInfo) {
    unsigned int count = 0;
    unsigned long status = azn_attrlist_name_get_num(permInfo, vortane_perminfo_icap, &count);
    // With no such attribute the call ends here, so what an earlier populate stored stays in
    // place.
    if (status != 0 || count == 0) return status;
    // One slot more than the count stays null from calloc and ends the array: 2 names take 3
    // slots. The release loops here and in clear() stop at that null, as no count is stored.
    char** names = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
    if (names == nullptr) return QNFWA0150E;
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        status = azn_attrlist_get_entry_string_value(permInfo, vortane_perminfo_icap, i, &value);
        // A value that cannot be read stays visible as such to the ICAP
        // client, which then refuses an unknown resource.
        names[i] = status == 0 && value != nullptr ? value : strdup("azn-error-encountered");
    }
    // The old array goes only once the new one is filled, so a failed allocation above leaves it
    // untouched.
    if (icap_ != nullptr) {
        for (char** n = icap_; *n != nullptr; ++n) azn_release_string(n);
        std::free(icap_);
    }
    icap_ = names;
    return status;
}

unsigned long KXPOPAttrs::populateHTTPTransformation(azn_attrlist_h_t permInfo) {
    unsigned int count = 0;
    unsigned long status = azn_attrlist_name_get_num(permInfo, vortane_perminfo_httptransformation, &count);
    if (status != 0 || count == 0) return status;
    auto* rules = new (std::nothrow) HTTPTransformationRules;
    if (rules == nullptr) return QNFWA0150E;
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        status = azn_attrlist_get_entry_string_value(permInfo, vortane_perminfo_httptransformation, i, &value);
        if (status != 0 || value == nullptr) continue;
        // The first value with each prefix wins and is stored with its prefix. A second "Request="
        // value fails the null test, falls through to the last branch and is released there.
        if (rules->request == nullptr && starts_with(value, "Request=")) {
            rules->request = value;
        } else if (rules->response == nullptr && starts_with(value, "Response=")) {
            rules->response = value;
        } else {
            azn_release_string(&value);
        }
    }
    if (transformation_ != nullptr) {
        azn_release_string(&transformation_->request);
        azn_release_string(&transformation_->response);
        delete transformation_;
    }
    transformation_ = rules;
    return status;
}

unsigned long KXPOPAttrs::clear() {
    if (icap_ != nullptr) {
        for (char** n = icap_; *n != nullptr; ++n) azn_release_string(n);
        std::free(icap_);
        // The null marks the form as empty, so a repeated clear() or a later populate does not
        // release the same strings again.
        icap_ = nullptr;
    }
    if (transformation_ != nullptr) {
        azn_release_string(&transformation_->request);
        azn_release_string(&transformation_->response);
        delete transformation_;
        transformation_ = nullptr;
    }
    return 0;
}
