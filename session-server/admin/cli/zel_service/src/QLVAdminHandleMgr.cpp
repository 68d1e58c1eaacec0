#include "QLVAdminHandleMgr.h"

#include <stdarg.h>

#include <mutex>
#include <new>

#include "dvqlv/dv_vuruz_admin.h"
#include "dvs/dvs_services.h"
#include "kv/kv_trace.h"
#include "qlv/QLVAdminConfig.h"
#include "wsc_msgs.h"

namespace {

kv_trace_component_public* dvqlv_admin_client_trace_h = nullptr;
std::once_flag g_traceOnce;

}  // namespace

extern "C" {

void dvdsess_admin_client_trace_init(void) {
    std::call_once(g_traceOnce, [] {
        if (kv_trace_register_component("kvqlv.admin", &dvqlv_admin_client_trace_h) != 0 &&
            kv_trace_get_handle("kvqlv.admin", &dvqlv_admin_client_trace_h) != 0)
            dvqlv_admin_client_trace_h = nullptr;
    });
}

void dvdsess_admin_client_trace(unsigned long level, const char* format, ...) {
    kv_trace_component_public* h = dvqlv_admin_client_trace_h;
    if (h == nullptr || static_cast<unsigned long>(h->level) < level) return;
    va_list args;
    va_start(args, format);
    kv_vtrace(h, __FILE__, __LINE__, static_cast<int>(level), format, args);
    va_end(args);
}

void dvdsess_admin_client_trace_shutdown(void) {}

}  // extern "C"

QLVAdminHandleMgr::InstanceContainer::~InstanceContainer() { dv_vuruz_admin_shutdown(&manager); }

QLVAdminHandleMgr::~QLVAdminHandleMgr() {
    if (count_ > 0) {
        count_ = 1;
        shutdown();
    }
    table_.delEntries();
}

unsigned long QLVAdminHandleMgr::initialize(const char* path) {
    if (count_ >= 1) {
        ++count_;
        return 0;
    }
    dvdsess_admin_client_trace_init();
    QLVAdminConfig config;
    if (const unsigned long st = config.initialize(path, false); st != 0) return static_cast<unsigned long>(st);
    defaultInstance_.set(config.defaultInstance());
    table_.release();
    if (!table_.setup(29)) return WMPSC0151E;
    unsigned long failed = 0;
    config.table().forEach([&](const DVSString& name, const QLVAdminConfig::ServerURLs& urls) {
        if (failed != 0) return;
        auto* instance = new (std::nothrow) InstanceContainer();
        if (instance == nullptr) {
            failed = WMPSC0151E;
            return;
        }
        const dv_vuruz_admin_ssl_config_t* ssl = config.tls() ? &config.ssl() : nullptr;
        const unsigned long st = dv_vuruz_admin_initialize(static_cast<int>(config.timeout()), &urls, ssl,
                                                           dvdsess_admin_client_trace, &instance->manager);
        if (st != 0) {
            delete instance;
            failed = static_cast<unsigned long>(st);
            return;
        }
        auto* key = new (std::nothrow) DVSString(name);
        if (key == nullptr || !table_.add(key, instance)) {
            delete key;
            delete instance;
            failed = WMPSC0151E;
        }
    });
    if (failed != 0) return failed;
    ++count_;
    return 0;
}

unsigned long QLVAdminHandleMgr::getHandle(const char* instance, handleContainer* container) {
    InstanceContainer* found = instance == nullptr ? table_.find(defaultInstance_) : table_.find(DVSString(instance));
    if (found == nullptr) return WMPSC0328W;
    container->lender = this;
    container->instance = found;
    return static_cast<unsigned long>(dv_vuruz_admin_create_handle(found->manager, &container->handle));
}

unsigned long QLVAdminHandleMgr::releaseHandle(handleContainer* container) {
    dv_vuruz_admin_release_handle(container->instance != nullptr ? container->instance->manager : nullptr,
                                  &container->handle);
    return 0;
}

unsigned long QLVAdminHandleMgr::shutdown() {
    if (count_ == 0) return 0;
    if (--count_ >= 1) return 0;
    table_.release();
    dvdsess_admin_client_trace_shutdown();
    return 0;
}
