// MIME type table: exact rows, whole-type rows and one default.
#include "dvweb/mimetable.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "webcore/dvw_memory.h"
#include "wns_msgs.h"

extern "C" {

mimetable_t* mimetable_new(unsigned int size_hint) {
    auto* table = static_cast<mimetable_t*>(xcalloc(1, sizeof(mimetable_t)));
    const unsigned int size = size_hint == 0 ? 1 : size_hint;
    hash_table_create(&table->exact, size, path_hash_func);
    hash_table_create(&table->types, size, path_hash_func);
    return table;
}

void mimetable_put(mimetable_t* table, const char* pattern, void* value, unsigned long* status) {
    *status = 0;
    const char* slash = pattern != nullptr ? std::strchr(pattern, '/') : nullptr;
    bool valid = false;
    if (table != nullptr && slash != nullptr) {
        const std::string type(pattern, static_cast<size_t>(slash - pattern));
        const char* subtype = slash + 1;
        if (type == "*") {
            if (std::strcmp(subtype, "*") == 0) {
                table->default_value = value;
                valid = true;
            }
        } else if (!type.empty() && *subtype != '\0') {
            if (std::strcmp(subtype, "*") == 0) {
                hash_table_add(table->types, type.c_str(), value);
            } else {
                hash_table_add(table->exact, pattern, value);
            }
            valid = true;
        }
    }
    if (!valid) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_mimetype, svc_c_sev_error, QNFNS0450E,
                   pattern != nullptr ? pattern : "");
        *status = QNFNS0451E;
    }
}

void* mimetable_get(mimetable_t* table, const char* type, unsigned long* status) {
    *status = 0;
    if (table == nullptr || type == nullptr) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_mimetype, svc_c_sev_error, QNFNS0452E, "");
        *status = QNFNS0453E;
        return nullptr;
    }
    if (void* exact = hash_table_locate(table->exact, type)) return exact;
    const char* slash = std::strchr(type, '/');
    if (slash == nullptr) {
        *status = QNFNS0453E;
        return nullptr;
    }
    const std::string major(type, static_cast<size_t>(slash - type));
    if (void* whole = hash_table_locate(table->types, major.c_str())) return whole;
    return table->default_value;
}

void mimetable_delete(mimetable_t* table, void (*destroy_value)(void* value)) {
    if (table == nullptr) return;
    hash_table_destroy(&table->exact, destroy_value);
    hash_table_destroy(&table->types, destroy_value);
    free(table);
}

}  // extern "C"
