#include "dvweb/session/KXCache.h"

#include "dvweb/runtime_msg.h"

dvwtrace_component_t* KXCache::trc_ = nullptr;

KXCache::KXCache() : cache_(trc_) {}

void KXCache::setup(unsigned long* status) {
    *status = 0;
    if (trc_ == nullptr) trc_ = dvwtrace_init(nsupper_svc_handle, wns_s_session);
}

unsigned long KXCache::revertInactivityTime(KXCacheKey* key) {
    return cache_.revertInactivityTime(key);
}
