// The plain function interface: thin entries to the client object and the
// replica-set clients behind the handles.
#include "dvvuruz/dv_vuruz.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVClient.h"
#include "dvvuruz/DVWQLVReplicaSetClient.h"
#include "dvvuruz/VUruzTypes.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_msg.h"
#include "wsi_msgs.h"

namespace {

// The description message of the "interface" sub-component, which has no
// row of its own.
constexpr unsigned long kInterfaceDescription = 0x38c58fd3UL;

DVWQLVClient* clientOf(dv_vuruz_client_t handle) { return reinterpret_cast<DVWQLVClient*>(handle); }
DVWQLVReplicaSetClient* setOf(dv_vuruz_rs_t handle) { return reinterpret_cast<DVWQLVReplicaSetClient*>(handle); }

std::mutex g_messagesMutex;

}  // namespace

extern "C" {

const char* DV_VURUZ_RETRIEVE_LOCAL_SESSION = "local";
const char* DV_VURUZ_PRIMARY_LIST_CLASS = "com.bexolin.dv.qlv.concurrent-session-key-class";
const char* DV_VURUZ_PRIMARY_LIST_INSTANCE = "com.bexolin.dv.qlv.concurrent-session-key-instance";
const char* DV_VURUZ_PRIMARY_LIST_DATA_INSTANCE = "qlv";

kv_svc_handle_t dvqlv_if_svc_handle = nullptr;

kv_svc_subcomp_t dvqlv_if_svc_table[] = {
    {"keys", "kvqlv.keys", wsi_keys_descr, 16},
    {"interface", "kvqlv.interface", kInterfaceDescription, 16},
    {nullptr, nullptr, 0, 0},
};

void dv_vuruz_initialize_msg(void) {
    std::lock_guard<std::mutex> guard(g_messagesMutex);
    if (dvqlv_if_svc_handle != nullptr) return;
    unsigned long status = 0;
    webmsg_init_catalog("wsi", dvqlv_if_svc_table, dvqlv_if_svc_g_table, dvqlv_if_svc_g_table_count,
                        &dvqlv_if_svc_handle, &status);
    if (status != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_fatal, QNFYT0151E, "wsi", status);
        std::exit(1);
    }
}

unsigned long dv_vuruz_initialize(dv_vuruz_client_t* client) {
    if (client == nullptr) return dvqlv::kInitFailure;
    *client = nullptr;
    auto* object = new (std::nothrow) DVWQLVClient();
    if (object == nullptr) {
        dvqlv::logNoMemory();
        return dvqlv::kNoMemory;
    }
    const unsigned long status = object->initialize();
    if (status != 0) {
        delete object;
        return status;
    }
    *client = reinterpret_cast<dv_vuruz_client_t>(object);
    dv_vuruz_initialize_msg();
    struct Name {
        const char** global;
        unsigned long code;
    };
    const Name names[] = {{&DV_VURUZ_RETRIEVE_LOCAL_SESSION, wsi_name_retrieve_local_session},
                          {&DV_VURUZ_PRIMARY_LIST_CLASS, wsi_name_concurrent_key_class},
                          {&DV_VURUZ_PRIMARY_LIST_INSTANCE, wsi_name_concurrent_key_instance},
                          {&DV_VURUZ_PRIMARY_LIST_DATA_INSTANCE, wsi_name_primary_list_data_instance}};
    for (const Name& name : names) {
        unsigned long lookup = 0;
        const char* text = kv_msg_get_default_msg(name.code, &lookup);
        if (lookup != 0 || text == nullptr) return lookup != 0 ? lookup : dvqlv::kInitFailure;
        *name.global = text;
    }
    return 0;
}

unsigned long dv_vuruz_shutdown(dv_vuruz_client_t* client) {
    if (client == nullptr || *client == nullptr) return 0;
    DVWQLVClient* object = clientOf(*client);
    const unsigned long status = object->shutdown();
    if (status != 0) return status;
    delete object;
    *client = nullptr;
    return 0;
}

unsigned long dv_vuruz_join_replica_set(dv_vuruz_client_t client, const char* replica, const char* replicaSet,
                                        const dv_vuruz_config_interface_t* config,
                                        const dv_vuruz_callbacks_t* callbacks, int keyTime, dv_vuruz_rs_t* rs) {
    if (rs != nullptr) *rs = nullptr;
    if (client == nullptr) return dvqlv::kInitFailure;
    DVWQLVReplicaSetClient* joined = nullptr;
    const unsigned long status =
        clientOf(client)->joinReplicaSet(replica, replicaSet, config, callbacks, keyTime, &joined);
    if (status == 0 && rs != nullptr) *rs = reinterpret_cast<dv_vuruz_rs_t>(joined);
    return status;
}

