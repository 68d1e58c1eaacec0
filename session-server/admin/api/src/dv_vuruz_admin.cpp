// The C interface of the administration client over its manager, handles
// and operations. Results are allocated with the C allocator; callers free
// them with dv_vuruz_admin_free.
#include "dvqlv/dv_vuruz_admin.h"

#include <stdlib.h>
#include <string.h>

#include <exception>
#include <new>

#include "DVQLVAdminHandle.h"
#include "DVQLVAdminMgr.h"
#include "DVQLVAdminOperations.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

namespace {

unsigned long noMemory() {
    KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0151E);
    return WMPSC0151E;
}

// Copies a C-heap text; false without memory.
bool copyText(const char* text, char** out) {
    *out = strdup(text != nullptr ? text : "");
    return *out != nullptr;
}

void identify(DVQLVAdminOperation& op, const dv_vuruz_admin_sec_info_t* who) {
    op.setVersionNumber(DV_VURUZ_ADMIN_VERSION);
    if (who != nullptr) op.setSecurityInfo(who->user_name, who->registry_name, who->user_session, who->password);
}

DVQLVAdminHandle* handleOf(void* handle) { return static_cast<DVQLVAdminHandle*>(handle); }

void freeMv(dv_vuruz_admin_mv_string_t* mv) {
    if (mv == nullptr) return;
    for (int i = 0; i < mv->count && mv->values != nullptr; ++i) free(mv->values[i]);
    free(mv->values);
    mv->count = 0;
    mv->values = nullptr;
}

}  // namespace

