#include "dvweb/session/KXCacheEntry.h"

#include <cstdint>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "dvweb/session/KXSessionDataRegistry.h"

namespace {
constexpr const char* kMultiDomainClass = "com.bexolin.dv.vortane.multi-domain-session";
constexpr const char* kFlushRemoteClass = "com.bexolin.dv.vortane.flush-qlv-session";
constexpr const char* kInstance = "vortane";
constexpr KXSessionDataPriority kMultiDomainPriority = 2;
constexpr KXSessionDataPriority kFlushRemotePriority = 1;
}  // namespace

unsigned KXCacheEntry::multiDomainSessionKey_ = 0;
unsigned KXCacheEntry::flushQLVSessionKey_ = 0;
dvwtrace_component_t* KXCacheEntry::trc_ = nullptr;

KXCacheEntry::KXCacheEntry(KXSessionDataRegistry* registry)
    : sessionData_(registry),
      multiDomainItem_(&sessionData_, multiDomainSessionKey_, kMultiDomainPriority,
                       multiDomainSession_),
      flushRemoteItem_(&sessionData_, flushQLVSessionKey_, kFlushRemotePriority,
                       flushRemoteSession_) {}

std::uint32_t KXCacheEntry::hash() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
}

void KXCacheEntry::setup(unsigned long* status) {
    *status = 0;
    if (trc_ == nullptr) trc_ = dvwtrace_init(nsupper_svc_handle, wns_s_session);
}

void KXCacheEntry::setupData(KXSessionDataRegistry* registry) {
    multiDomainSessionKey_ = registry->registerData(kMultiDomainClass, kInstance);
    flushQLVSessionKey_ = registry->registerData(kFlushRemoteClass, kInstance);
}

void KXCacheEntry::getSessOwner(ZUTF8String_7_0_0* out) {
    if (out != nullptr) *out = "";
}

ses_cache_destroy_reason_t KXCacheEntry::getDestroyReason() {
    DVWTRACE(trc_, 9, "KXCacheEntry::getDestroyReason = %d", static_cast<int>(destroyReason_));
    return destroyReason_;
}

void KXCacheEntry::setDestroyReason(ses_cache_destroy_reason_t reason) {
    DVWTRACE(trc_, 9, "KXCacheEntry::setDestroyReason = %d", static_cast<int>(reason));
    destroyReason_ = reason;
}

creds_cache_destroy_reason_t KXCacheEntry::getDetailedDestroyReason() {
    DVWTRACE(trc_, 9, "KXCacheEntry::getDetailedDestroyReason = %d",
             static_cast<int>(detailedDestroyReason_));
    return detailedDestroyReason_;
}

void KXCacheEntry::setDetailedDestroyReason(creds_cache_destroy_reason_t reason) {
    DVWTRACE(trc_, 9, "KXCacheEntry::setDetailedDestroyReason = %d", static_cast<int>(reason));
    detailedDestroyReason_ = reason;
}

unsigned KXCacheEntry::getIsImpersonated() {
    DVWTRACE(trc_, 9, "KXCacheEntry::getIsImpersonated = %d", static_cast<int>(impersonated_));
    return impersonated_;
}

void KXCacheEntry::setIsImpersonated(unsigned impersonated) {
    DVWTRACE(trc_, 9, "KXCacheEntry::setIsImpersonated = %d", static_cast<int>(impersonated));
    impersonated_ = impersonated;
}

void KXCacheEntry::setMultiDomainSession(unsigned multiDomain) {
    multiDomainSession_ = multiDomain;
    multiDomainItem_.setHasChanged(1);
    if (multiDomain != 0) {
        flushRemoteSession_ = 1;
        flushRemoteItem_.setHasChanged(1);
    }
}

bool KXCacheEntry::hasChanged() {
    if (!sessionData_.hasAnyChanges()) return false;
    // Both flags travel with any change of a multi-domain session.
    if (multiDomainSession_ != 0) setMultiDomainSession(1);
    return true;
}

void KXCacheEntry::clearHasChanged() {
    sessionData_.clearHasChanged();
}

void KXCacheEntry::serializeChanged(KXSerializedCacheEntry* out, unsigned long* status) {
    *status = 0;
    sessionData_.serialize(out, 1, status);
}

void KXCacheEntry::serializeAll(KXSerializedCacheEntry* out, unsigned long* status) {
    *status = 0;
    sessionData_.serialize(out, 0, status);
}

void KXCacheEntry::deserialize(const dv_vuruz_data_t* data, unsigned long* status) {
    const bool hadChanges = sessionData_.hasAnyChanges();
    sessionData_.deserialize(data, status);
    if (*status == 0 && !hadChanges) sessionData_.clearHasChanged();
}
