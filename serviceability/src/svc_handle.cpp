// Serviceability handles: registration, callbacks, filters, sub-component
// tables and the program name.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "bas_msgs.h"
#include "kv/kv_msg.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

// One set of callbacks, added and removed as a unit. Each member may be null, so every use tests
// it first.
struct CallbackTriple {
    kv_svc_reg_cb_t on_register;
    kv_svc_reg_cb_t on_unregister;
    kv_svc_level_cb_t on_level;
};

// Registered handles in order of registration. Names are not checked for duplicates; lookups
// return the earliest match.
std::vector<kv_svc_handle_t> g_handles;
std::vector<CallbackTriple> g_callbacks;
char g_progname[32];

// Takes no mutex itself: the caller must hold it or run where no other thread can reach the handle
// and callback lists. The table is not copied, so it must outlive the handle.
kv_svc_handle_t register_unlocked(kv_svc_subcomp_t* table, const char* component,
                                  unsigned long* status) {
    *status = 0;
    kv_svc_handle_t handle = new (std::nothrow) kv_svc_handle_s;
    if (handle == nullptr) {
        *status = kv_s_svc_nomem;
        return nullptr;
    }
    try {
        handle->name = component != nullptr ? component : "";
        handle->table = table;
        // Counted once here, so the table must keep its number of rows while the handle exists.
        handle->table_count = subcomp_count(table);
        handle->owned = true;
        // The last step that can throw. If it does, the handle is not in the list yet and can
        // simply be deleted.
        g_handles.push_back(handle);
        handle->registered = true;
    } catch (const std::bad_alloc&) {
        delete handle;
        *status = kv_s_svc_nomem;
        return nullptr;
    }
    // Callbacks run after the handle is listed and, when called through kv_svc_register, with the
    // mutex held.
    for (const CallbackTriple& cb : g_callbacks)
        if (cb.on_register != nullptr) cb.on_register(handle->name.c_str(), table);
    return handle;
}

}  // namespace

std::vector<kv_svc_handle_t>& handle_table() { return g_handles; }

kv_svc_handle_t find_handle_locked(const char* component) {
    if (component == nullptr) return nullptr;
    for (kv_svc_handle_t h : g_handles)
        if (h->name == component) return h;
    return nullptr;
}

// A table ends at the row whose name is null; a null table counts as empty.
unsigned int subcomp_count(const kv_svc_subcomp_t* table) {
    unsigned int n = 0;
    if (table != nullptr)
        while (table[n].sc_name != nullptr) ++n;
    return n;
}

// An index past the end of the table is a caller's mistake; naming it "?"
// keeps the record instead of reading past the table.
const char* subcomp_name(kv_svc_handle_t handle, unsigned int index) {
    if (handle->table == nullptr || index >= handle->table_count) return "?";
    return handle->table[index].sc_name;
}

// Reports one row's new level to each level callback in order of registration. set_levels_locked
// calls it once the row is changed, with the mutex still held by its caller.
void notify_level_change(const char* component, const kv_svc_subcomp_t& row, unsigned int level) {
    for (const CallbackTriple& cb : g_callbacks)
        if (cb.on_level != nullptr) cb.on_level(component, row.sc_name, row.sc_descr_msgid, level);
}

}  // namespace kvsvc

using namespace kvsvc;

