// Configuration callback tables over the typed loader.
#include "runtime/kvweb_cfgif.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "webcore/dvw_memory.h"

namespace {

kvw_config_interface_s g_plain;
kvw_config_interface_s g_qualified;
std::once_flag g_tables_once;

void build_tables() {
    g_plain = {kvweb_load_entry, kvweb_release_entry_data, kvweb_load_stanza,
               kvweb_release_stanza_data};
    g_qualified = g_plain;
    g_qualified.load_entry = kvweb_load_qualified_entry;
}

// "stanza" or "stanza:qualifier" in a new allocation the caller frees.
char* qualified_name(const char* stanza, const char* qualifier) {
    if (qualifier == nullptr) return xstrdup(stanza);
    const size_t s = std::strlen(stanza);
    const size_t q = std::strlen(qualifier);
    char* name = static_cast<char*>(xmalloc(s + q + 2));
    std::memcpy(name, stanza, s);
    name[s] = ':';
    std::memcpy(name + s + 1, qualifier, q + 1);
    return name;
}

}  // namespace

extern "C" {

const kvw_config_interface_s* kvweb_get_config_interface(void) {
    std::call_once(g_tables_once, build_tables);
    return &g_plain;
}

const kvw_config_interface_s* kvweb_get_qualified_config_interface(void) {
    std::call_once(g_tables_once, build_tables);
    return &g_qualified;
}

bool kvweb_load_entry(const char* config_file, const char* stanza, const char* qualifier,
                      const char* key, char*** values, int optional) {
    if (values == nullptr) return false;
    *values = nullptr;
    if (stanza == nullptr || key == nullptr) return false;
    char* name = qualified_name(stanza, qualifier);
    config_item_t item = {CONFIG_TYPE_LIST, name, key, values,
                          static_cast<unsigned char>(optional != 0), 1};
    const bool loaded = config_item_load(config_file, &item, 1);
    std::free(name);
    if (loaded && *values != nullptr && (*values)[0] != nullptr) return true;
    kvweb_release_entry_data(*values);
    *values = nullptr;
    return false;
}

bool kvweb_load_qualified_entry(const char* config_file, const char* stanza,
                                const char* qualifier, const char* key, char*** values,
                                int optional) {
    // The qualified stanza is only a refinement: its absence is no error.
    const int first_optional = qualifier != nullptr || optional != 0;
    if (kvweb_load_entry(config_file, stanza, qualifier, key, values, first_optional)) return true;
    if (qualifier == nullptr) return false;
    return kvweb_load_entry(config_file, stanza, nullptr, key, values, optional);
}

void kvweb_release_entry_data(char** values) { kvw_release_entry_data(values); }

bool kvweb_load_stanza(const char* config_file, const char* stanza, const char* qualifier,
                       kvw_stanza_pair_t** pairs) {
    if (pairs == nullptr) return false;
    *pairs = nullptr;
    if (stanza == nullptr) return false;
    char* name = qualified_name(stanza, qualifier);
    config_stanza_t list = {};
    config_item_t item = {CONFIG_TYPE_STANZA, name, nullptr, &list, 0, 0};
    const bool loaded = config_item_load(config_file, &item, 1);
    std::free(name);
    if (!loaded) return false;
    auto* out = static_cast<kvw_stanza_pair_t*>(xcalloc(list.count + 1, sizeof(kvw_stanza_pair_t)));
    for (uint32_t i = 0; i < list.count; ++i) {
        out[i].name = list.entries[i].name;  // the texts change owner
        out[i].value = list.entries[i].value;
    }
    std::free(list.entries);
    *pairs = out;
    return true;
}

void kvweb_release_stanza_data(kvw_stanza_pair_t* pairs) { kvw_release_stanza_data(pairs); }

}  // extern "C"
