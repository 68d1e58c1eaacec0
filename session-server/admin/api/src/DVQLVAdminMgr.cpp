/*
 * Copies the caller's settings and owns the handles made from them. initialize() has to finish
 * before createHandle(), since a handle takes the TLS pointer and the time-out when it is
 * constructed. A handle stays in handles_ until releaseHandle() or shutdown() deletes it, both
 * under mutex_.
 */
#include "DVQLVAdminMgr.h"

#include <algorithm>
#include <new>

#include "DVQLVAdminHandle.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

dv_vuruz_admin_trace_t dvqlv_admin_client_trace_h = nullptr;

DVQLVAdminMgr::~DVQLVAdminMgr() { shutdown(); }

unsigned long DVQLVAdminMgr::initialize(int timeout, const dv_vuruz_admin_mv_string_t* urls,
                                        const dv_vuruz_admin_ssl_config_t* ssl) {
    try {
        if (ssl != nullptr && ssl->key_file != nullptr && ssl->stash_file != nullptr) {
            for (int i = 0; i < ssl->server_dns.count; ++i)
                if (ssl->server_dns.values[i] != nullptr) ssl_.serverDNs.emplace_back(ssl->server_dns.values[i]);
            ssl_.keyFile = ssl->key_file;
            ssl_.stashFile = ssl->stash_file;
            ssl_.hasLabel = ssl->label != nullptr;
            if (ssl->label != nullptr) ssl_.label = ssl->label;
            ssl_.fips = ssl->fips != 0;
            ssl_.nist = ssl->nist != 0;
            // Set last, so that ssl() still returns null when one of the copies above throws.
            hasSsl_ = true;
        }
        // A null list adds nothing and null entries are skipped, so either can leave urls_ empty
        // and end in the refusal below.
        for (int i = 0; urls != nullptr && i < urls->count; ++i)
            if (urls->values[i] != nullptr) urls_.emplace_back(urls->values[i]);
    } catch (const std::bad_alloc&) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0151E);
        return WMPSC0151E;
    }
    // The first operation needs a current server: an empty list is refused
    // here rather than later.
    if (urls_.empty()) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0153E);
        return WMPSC0153E;
    }
    timeout_ = timeout;
    initialized_ = true;
    return 0;
}

// The handles' destructors run under the lock and so must not call back into createHandle() or
// releaseHandle(). Emptying the list lets the destructor repeat this call without deleting twice.
void DVQLVAdminMgr::shutdown() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (DVQLVAdminHandle* h : handles_) delete h;
    handles_.clear();
    initialized_ = false;
}

unsigned long DVQLVAdminMgr::createHandle(DVQLVAdminHandle** handle) {
    auto* h = new (std::nothrow) DVQLVAdminHandle(*this);
    if (h == nullptr) {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0151E);
        return WMPSC0151E;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    handles_.insert(handles_.begin(), h);
    *handle = h;
    return 0;
}

// The pointer is only compared until it is found in the list, so a null or foreign one gives false
// without being dereferenced.
bool DVQLVAdminMgr::releaseHandle(DVQLVAdminHandle* handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = std::find(handles_.begin(), handles_.end(), handle);
    if (it == handles_.end()) return false;
    handles_.erase(it);
    delete handle;
    return true;
}
