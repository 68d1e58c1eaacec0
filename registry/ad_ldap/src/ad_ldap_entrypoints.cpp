// The LDAP client library of the adapter, loaded once at run time and its
// entry points resolved by name.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "adldap/ad_ldap_handle.h"
#include "adldap/rspi.h"
#include "kv/kv_trace.h"

namespace {

const char* const kEntryPoints[] = {
    "ldap_add_s", "ldap_add_ext_s", "ldap_ber_free", "ldap_compare_ext", "ldap_compare_s", "ldap_count_attributes",
    "ldap_count_entries", "ldap_count_messages", "ldap_count_values", "ldap_count_values_len", "ldap_delete_s",
    "ldap_delete_ext_s", "ldap_err2string", "ldap_explode_dn", "ldap_first_attribute", "ldap_first_entry",
    "ldap_free_urldesc", "ldap_get_dn", "ldap_get_errno", "ldap_get_lderrno", "ldap_get_locale", "ldap_get_option",
    "ldap_get_values", "ldap_get_values_len", "ldap_init", "ldap_memfree", "ldap_modify_s", "ldap_modify_ext_s",
    "ldap_msgfree", "ldap_next_attribute", "ldap_next_entry", "ldap_result", "ldap_result2error", "ldap_sasl_bind_s",
    "ldap_search_ext", "ldap_search_ext_s", "ldap_search_s", "ldap_server_free_list", "ldap_server_locate",
    "ldap_set_locale", "ldap_set_option", "ldap_set_rebind_proc", "ldap_simple_bind", "ldap_simple_bind_s",
    "ldap_ssl_set_fips_mode_np", "ldap_ssl_set_suiteb_mode", "ldap_ssl_set_extn_sigalg", "ldap_ssl_client_init",
    "ldap_ssl_init", "ldap_unbind", "ldap_unbind_s", "ldap_url_parse", "ldap_value_free", "ldap_value_free_len",
    "ldap_xlate_local_to_utf8", "ldap_xlate_utf8_to_local"};
constexpr size_t kCount = sizeof kEntryPoints / sizeof kEntryPoints[0];
static_assert(kCount == 56);

bool optional(const char* name) {
    return std::strcmp(name, "ldap_ssl_set_fips_mode_np") == 0 || std::strcmp(name, "ldap_ssl_set_suiteb_mode") == 0 ||
           std::strcmp(name, "ldap_ssl_set_extn_sigalg") == 0;
}

std::mutex loadMutex;
void* library = nullptr;
void* entries[kCount] = {};

void trace(const char* text) {
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr) kv_trace(c, __FILE__, __LINE__, 6, "%s", text);
}

unsigned long loadEntrypoints() {
    const char* configured = std::getenv("ZEL_LDAP_CLIENT_LIB");
    std::string path;
    if (configured != nullptr && *configured != '\0') {
        path = configured;
    } else {
        // The product's own directory first in the library path of the
        // process (kept for the life of the process, as putenv wants).
        const char* old = std::getenv("LD_LIBRARY_PATH");
        const std::string value = std::string("LD_LIBRARY_PATH=/opt/corvane/ldap/V6.3/lib64:") + (old ? old : "");
        char* kept = strdup(value.c_str());
        if (kept == nullptr) {
            trace("_adldap_load_entrypoints(): Unable to allocate memory for library path.");
            return adldap::kAdNoMemory;
        }
        putenv(kept);
        path = "/opt/corvane/ldap/V6.3/lib64/libqdrldap.so";
    }
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (lib == nullptr) {
        const std::string text = "_adldap_load_entrypoints(): Unable to load ldap from the path : " + path +
                                 (configured != nullptr && *configured != '\0' ? "" : ".");
        trace(text.c_str());
        std::fprintf(stderr, "registry adapter: %s (%s)\n", text.c_str(), dlerror());
        return adldap::kAdLibraryUnusable;
    }
    void* found[kCount] = {};
    for (size_t i = 0; i < kCount; ++i) {
        found[i] = dlsym(lib, kEntryPoints[i]);
        if (found[i] == nullptr && !optional(kEntryPoints[i])) {
            char text[96];
            std::snprintf(text, sizeof text, "_adldap_load_entrypoints(): Failed to resolve entry %zu.", i + 1);
            trace(text);
            std::fprintf(stderr, "registry adapter: %s (%s in %s)\n", text, kEntryPoints[i], path.c_str());
            if (dlclose(lib) != 0) trace("_adldap_load_entrypoints(): Unable to unload LDAP lib.");
            return adldap::kAdLibraryUnusable;
        }
    }
    std::memcpy(entries, found, sizeof entries);
    library = lib;
    trace("_adldap_load_entrypoints(): Successfully resolved all entries.");
    return adldap::kAdOk;
}

}  // namespace

extern "C" {

unsigned long rspi_lib_init(void) {
    std::lock_guard lock(loadMutex);
    if (library != nullptr) return adldap::kAdOk;
    const unsigned long st = loadEntrypoints();
    trace(st == 0 ? "rspi_lib_init(): _Successfully load LDAP client library."
                  : "rspi_lib_init(): _adldap_load_entrypoints() failed to load LDAP client library.");
    return st;
}

void* rspi_ldap_entry(const char* name) {
    std::lock_guard lock(loadMutex);
    if (library == nullptr || name == nullptr) return nullptr;
    for (size_t i = 0; i < kCount; ++i)
        if (std::strcmp(kEntryPoints[i], name) == 0) return entries[i];
    return nullptr;
}

int rspi_router(void) { return 2; }
int rspi_version(void) { return 2; }
const char* rspi_registry_type(void) { return "active_directory_ldap"; }
int rspi_authn_type(void) { return 1; }
void* rspi_extensions(void) { return nullptr; }
int rspi_policylist_count(void) { return 0; }

}  // extern "C"