extern "C" {

unsigned long dv_vuruz_admin_create_mv_string(int count, const char* const* values, dv_vuruz_admin_mv_string_t* out) {
    out->count = count;
    out->values = nullptr;
    if (count <= 0) return 0;
    out->values = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
    if (out->values == nullptr) {
        out->count = 0;
        return noMemory();
    }
    for (int i = 0; i < count; ++i) {
        if (!copyText(values[i], &out->values[i])) {
            freeMv(out);
            return noMemory();
        }
    }
    return 0;
}

unsigned long dv_vuruz_admin_copy_mv_string(const dv_vuruz_admin_mv_string_t* source, dv_vuruz_admin_mv_string_t* out) {
    out->count = 0;
    out->values = nullptr;
    if (source == nullptr || source->count <= 0) return 0;
    return dv_vuruz_admin_create_mv_string(source->count, source->values, out);
}

unsigned long dv_vuruz_admin_free(dv_vuruz_admin_free_info_t* info) {
    if (info == nullptr) return 0;
    switch (info->kind) {
        case DV_VURUZ_ADMIN_FREE_MV_STRING:
            freeMv(static_cast<dv_vuruz_admin_mv_string_t*>(info->address));
            break;
        case DV_VURUZ_ADMIN_FREE_BLOCK:
            free(info->address);
            break;
        case DV_VURUZ_ADMIN_FREE_REALMS: {
            auto** slot = static_cast<dv_vuruz_admin_realm_info_t**>(info->address);
            if (slot == nullptr || *slot == nullptr) break;
            for (int i = 0; i < info->count; ++i) {
                free((*slot)[i].name);
                freeMv(&(*slot)[i].replica_sets);
            }
            free(*slot);
            *slot = nullptr;
            break;
        }
        case DV_VURUZ_ADMIN_FREE_REPLICAS: {
            auto** slot = static_cast<dv_vuruz_admin_replica_info_t**>(info->address);
            if (slot == nullptr || *slot == nullptr) break;
            for (int i = 0; i < info->count; ++i) free((*slot)[i].name);
            free(*slot);
            *slot = nullptr;
            break;
        }
        case DV_VURUZ_ADMIN_FREE_SESSIONS: {
            auto** slot = static_cast<dv_vuruz_admin_session_info_t**>(info->address);
            if (slot == nullptr || *slot == nullptr) break;
            for (int i = 0; i < info->count; ++i) {
                free((*slot)[i].session_index);
                free((*slot)[i].session_name);
            }
            free(*slot);
            *slot = nullptr;
            break;
        }
        case DV_VURUZ_ADMIN_FREE_STRING: {
            auto** slot = static_cast<char**>(info->address);
            if (slot == nullptr || *slot == nullptr) break;
            free(*slot);
            *slot = nullptr;
            break;
        }
        default:
            break;
    }
    return 0;
}

// The engine is linked into the library (one engine per process) rather
// than loaded by path, and no security-utility library exists to be
// initialised before it; neither step is taken.
unsigned long dv_vuruz_admin_initialize(int timeout, const dv_vuruz_admin_mv_string_t* urls,
                                        const dv_vuruz_admin_ssl_config_t* ssl, dv_vuruz_admin_trace_t trace,
                                        void** manager) {
    dvqlv_admin_client_trace_h = trace;
    auto* mgr = new (std::nothrow) DVQLVAdminMgr();
    if (mgr == nullptr) return noMemory();
    if (const unsigned long st = mgr->initialize(timeout, urls, ssl); st != 0) {
        delete mgr;
        return st;
    }
    std::set_terminate(__gnu_cxx::__verbose_terminate_handler);
    *manager = mgr;
    return 0;
}

void dv_vuruz_admin_shutdown(void** manager) {
    if (manager == nullptr) return;
    delete static_cast<DVQLVAdminMgr*>(*manager);
    *manager = nullptr;
}

unsigned long dv_vuruz_admin_create_handle(void* manager, void** handle) {
    if (manager == nullptr || handle == nullptr) return WMPSC0153E;
    DVQLVAdminHandle* h = nullptr;
    if (const unsigned long st = static_cast<DVQLVAdminMgr*>(manager)->createHandle(&h); st != 0) return st;
    *handle = h;
    return 0;
}

void dv_vuruz_admin_release_handle(void* manager, void** handle) {
    if (handle == nullptr) return;
    if (manager != nullptr && *handle != nullptr)
        static_cast<DVQLVAdminMgr*>(manager)->releaseHandle(static_cast<DVQLVAdminHandle*>(*handle));
    *handle = nullptr;
}

unsigned long dv_vuruz_admin_get_cluster_info(void* handle, const dv_vuruz_admin_sec_info_t* who, int* realm_count,
                                              dv_vuruz_admin_realm_info_t** realms, dv_vuruz_admin_key_info_t* key) {
    if (handle == nullptr) return WMPSC0153E;
    *realm_count = 0;
    *realms = nullptr;
    DVQLVAdminGetClusterInfoOp op(handleOf(handle));
    identify(op, who);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    const char* id = nullptr;
    unsigned long st = op.getKeyId(&id);
    if (st != 0) return st;
    if (!copyText(id, &key->key_id)) return noMemory();
    if ((st = op.getKeyCreationTime(&key->creation_time)) != 0 || (st = op.getKeyExpiryTime(&key->expiry_time)) != 0) {
        free(key->key_id);
        key->key_id = nullptr;
        return st;
    }
    const int count = op.resetRealmIter();
    if (count == 0) return 0;
    auto* out = static_cast<dv_vuruz_admin_realm_info_t*>(calloc(static_cast<size_t>(count), sizeof(dv_vuruz_admin_realm_info_t)));
    if (out == nullptr) {
        free(key->key_id);
        key->key_id = nullptr;
        return noMemory();
    }
    // The records start zeroed: on a failure all of them are freed.
    for (int i = 0; i < count && st == 0; ++i) {
        const char* name = nullptr;
        int sets = 0;
        char** names = nullptr;
        st = op.getNextRealm(&name, &sets, &names);
        if (st == 0 && !copyText(name, &out[i].name)) st = noMemory();
        if (st == 0) st = dv_vuruz_admin_create_mv_string(sets, names, &out[i].replica_sets);
    }
    if (st != 0) {
        dv_vuruz_admin_free_info_t info{DV_VURUZ_ADMIN_FREE_REALMS, count, &out};
        dv_vuruz_admin_free(&info);
        free(key->key_id);
        key->key_id = nullptr;
        return st;
    }
    *realm_count = count;
    *realms = out;
    return 0;
}

unsigned long dv_vuruz_admin_get_replica_set_info(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                                  const char* replica_set, int* replica_count,
                                                  dv_vuruz_admin_replica_info_t** replicas) {
    if (handle == nullptr) return WMPSC0153E;
    *replica_count = 0;
    *replicas = nullptr;
    DVQLVAdminGetRSetInfoOp op(handleOf(handle), replica_set);
    identify(op, who);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    const int count = op.resetReplicaIter();
    if (count <= 0) return 0;
    auto* out = static_cast<dv_vuruz_admin_replica_info_t*>(calloc(static_cast<size_t>(count), sizeof(dv_vuruz_admin_replica_info_t)));
    if (out == nullptr) return noMemory();
    unsigned long st = 0;
    for (int i = 0; i < count && st == 0; ++i) {
        const char* name = nullptr;
        st = op.getNextReplica(&name, &out[i].join_time);
        if (st == 0 && !copyText(name, &out[i].name)) st = noMemory();
    }
    if (st != 0) {
        dv_vuruz_admin_free_info_t info{DV_VURUZ_ADMIN_FREE_REPLICAS, count, &out};
        dv_vuruz_admin_free(&info);
        return st;
    }
    *replica_count = count;
    *replicas = out;
    return 0;
}

unsigned long dv_vuruz_admin_list_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                           const dv_vuruz_admin_session_ident_t* selector, int max_results,
                                           int* matching, int* returned, dv_vuruz_admin_session_info_t** sessions) {
    if (handle == nullptr || selector == nullptr) return WMPSC0153E;
    *matching = 0;
    *returned = 0;
    *sessions = nullptr;
    DVQLVAdminListSessionsOp op(handleOf(handle));
    identify(op, who);
    op.setRequestData(selector, max_results);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    int64_t found = 0, count = 0;
    unsigned long st = op.getNumResults(&found);
    if (st == 0) st = op.resetSessionIter(&count);
    if (st != 0) return st;
    if (count < 0 || count > 0x7fffffff || found < 0 || found > 0x7fffffff) return WMPSC0305E;
    *matching = static_cast<int>(found);
    if (count == 0) return 0;
    auto* out = static_cast<dv_vuruz_admin_session_info_t*>(calloc(static_cast<size_t>(count), sizeof(dv_vuruz_admin_session_info_t)));
    if (out == nullptr) return noMemory();
    for (int i = 0; i < count && st == 0; ++i) {
        const char* index = nullptr;
        const char* name = nullptr;
        st = op.getNextSession(&index, &name, &out[i].creation_time);
        if (st == 0 && (!copyText(index, &out[i].session_index) || !copyText(name, &out[i].session_name)))
            st = noMemory();
    }
    if (st != 0) {
        dv_vuruz_admin_free_info_t info{DV_VURUZ_ADMIN_FREE_SESSIONS, static_cast<int>(count), &out};
        dv_vuruz_admin_free(&info);
        *matching = 0;
        return st;
    }
    *returned = static_cast<int>(count);
    *sessions = out;
    return 0;
}

