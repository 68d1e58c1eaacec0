// The identity record of the direct modules and its extended attributes.
#include <cstdlib>
#include <cstring>

#include "webcore/authmech.h"
#include "wwa_msgs.h"

extern "C" void add_extended_attribute(yt_ident_attrs_t* list, const char* name, const char* value,
                                       unsigned long* status) {
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    st = 0;
    if (list == nullptr || name == nullptr || value == nullptr) return;
    auto* grown = static_cast<yt_ident_attr_t*>(std::realloc(list->pairs, (list->count + 1u) * sizeof(yt_ident_attr_t)));
    if (grown == nullptr) {
        st = 0x1321206f;
        return;
    }
    list->pairs = grown;
    char* n = strdup(name);
    char* v = strdup(value);
    if (n == nullptr || v == nullptr) {
        std::free(n);
        std::free(v);
        st = QNFWA0150E;
        return;
    }
    list->pairs[list->count].name = n;
    list->pairs[list->count].value = v;
    ++list->count;
}

extern "C" void authmech_ident_cleanup(kv_pam_handle_t* handle, void* identity, int status) {
    (void)handle;
    (void)status;
    auto* record = static_cast<yt_identity_t*>(identity);
    if (record == nullptr) return;
    // Kinds other than 0, 1 and 2 do not own their name.
    if (record->type <= 2) std::free(record->name);
    std::free(record->mech_info);
    std::free(record->user_info);
    for (uint32_t i = 0; record->attrs.pairs != nullptr && i < record->attrs.count; ++i) {
        std::free(record->attrs.pairs[i].name);
        std::free(record->attrs.pairs[i].value);
    }
    std::free(record->attrs.pairs);
    std::free(record);
}
