// The identity mapping: every user stands for itself, with the attributes
// the token carried and no extra ones. Installed as the mapping library
// where a site maps nobody.
#include <cstdlib>
#include <cstring>

#include "plox/plox.h"

extern "C" {

__attribute__((visibility("default"))) int plox_map_usr(const cdsso_user_info* in, cdsso_user_info* out) {
    if (out == nullptr) return 1;
    *out = {};
    if (in == nullptr || in->name == nullptr) return 1;
    out->name = strdup(in->name);
    if (in->attributes != nullptr) {
        out->attributes = plox_create_usr_attr_list();
        for (int32_t i = 0; i < in->attributes->count; ++i) {
            const cdsso_user_attr* a = in->attributes->items[i];
            if (a == nullptr) continue;
            cdsso_user_attr* copy = plox_create_usr_attr(a->name);
            for (int32_t v = 0; v < a->count; ++v) plox_add_value_to_attr(a->values[v], copy);
            plox_add_attr_to_list(copy, out->attributes);
        }
    }
    return 0;
}

__attribute__((visibility("default"))) int plox_get_usr_attributes(const char*, cdsso_attrlist** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

}  // extern "C"