unsigned long dv_vuruz_admin_terminate_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                                const dv_vuruz_admin_session_ident_t* selector) {
    if (handle == nullptr || selector == nullptr) return WMPSC0153E;
    DVQLVAdminTerminateSessionsOp op(handleOf(handle));
    identify(op, who);
    op.setRequestData(selector);
    return op.executeCommand();
}

unsigned long dv_vuruz_admin_refresh_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                              const dv_vuruz_admin_session_ident_t* selector) {
    if (handle == nullptr || selector == nullptr) return WMPSC0153E;
    DVQLVAdminRefreshSessionsOp op(handleOf(handle));
    identify(op, who);
    op.setRequestData(selector);
    return op.executeCommand();
}

unsigned long dv_vuruz_admin_generate_new_key(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                              dv_vuruz_admin_key_info_t* key) {
    if (handle == nullptr) return WMPSC0153E;
    DVQLVAdminGenerateNewKeyOp op(handleOf(handle));
    identify(op, who);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    const char* id = nullptr;
    unsigned long st = op.getKeyId(&id);
    if (st != 0) return st;
    if (!copyText(id, &key->key_id)) return noMemory();
    if ((st = op.getKeyCreationTime(&key->creation_time)) == 0) st = op.getKeyExpiryTime(&key->expiry_time);
    return st;
}

unsigned long dv_vuruz_admin_get_server_version(void* handle, dv_vuruz_admin_mv_string_t* versions) {
    if (handle == nullptr) return WMPSC0153E;
    versions->count = 0;
    versions->values = nullptr;
    DVQLVAdminGetServerVerOp op(handleOf(handle));
    op.setVersionNumber(DV_VURUZ_ADMIN_VERSION);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    int count = 0;
    char** values = nullptr;
    if (const unsigned long st = op.getServerVersion(&count, &values); st != 0) return st;
    return dv_vuruz_admin_create_mv_string(count, values, versions);
}

unsigned long dv_vuruz_admin_get_trace_level(void* handle, const dv_vuruz_admin_sec_info_t* who, long* level) {
    if (handle == nullptr) return WMPSC0153E;
    *level = 0;
    DVQLVAdminGetTraceLvlOp op(handleOf(handle));
    identify(op, who);
    if (const unsigned long st = op.executeCommand(); st != 0) return st;
    int64_t value = 0;
    const unsigned long st = op.getTraceLevel(&value);
    if (st == 0) *level = static_cast<long>(value);
    return st;
}

unsigned long dv_vuruz_admin_set_trace_level(void* handle, const dv_vuruz_admin_sec_info_t* who, long level) {
    if (handle == nullptr) return WMPSC0153E;
    DVQLVAdminSetTraceLvlOp op(handleOf(handle), level);
    identify(op, who);
    return op.executeCommand();
}

}  // extern "C"
