// A site's mapping library as the tests install it: it works in ISO-8859-1
// (the test locale) and maps the user "j\xf6rg" (Latin-1 bytes) to
// "j\xfcrgen", adding the attribute "mapped-by" = "pl\xf6x"; the user
// "mapme" becomes "j\xfcrgen" too, with "tagvalue_mapped" = "pl\xf6x" (a
// tag/value attribute a back end can be shown); the user "fail"
// is refused with status 7; every other user maps to itself. Extra
// attributes: "j\xf6rg" has "office" = "K\xf6ln".
#include <cstdlib>
#include <cstring>

#include "plox/plox.h"

namespace {

cdsso_attrlist* copy(const cdsso_attrlist* in) {
    if (in == nullptr) return nullptr;
    cdsso_attrlist* out = plox_create_usr_attr_list();
    for (int32_t i = 0; i < in->count; ++i) {
        const cdsso_user_attr* a = in->items[i];
        cdsso_user_attr* c = plox_create_usr_attr(a->name);
        for (int32_t v = 0; v < a->count; ++v) plox_add_value_to_attr(a->values[v], c);
        plox_add_attr_to_list(c, out);
    }
    return out;
}

void add(cdsso_attrlist* list, const char* name, const char* value) {
    cdsso_user_attr* a = plox_create_usr_attr(name);
    plox_add_value_to_attr(value, a);
    plox_add_attr_to_list(a, list);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int plox_map_usr(const cdsso_user_info* in, cdsso_user_info* out) {
    *out = {};
    if (std::strcmp(in->name, "fail") == 0) return 7;
    // The attribute list tells the test what arrived: "arrived-empty" when
    // the front handed over no list.
    out->attributes = copy(in->attributes);
    if (out->attributes == nullptr) {
        out->attributes = plox_create_usr_attr_list();
        add(out->attributes, "arrived-empty", "yes");
    }
    if (std::strcmp(in->name, "j\xf6rg") == 0) {
        out->name = strdup("j\xfcrgen");
        add(out->attributes, "mapped-by", "pl\xf6x");
    } else if (std::strcmp(in->name, "mapme") == 0) {
        out->name = strdup("j\xfcrgen");
        add(out->attributes, "tagvalue_mapped", "pl\xf6x");
    } else {
        out->name = strdup(in->name);
    }
    if (in->domain != nullptr) out->domain = strdup(in->domain);
    return 0;
}

__attribute__((visibility("default"))) int plox_get_usr_attributes(const char* user, cdsso_attrlist** out) {
    *out = nullptr;
    if (std::strcmp(user, "fail") == 0) return 9;
    if (std::strcmp(user, "j\xf6rg") == 0) {
        *out = plox_create_usr_attr_list();
        add(*out, "office", "K\xf6ln");
    }
    return 0;
}

}  // extern "C"
