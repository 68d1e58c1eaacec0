// The registry of compiled-in message tables. The array is replaced, never
// edited in place, when a table is added; the tables themselves are never
// copied and must live as long as the process.
#include <stdlib.h>
#include <string.h>

#include "bas_msgs.h"
#include "msg_internal.h"
#if KV_BUILD_DVS
#include "wsc_msgs.h"
#include "wsd_msgs.h"
#include "wsi_msgs.h"
#else
#include "pco_msgs.h"
#include "pic_msgs.h"
#endif

namespace {

struct RegistryEntry {
    const kv_msg_table_row_t* table;
    unsigned int count;
    unsigned long long lowest;
    unsigned long long highest;
};

RegistryEntry make_entry(const kv_msg_table_row_t* table, unsigned int count) {
    RegistryEntry e{table, count, 0, 0};
    // Only the low 32 bits of an id are the status code.
    if (count) e.lowest = e.highest = table[0].id & 0xffffffffULL;
    for (unsigned int i = 1; i < count; ++i) {
        unsigned long long id = table[i].id & 0xffffffffULL;
        if (id < e.lowest) e.lowest = id;
        if (id > e.highest) e.highest = id;
    }
    return e;
}

struct Registry {
    RegistryEntry* entries;
    unsigned int count;
    bool compiled_in;  // entries is the array below, not a malloc'd one
};

#if KV_BUILD_DVS
constexpr unsigned int kCompiledIn = 3;
#else
constexpr unsigned int kCompiledIn = 2;
#endif

RegistryEntry* compiled_in_entries() {
    // The session library's build carries the session components' tables.
    static RegistryEntry entries[] = {
#if KV_BUILD_DVS
        make_entry(dvqlv_client_svc_g_table, dvqlv_client_svc_g_table_count),
        make_entry(dvqlv_deploy_svc_g_table, dvqlv_deploy_svc_g_table_count),
        make_entry(dvqlv_if_svc_g_table, dvqlv_if_svc_g_table_count),
#else
        make_entry(kv_zkn_svc_msg_table, kv_zkn_svc_msg_table_count),
        make_entry(kv_zkn_config_svc_msg_table, kv_zkn_config_svc_msg_table_count),
#endif
    };
    return entries;
}

Registry& registry() {
    static Registry r{compiled_in_entries(), kCompiledIn, true};
    return r;
}

}  // namespace

extern "C" {

void kv_msg_define_msg_table(const kv_msg_table_row_t* table, unsigned int count,
                             unsigned long* status) {
    kv_msg_detail::ensure_initialised();
    kv_msg_detail::NoCancel no_cancel;
    kv_msg_detail::MutexHold hold(kv_msg_detail::message_mutex());
    Registry& r = registry();
    auto* grown = static_cast<RegistryEntry*>(malloc((r.count + 1) * sizeof(RegistryEntry)));
    if (!grown) {
        if (status) *status = kv_s_msg_nomem;
        return;
    }
    memcpy(grown, r.entries, r.count * sizeof(RegistryEntry));
    grown[r.count] = make_entry(table, count);
    if (!r.compiled_in) free(r.entries);
    r.entries = grown;
    r.compiled_in = false;
    ++r.count;
    if (status) *status = 0;
}

const char* kv_msg_get_default_msg(unsigned long code, unsigned long* status) {
    unsigned long long id = code ? (code & 0xffffffffUL) : kv_s_msg_success;
    kv_msg_detail::ensure_initialised();
    kv_msg_detail::NoCancel no_cancel;
    kv_msg_detail::MutexHold hold(kv_msg_detail::message_mutex());
    const Registry& r = registry();
    for (unsigned int i = 0; i < r.count; ++i) {
        const RegistryEntry& e = r.entries[i];
        if (!e.count || id < e.lowest || id > e.highest) continue;
        for (unsigned int row = 0; row < e.count; ++row) {
            if ((e.table[row].id & 0xffffffffULL) == id) {
                if (status) *status = 0;
                return e.table[row].text;
            }
        }
    }
    if (status) *status = kv_s_msg_not_in_table;
    return nullptr;
}

}  // extern "C"