extern "C" {

kv_svc_handle_t kv_svc_register(kv_svc_subcomp_t* table, const char* component,
                                unsigned long* status) {
    SvcLock lock;
    return register_unlocked(table, component, status);
}

kv_svc_handle_t kv_svc_register2(kv_svc_subcomp_t* table, const char* component,
                                 unsigned long* status) {
    // Only the set-up is ensured here; unlike kv_svc_register, this does not lock.
    ensure_setup();
    return register_unlocked(table, component, status);
}

// Ends a handle's life: an owned handle is deleted, so the pointer and the name texts given out by
// kv_svc_inq_components become invalid. A null handle is accepted.
void kv_svc_unregister(kv_svc_handle_t handle, unsigned long* status) {
    *status = 0;
    if (handle == nullptr) return;
    SvcLock lock;
    close_list(handle->debug_routes);
    if (handle->registered) {
        // The callbacks are given the handle's own name text, so they must run before the delete
        // below.
        for (const CallbackTriple& cb : g_callbacks)
            if (cb.on_unregister != nullptr) cb.on_unregister(handle->name.c_str(), handle->table);
        g_handles.erase(std::remove(g_handles.begin(), g_handles.end(), handle), g_handles.end());
        handle->registered = false;
    }
    if (handle->owned) delete handle;
}

void kv_svc_register_callbacks(kv_svc_reg_cb_t on_register, kv_svc_reg_cb_t on_unregister,
                               kv_svc_level_cb_t on_level, unsigned long* status) {
    *status = 0;
    SvcLock lock;
    try {
        g_callbacks.push_back({on_register, on_unregister, on_level});
    } catch (const std::bad_alloc&) {
        *status = kv_s_svc_nomem;
    }
}

// Removes the first set in which all three pointers match. A set registered twice therefore has to
// be removed twice.
void kv_svc_unregister_callbacks(kv_svc_reg_cb_t on_register, kv_svc_reg_cb_t on_unregister,
                                 kv_svc_level_cb_t on_level, unsigned long* status) {
    SvcLock lock;
    for (auto it = g_callbacks.begin(); it != g_callbacks.end(); ++it) {
        if (it->on_register == on_register && it->on_unregister == on_unregister &&
            it->on_level == on_level) {
            g_callbacks.erase(it);
            *status = 0;
            return;
        }
    }
    *status = kv_s_svc_callbacks_not_found;
}

// Replaces both functions together. Passing a null control makes kv_svc_filter answer
// kv_s_svc_no_filter_control for this component.
void kv_svc_define_filter(kv_svc_handle_t handle, kv_svc_filter_fn_t filter,
                          kv_svc_filter_ctl_fn_t control, unsigned long* status) {
    *status = 0;
    if (handle == nullptr) return;
    SvcLock lock;
    handle->filter = filter;
    handle->filter_control = control;
}

void kv_svc_filter(const char* component, const char* arg1, const char* arg2,
                   unsigned long* status) {
    SvcLock lock;
    kv_svc_handle_t handle = find_handle_locked(component);
    if (handle == nullptr) {
        *status = kv_s_svc_unknown_component;
        return;
    }
    if (handle->filter_control == nullptr) {
        *status = kv_s_svc_no_filter_control;
        return;
    }
    *status = 0;
    // The control function runs with the mutex held. The status is set to 0 beforehand, so a
    // function that does not write it reports success.
    handle->filter_control(arg1, arg2, status);
}

void kv_svc_inq_components(kv_svc_string_array_t* out, unsigned long* status) {
    *status = 0;
    out->count = 0;
    out->list = nullptr;
    SvcLock lock;
    if (g_handles.empty()) return;
    char** names = static_cast<char**>(malloc(g_handles.size() * sizeof(char*)));
    if (names == nullptr) {
        *status = kv_s_svc_nomem;
        return;
    }
    // The texts belong to the handles and last as long as these do; just the array is newly
    // allocated. This differs from kv_svc_inq_routings, where each text is a copy.
    for (size_t i = 0; i < g_handles.size(); ++i)
        names[i] = const_cast<char*>(g_handles[i]->name.c_str());
    out->count = static_cast<unsigned int>(g_handles.size());
    out->list = names;
}

void kv_svc_inq_table(const char* component, kv_svc_table_info_t* out, unsigned long* status) {
    SvcLock lock;
    kv_svc_handle_t handle = find_handle_locked(component);
    if (handle == nullptr) {
        out->count = 0;
        out->table = nullptr;
        *status = kv_s_svc_unknown_component;
        return;
    }
    out->count = handle->table_count;
    // This is the live table given at registration, not a copy, so level changes show through it.
    out->table = handle->table;
    *status = 0;
}

kv_svc_handle_t kv_svc__component_to_handle(const char* component) {
    SvcLock lock;
    return find_handle_locked(component);
}

kv_svc_handle_t kv_svc__table_to_handle(const kv_svc_subcomp_t* table) {
    SvcLock lock;
    // Compares addresses, not contents; if several handles share a table, the earliest one is
    // returned.
    for (kv_svc_handle_t h : g_handles)
        if (h->table == table) return h;
    return nullptr;
}

// Descriptions become copies of the catalog texts: a catalog text belongs to
// the catalog cache and would dangle once its entry is evicted.
void kv_svc__translate(kv_svc_subcomp_table_t* table, unsigned long* status) {
    *status = 0;
    if (table == nullptr || table->translated || table->table == nullptr) return;
    // The first non-zero message id selects the catalog, and all rows are then looked up in that
    // one.
    unsigned int first_id = 0;
    for (kv_svc_subcomp_t* row = table->table; row->sc_name != nullptr; ++row) {
        if (row->sc_descr_msgid != 0) {
            first_id = row->sc_descr_msgid;
            break;
        }
    }
    if (first_id == 0) {
        // No row has a message id, so the table is marked as done and later calls return at the
        // first test.
        table->translated = 1;
        return;
    }
    unsigned long st = 0;
    kv_msg_cat_handle_t catalog = kv_msg_cat_open(first_id, &st);
    if (catalog == nullptr) {
        *status = st != 0 ? st : kv_s_msg_cat_open_failed;
        return;
    }
    for (kv_svc_subcomp_t* row = table->table; row->sc_name != nullptr; ++row) {
        if (row->sc_descr_msgid == 0) continue;
        const char* text = kv_msg_cat_get_msg(catalog, row->sc_descr_msgid, &st);
        // A text the catalog lacks leaves the row's description as it was and does not count as a
        // failure.
        if (text == nullptr) continue;
        char* copy = strdup(text);
        if (copy == nullptr) {
            *status = kv_s_svc_nomem;
            // Leaves the loop instead of returning, so that the catalog is still closed.
            break;
        }
        row->sc_descr = copy;
    }
    kv_msg_cat_close(catalog, &st);
    // After a failure the mark stays unset, and a later call tries again.
    if (*status == 0) table->translated = 1;
}

void kv_svc_set_progname(const char* name, unsigned long* status) {
    *status = 0;
    if (name == nullptr) return;
    SvcLock lock;
    // The first non-empty name wins and later calls are ignored without an error. At most 31
    // characters are kept.
    if (g_progname[0] != '\0') return;
    strncpy(g_progname, name, sizeof(g_progname) - 1);
    g_progname[sizeof(g_progname) - 1] = '\0';
}

// Returns the static buffer, which the caller must not free; it is an empty string until a name is
// set.
const char* kv_svc_get_progname(void) { return g_progname; }

}  // extern "C"
