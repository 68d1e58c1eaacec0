// The token client's exported function interface. The library handle is
// the SOAP cluster manager of the process's token clients, seen through
// this library; a client handle is a DVWRVOXClient.
#include "rvox/dvw_rvoxsso.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <xercesc/util/PlatformUtils.hpp>

#include "DVWRVOXClient.h"
#include "DVWRVOXServiceFactory.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rvox_names.h"
#include "rvox_trace.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

DVWSOAPTrace g_trace;
DVWRVOXServiceFactory g_factory;
std::once_flag g_xmlOnce;
bool g_xmlReady = false;

DVWSOAPClusterMgr* managerOf(dvw_rvoxsso_handle_t handle) { return reinterpret_cast<DVWSOAPClusterMgr*>(handle); }
DVWRVOXClient* clientOf(dvw_rvoxsso_client_t client) { return reinterpret_cast<DVWRVOXClient*>(client); }

}  // namespace

DVWSOAPTrace* rvox_trace() { return &g_trace; }

extern "C" {

unsigned long dvw_rvoxsso_init(dvw_rvoxsso_handle_t* handle) {
    if (handle == nullptr) return QNFDS0300E;
    *handle = nullptr;
    g_trace.initialize("kvweb.sso.rvox");
    // The XML library stays initialised for the rest of the process: other
    // users of it in the process keep their own count.
    std::call_once(g_xmlOnce, [] {
        try {
            xercesc::XMLPlatformUtils::Initialize();
            g_xmlReady = true;
        } catch (...) {
            g_xmlReady = false;
        }
    });
    if (!g_xmlReady) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    }
    dvw_rvoxsso_init_statics();
    auto* manager = new (std::nothrow) DVWSOAPClusterMgr();
    if (manager == nullptr) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    }
    const unsigned long status = manager->initialize(&g_factory, &g_trace);
    if (status != 0) {
        delete manager;
        return status;
    }
    *handle = reinterpret_cast<dvw_rvoxsso_handle_t>(manager);
    return 0;
}

unsigned long dvw_rvoxsso_client_init(dvw_rvoxsso_handle_t handle, const char* stanza,
                                      const dv_vuruz_config_interface_t* config, dvw_rvoxsso_client_t* client) {
    if (client == nullptr) return QNFDS0300E;
    *client = nullptr;
    if (handle == nullptr || stanza == nullptr || config == nullptr) return QNFDS0300E;
    auto* made = new (std::nothrow) DVWRVOXClient();
    if (made == nullptr) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    }
    const unsigned long status = made->initialize(managerOf(handle), stanza, config);
    if (status != 0) {
        delete made;
        return status;
    }
    *client = reinterpret_cast<dvw_rvoxsso_client_t>(made);
    return 0;
}

const char* dvw_rvoxsso_token_type(dvw_rvoxsso_client_t client) {
    return client != nullptr ? clientOf(client)->tokenType() : nullptr;
}

int32_t dvw_rvoxsso_renewal_window(dvw_rvoxsso_client_t client) {
    return client != nullptr ? clientOf(client)->renewalWindow() : 0;
}

unsigned long dvw_rvoxsso_request_security_token(dvw_rvoxsso_client_t client, azn_creds_h_t creds,
                                                 dvw_rvoxsso_sec_token_t* tokens, int count) {
    if (client == nullptr || (tokens == nullptr && count > 0)) return QNFDS0300E;
    azn_buffer_t pac = nullptr;
    const azn_status_t st = azn_creds_get_pac(creds, nullptr, &pac);
    if (st != 0) {
        for (int i = 0; i < count; ++i) tokens[i] = {nullptr, 0};
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_creds_get_pac", st);
        return QNFYT0202E;
    }
    std::string text;
    if (pac != nullptr && pac->value != nullptr) text.assign(static_cast<const char*>(pac->value), pac->length);
    azn_release_buffer(&pac);
    const unsigned long status = clientOf(client)->requestSecurityToken(text.c_str(), tokens, count);
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    return status;
}

unsigned long dvw_rvoxsso_request_security_token_from_pac(dvw_rvoxsso_client_t client, const char* pac,
                                                          dvw_rvoxsso_sec_token_t* tokens, int count) {
    if (client == nullptr || (tokens == nullptr && count > 0)) return QNFDS0300E;
    return clientOf(client)->requestSecurityToken(pac != nullptr ? pac : "", tokens, count);
}

unsigned long dvw_rvoxsso_client_shutdown(dvw_rvoxsso_client_t* client) {
    if (client == nullptr) return 0;
    delete clientOf(*client);
    *client = nullptr;
    return 0;
}

unsigned long dvw_rvoxsso_shutdown(dvw_rvoxsso_handle_t* handle) {
    if (handle == nullptr || *handle == nullptr) return 0;
    delete managerOf(*handle);
    *handle = nullptr;
    return 0;
}

}  // extern "C"
