#include "server/modules/KxModuleMgr.h"

#include <cstdlib>

#include "kv/kv_svc.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

KxModuleMgr::~KxModuleMgr() { shutdown(); }

unsigned long KxModuleMgr::initialize(const char* path, const char* configFile, uint32_t* flags) {
    if (path == nullptr) return 0;
    shutdown();

    char* error = nullptr;
    if (!kvw_shlib_open(path, &library_, &error)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA2085E, path,
                   error != nullptr ? error : "");
        std::free(error);
        library_ = nullptr;
        return QNFWA2083E;
    }

    struct binding_t {
        const char* symbol;
        void** target;
    };
    // Bound in this order; the first missing one names itself in the log.
    const binding_t bindings[] = {
        {"kxmodule_initialize", reinterpret_cast<void**>(&initialize_)},
        {"kxmodule_shutdown", reinterpret_cast<void**>(&shutdown_)},
        {"kxmodule_dorequest", reinterpret_cast<void**>(&doRequest_)},
        {"kxmodule_doresponse", reinterpret_cast<void**>(&doResponse_)},
    };
    for (const binding_t& b : bindings) {
        void* address = nullptr;
        error = nullptr;
        if (!kvw_shlib_resolve(library_, b.symbol, &address, &error) || address == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA2086E, b.symbol, path,
                       error != nullptr ? error : "");
            std::free(error);
            shutdown();
            return QNFWA2084E;
        }
        *b.target = address;
    }

    const uint32_t status = initialize_(flags, configFile);
    if (status != 0) {
        shutdown();
        return status;
    }
    return 0;
}

unsigned long KxModuleMgr::shutdown() {
    if (library_ != nullptr) {
        if (shutdown_ != nullptr) shutdown_();
        kvw_shlib_close(library_);
    }
    library_ = nullptr;
    initialize_ = nullptr;
    shutdown_ = nullptr;
    doRequest_ = nullptr;
    doResponse_ = nullptr;
    return 0;
}

unsigned long KxModuleMgr::doRequest(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                     ClientOutputInfo* info) {
    return doRequest_ != nullptr ? doRequest_(h, request, response, info) : 0;
}

unsigned long KxModuleMgr::doResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                      ClientOutputInfo* info) {
    return doResponse_ != nullptr ? doResponse_(h, request, response, info) : 0;
}
