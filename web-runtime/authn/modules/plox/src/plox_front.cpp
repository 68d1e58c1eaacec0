// The credential-mapping front: loads the site's mapping library once and
// hands it the user in the local code page. The library is loaded from the
// installation's own lib directory, never through the loader's search
// path, so that whoever starts the daemon cannot put another mapping (and
// so another user) in its place.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "kv/kv_base.h"
#include "plox/plox.h"
#include "webcore/dvw_utf8.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

using map_fn = int (*)(const cdsso_user_info*, cdsso_user_info*);
using attrs_fn = int (*)(const char*, cdsso_attrlist**);

// Runs load() a single time per process, whatever its outcome. A failed load is not retried: later
// calls find the pointers below still null and return 1 without logging again.
pthread_once_t load_once = PTHREAD_ONCE_INIT;
// Set together at the end of load() or both left null. They are read only after ensure_loaded(),
// whose pthread_once makes the writes visible to every calling thread, so no lock is needed.
map_fn library_map = nullptr;
attrs_fn library_attrs = nullptr;

void load() {
    // With an installation root of /tmp/r this becomes /tmp/r/opt/kvweb/lib/libplox-lcp.so; a null
    // result falls back to the fixed path.
    const char* installed = kv_get_path(PLOX_MAPPING_LIBRARY_PATH);
    const char* path = installed != nullptr ? installed : PLOX_MAPPING_LIBRARY_PATH;
    void* library = nullptr;
    char* error = nullptr;
    if (!kvw_shlib_open(path, &library, &error)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2085E, path, error != nullptr ? error : "");
        std::free(error);
        return;
    }
    void* map = nullptr;
    void* attrs = nullptr;
    if (!kvw_shlib_resolve(library, "plox_map_usr", &map, &error)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2086E, "plox_map_usr", path,
                   error != nullptr ? error : "");
        std::free(error);
        // No return here, so a library lacking both functions gets a message for each. The freed
        // text must be cleared before error is reused below.
        error = nullptr;
        map = nullptr;
    }
    if (!kvw_shlib_resolve(library, "plox_get_usr_attributes", &attrs, &error)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2086E, "plox_get_usr_attributes", path,
                   error != nullptr ? error : "");
        std::free(error);
        // Both calls or neither.
        return;
    }
    // Reached with null when only the first lookup failed; library_attrs then stays unset too.
    if (map == nullptr) return;
    library_map = reinterpret_cast<map_fn>(map);
    library_attrs = reinterpret_cast<attrs_fn>(attrs);
}

void ensure_loaded() { pthread_once(&load_once, load); }

// One text in the other code page; false when it cannot be converted.
// NULL stays NULL.
bool convert(const char* text, bool toLocal, char** out) {
    *out = nullptr;
    if (text == nullptr) return true;
    const size_t length = std::strlen(text);
    *out = toLocal ? dvw_utf8_to_local(text, length) : dvw_local_to_utf8(text, length);
    return *out != nullptr;
}

// A converted deep copy; an empty or absent list gives NULL.
bool convert(const cdsso_attrlist* list, bool toLocal, cdsso_attrlist** out) {
    *out = nullptr;
    if (list == nullptr || list->count <= 0) return true;
    cdsso_attrlist* copy = plox_create_usr_attr_list();
    for (int32_t i = 0; i < list->count; ++i) {
        const cdsso_user_attr* a = list->items[i];
        // Null entries are dropped, so the copy can hold fewer attributes than count.
        if (a == nullptr) continue;
        char* name = nullptr;
        if (!convert(a->name, toLocal, &name)) {
            plox_destroy_usr_attr_list(copy);
            return false;
        }
        cdsso_user_attr* c = plox_create_usr_attr(name);
        std::free(name);
        // Added before its values are converted, so that destroying the list on a later failure
        // covers this attribute as well.
        plox_add_attr_to_list(c, copy);
        for (int32_t v = 0; v < a->count; ++v) {
            char* value = nullptr;
            if (!convert(a->values[v], toLocal, &value)) {
                plox_destroy_usr_attr_list(copy);
                return false;
            }
            plox_add_value_to_attr(value, c);
            std::free(value);
        }
    }
    *out = copy;
    return true;
}

bool convert(const cdsso_user_info& in, bool toLocal, cdsso_user_info* out) {
    *out = {};
    if (convert(in.name, toLocal, &out->name) && convert(in.domain, toLocal, &out->domain) &&
        convert(in.attributes, toLocal, &out->attributes))
        return true;
    // Releases what was converted before the failure: if the name succeeds and the domain does
    // not, the name is freed and out ends up all null.
    plox_free_user_info(out);
    return false;
}

}  // namespace

extern "C" {

void plox_free_user_info(cdsso_user_info* info) {
    if (info == nullptr) return;
    std::free(info->name);
    std::free(info->domain);
    plox_destroy_usr_attr_list(info->attributes);
    *info = {};
}

// Converts the user to the local code page, calls the library, and converts its answer back. The
// front's own failures give 1, while a library status such as 7 is passed through unchanged.
int plox_map_usr(const cdsso_user_info* in, cdsso_user_info* out) {
    if (out == nullptr) return 1;
    *out = {};
    ensure_loaded();
    if (library_map == nullptr || in == nullptr) return 1;
    cdsso_user_info local{};
    if (!convert(*in, true, &local)) return 1;
    cdsso_user_info mapped{};
    const int status = library_map(&local, &mapped);
    // Freed before mapped is read, so the library must return its own allocations and never
    // pointers into its input.
    plox_free_user_info(&local);
    if (status != 0) {
        // A failing library may still have filled some members.
        plox_free_user_info(&mapped);
        return status;
    }
    const bool converted = convert(mapped, false, out);
    plox_free_user_info(&mapped);
    return converted ? 0 : 1;
}

int plox_get_usr_attributes(const char* user, cdsso_attrlist** out) {
    if (out == nullptr) return 1;
    *out = nullptr;
    ensure_loaded();
    if (library_attrs == nullptr) return 1;
    char* local = nullptr;
    // A null user converts successfully and reaches the library as null.
    if (!convert(user, true, &local)) return 1;
    cdsso_attrlist* found = nullptr;
    const int status = library_attrs(local, &found);
    std::free(local);
    if (status != 0) {
        plox_destroy_usr_attr_list(found);
        return status;
    }
    // An empty list from the library comes out as NULL with status 0.
    const bool converted = convert(found, false, out);
    plox_destroy_usr_attr_list(found);
    return converted ? 0 : 1;
}

}  // extern "C"
