// The utility library's set of the configuration interface: single keys and
// whole stanzas read through the typed loader.
#include <cstdlib>
#include <string>

#include "webcore/dvw_memory.h"
#include "webcore/kvw_config.h"

namespace {

// Stanza "a" with qualifier "b" gives "a:b". A null qualifier leaves "a", but an empty one still
// adds the colon: "a:".
std::string stanza_name(const char* stanza, const char* qualifier) {
    std::string name = stanza != nullptr ? stanza : "";
    if (qualifier != nullptr) {
        name += ':';
        name += qualifier;
    }
    return name;
}

}  // namespace

extern "C" {

bool kvw_load_entry(const char* path, const char* stanza, const char* qualifier, const char* key,
                    char*** values, int flags) {
    if (values == nullptr) return false;
    *values = nullptr;
    const std::string name = stanza_name(stanza, qualifier);
    // The item borrows the text of name, which must outlive the load. Both trailing settings are
    // 1, so a missing key is no error to the loader and leaves the target untouched.
    config_item_t item = {CONFIG_TYPE_LIST, name.c_str(), key, values, 1, 1};
    const bool loaded = (flags & KVW_LOAD_LITERAL) != 0 ? config_item_load_literal(path, &item, 1)
                                                        : config_item_load(path, &item, 1);
    // The loader also reports success for a missing key; the pointer, still null from above, is
    // what tells that case apart and makes the result false.
    if (loaded && *values != nullptr) return true;
    kvw_release_entry_data(*values);
    *values = nullptr;
    return false;
}

// Relies on the closing null pointer to find the end, so an array passed here must keep it.
void kvw_release_entry_data(char** values) {
    if (values == nullptr) return;
    for (char** v = values; *v != nullptr; ++v) std::free(*v);
    std::free(values);
}

bool kvw_load_stanza(const char* path, const char* stanza, const char* qualifier,
                     kvw_stanza_pair_t** pairs) {
    if (pairs == nullptr) return false;
    *pairs = nullptr;
    const std::string name = stanza_name(stanza, qualifier);
    config_stanza_t list = {};
    // Here the item is not optional: a missing stanza is reported by the loader and the call
    // returns false.
    config_item_t item = {CONFIG_TYPE_STANZA, name.c_str(), nullptr, &list, 0, 0};
    if (!config_item_load(path, &item, 1)) return false;
    // The extra zeroed pair marks the end for kvw_release_stanza_data. An empty stanza therefore
    // succeeds with an array holding just that pair, not with null.
    auto* out = static_cast<kvw_stanza_pair_t*>(xcalloc(list.count + 1, sizeof(kvw_stanza_pair_t)));
    for (uint32_t i = 0; i < list.count; ++i) {
        // The texts change owner; only the entry array is freed.
        out[i].name = list.entries[i].name;
        out[i].value = list.entries[i].value;
    }
    std::free(list.entries);
    *pairs = out;
    return true;
}

void kvw_release_stanza_data(kvw_stanza_pair_t* pairs) {
    if (pairs == nullptr) return;
    // Ends only where both texts are null; a pair with one of them missing is still released.
    for (kvw_stanza_pair_t* p = pairs; p->name != nullptr || p->value != nullptr; ++p) {
        std::free(p->name);
        std::free(p->value);
    }
    std::free(pairs);
}

}  // extern "C"
