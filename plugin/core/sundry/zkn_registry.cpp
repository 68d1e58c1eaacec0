#include "zkn/zkn_registry.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/olq.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"

namespace {

// Every writer writes the same final value: no lock is needed.
std::atomic<int> registryType{2};
std::atomic<int> bexaRegistryType{2};
bexa_registry_handle_t* bexaHandle = nullptr;
pthread_once_t bexaOnce = PTHREAD_ONCE_INIT;

std::string codeText(unsigned long code) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg(code, &status);
    std::string out = text != nullptr && status == 0 ? text : "unrecognized error";
    free(text);
    return out;
}

void openBexaHandle() {
    const char* directory = zkn_get_path(ZKN_ETC_DIR);
    const std::string path = std::string(directory != nullptr ? directory : "") + "kvsarnik.conf";
    bexa_registry_handle_t* handle = nullptr;
    const unsigned long status = bexa_initialize(&handle, path.c_str());
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_config_svc_handle, 0, svc_c_sev_error, DVZCO0409E, codeText(status).c_str(),
                   static_cast<unsigned>(status));
        return;
    }
    bexaHandle = handle;
}

}  // namespace

int zkn_determine_registry_type(void) {
    if (registryType.load() == 2) {
        if (bexa_is_registry() == 1)
            registryType = 1;
        else if (olq_enabled() == 0)
            registryType = 0;
    }
    return registryType.load();
}

unsigned long zkn_registry_init(void) {
    if (zkn_determine_registry_type() == 0) {
        olq_set_option(1, zkn_get_dv_domain_name());
        olq_set_option(2, zkn_get_dv_management_domain_name());
    }
    return 0;
}

bexa_registry_handle_t* zkn_bexa_handle(void) {
    if (zkn_determine_registry_type() != 1) return nullptr;
    pthread_once(&bexaOnce, openBexaHandle);
    return bexaHandle;
}

int zkn_determine_bexa_registry_type(void) {
    if (zkn_determine_registry_type() != 1) return 2;
    if (bexaRegistryType.load() == 2) {
        const char* type = bexa_registry_type(nullptr);
        if (type != nullptr) {
            if (strcmp(type, "active_directory") == 0 || strcmp(type, "active_directory_ldap") == 0)
                bexaRegistryType = 0;
            else if (strcmp(type, "Quintar") == 0 || strcmp(type, "quintar") == 0)
                bexaRegistryType = 1;
        }
    }
    return bexaRegistryType.load();
}

char* zkn_bexa_lookup_group_by_uuid(const char* domain, const char* uuid) {
    bexa_registry_handle_t* handle = zkn_bexa_handle();
    if (handle == nullptr || uuid == nullptr) return nullptr;
    bexa_group_t group{};
    group.uuid_string = strdup(uuid);
    if (group.uuid_string == nullptr) return nullptr;
    char* name = nullptr;
    const unsigned long status = bexa_get_group_by_uuid(handle, &group);
    if (status == 0) {
        name = strdup(group.group_id != nullptr ? group.group_id : "");
    } else if (status != BEXA_S_GROUP_NOT_FOUND) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1020E, uuid,
                        domain != nullptr ? domain : "", codeText(status).c_str(), static_cast<unsigned>(status));
    }
    bexa_group_free(&group);
    return name;
}

char* zkn_olq_lookup_group_by_dn(const char* domain, const char* groupDn) {
    unsigned long code = 0;
    char* group = olq_dn_to_group2(domain, groupDn, &code);
    if (group != nullptr && code == 0) return group;
    free(group);
    if (code != BEXA_S_GROUP_NOT_FOUND)
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1020E,
                        groupDn != nullptr ? groupDn : "", domain != nullptr ? domain : "", codeText(code).c_str(),
                        static_cast<unsigned>(code));
    return nullptr;
}

int zkn_bexa_check_multidomain(char** text) {
    char* answer = nullptr;
    const int result = bexa_check_multidomain(nullptr, &answer);
    if (text != nullptr)
        *text = answer;
    else
        free(answer);
    return result;
}