unsigned long dv_vuruz_leave_replica_set(dv_vuruz_client_t client, dv_vuruz_rs_t* rs) {
    if (client == nullptr || rs == nullptr) return 0;
    DVWQLVReplicaSetClient* set = setOf(*rs);
    const unsigned long status = clientOf(client)->leaveReplicaSet(&set);
    if (status == 0) *rs = nullptr;
    return status;
}

unsigned long dv_vuruz_create_session(dv_vuruz_rs_t rs, const dv_vuruz_data_t* data, int sessionLimit,
                                      char* internalId, char* externalId, unsigned int* version, int* clearOnRead) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    bool clear = false;
    const unsigned long status =
        setOf(rs)->createSession(data, sessionLimit, internalId, externalId, version, &clear);
    if (clearOnRead != nullptr) *clearOnRead = clear ? 1 : 0;
    return status;
}

unsigned long dv_vuruz_change_session(dv_vuruz_rs_t rs, const dv_vuruz_data_t* data, const char* internalId,
                                      unsigned int version, int push, int sessionLimit, char* externalId,
                                      unsigned int* newVersion, int* stackDepth, int* clearOnRead) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    bool clear = false;
    const unsigned long status = setOf(rs)->changeSession(data, internalId, version, push != 0, sessionLimit,
                                                          externalId, newVersion, stackDepth, &clear);
    if (clearOnRead != nullptr) *clearOnRead = clear ? 1 : 0;
    return status;
}

unsigned long dv_vuruz_get_session(dv_vuruz_rs_t rs, const char* internalId, const char* sourceType,
                                   const char* sourceName, dv_vuruz_data_t* data, unsigned int* version,
                                   int* stackDepth) {
    if (data != nullptr) *data = {0, nullptr};
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->getSession(internalId, sourceType, sourceName, data, version, stackDepth);
}

unsigned long dv_vuruz_free_session(dv_vuruz_data_t* data) {
    if (data == nullptr) return 0;
    if (data->items != nullptr && data->count >= 0) {
        dv_vuruz_data_item_t& record = data->items[data->count];
        // The element after the last item records the reply that owns the
        // texts.
        if (reinterpret_cast<std::uintptr_t>(record.class_name) == 1)
            VUruz_Release(reinterpret_cast<GetSessionResponse*>(record.instance_name));
        std::free(data->items);
    }
    data->count = 0;
    data->items = nullptr;
    return 0;
}

unsigned long dv_vuruz_terminate_session(dv_vuruz_rs_t rs, const char* internalId, int level, unsigned int version,
                                         unsigned long reason, int* stackDepth, unsigned int* newVersion) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->terminateSession(internalId, level, version, reason, stackDepth, newVersion);
}

unsigned long dv_vuruz_idle_timeout(dv_vuruz_rs_t rs, const char* internalId) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->idleTimeout(internalId);
}

unsigned long dv_vuruz_register_auth_failure(dv_vuruz_rs_t rs, const char* userId, const char* reason) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->registerAuthFailure(userId, reason);
}

unsigned long dv_vuruz_get_realm_name(dv_vuruz_rs_t rs, char** realm) {
    if (realm != nullptr) *realm = nullptr;
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->getRealmName(realm);
}

unsigned long dv_vuruz_generate_session_id(dv_vuruz_rs_t rs, const char* internalId, unsigned int version,
                                           char* externalId) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->generateSessionID(internalId, version, externalId);
}

unsigned long dv_vuruz_validate_session_id(dv_vuruz_rs_t rs, const char* externalId, int checkSignature,
                                           char* internalId, unsigned int* version, int* oldKey) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    bool old = false;
    const unsigned long status = setOf(rs)->validateSessionID(externalId, checkSignature != 0, internalId, version,
                                                              oldKey != nullptr ? &old : nullptr);
    if (oldKey != nullptr) *oldKey = old ? 1 : 0;
    return status;
}

unsigned long dv_vuruz_validate_session_id_by_compare(dv_vuruz_rs_t rs, const char* externalA, const char* externalB) {
    if (rs == nullptr) return dvqlv::kGeneralFailure;
    return setOf(rs)->validateSessionIDByCompare(externalA, externalB);
}

unsigned long dv_vuruz_qlv_status(dv_vuruz_rs_t rs) {
    if (rs == nullptr) return dvqlv::kUnreachable;
    return setOf(rs)->qlvStatus();
}

}  // extern "C"
