#include "dvweb/session/KXLocalCache.h"

#include <cstdlib>
#include <new>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXLocalCacheMgmtData.h"
#include "ses_cache_holds.h"
#include "session_trace.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "zfc/ZArrayList.h"

using kxsession::TraceScope;

namespace {

constexpr int kOwnerKeyType = 0;

void logAddOrUpdateFailed() {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1051E);
}

KXLocalCacheMgmtData* recordOf(KXCacheEntry* entry) {
    return entry != nullptr ? static_cast<KXLocalCacheMgmtData*>(entry->getCacheMgmtData())
                            : nullptr;
}

}  // namespace

void KXLocalCache::setup(unsigned long* status) {
    KXCache::setup(status);
}

KXLocalCache* KXLocalCache::makeLocalCache(const KXLocalCacheConfig* config,
                                           unsigned long* status) {
    *status = 0;
    auto* cache = new (std::nothrow) KXLocalCache();
    if (cache == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        *status = QNFWA0150E;
        return nullptr;
    }
    cache->config_ = *config;
    cache->config_.cacheNames = nullptr;  // the caller's; only read below
    const bool track = config->trackOwners != 0 || config->enforceMaxSessions != 0;

    KXPartitionedCache::default_config_data_t defaults{};
    defaults.timeout = static_cast<int>(config->lifetime);
    defaults.inactiveTimeout = static_cast<int>(config->inactivityTimeout);
    defaults.maxTimeoutFlushInterval = static_cast<int>(config->flushInterval);
    defaults.maxEntries = static_cast<int>(config->maxEntries);
    defaults.reauthExtendLifetime = config->extendLifetime;
    defaults.reauthForInactive = config->keepInactive != 0;
    defaults.reauthResetLifetime = config->resetLifetime != 0;
    *status = cache->cache_.initialize(config->cacheNames, config->configFile.getChars(), &defaults,
                                       &config->sessionStats);
    if (*status == 0 && track) {
        if (ses_cache_create(0, 0, 0, 0, 0, 0, 0, &config->ownerStats, &cache->owners_) == 0) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1050E);
            *status = QNFNS1050E;
        }
    }
    if (*status != 0) {
        delete cache;
        return nullptr;
    }
    cache->tracking_.store(track ? 1 : 0, std::memory_order_relaxed);
    return cache;
}

KXLocalCache::~KXLocalCache() {
    // The sessions' destroy functions must not reach for the owner index
    // once it is gone, nor for this object once it is: both go first.
    tracking_.store(0, std::memory_order_relaxed);
    if (owners_ != nullptr) ses_cache_destroy(owners_);
    owners_ = nullptr;
    cache_.destroyCaches();
}

void KXLocalCache::shutdown() {
    tracking_.store(0, std::memory_order_relaxed);
}

void KXLocalCache::destroyOwnerList(void* data, ses_cache_destroy_reason_t) {
    delete static_cast<ZArrayList_7_0_0*>(data);
}

// Runs after the core dropped its lock, so it may use the owner index.
void KXLocalCache::destroyRecord(void* data, ses_cache_destroy_reason_t reason) {
    auto* record = static_cast<KXLocalCacheMgmtData*>(data);
    KXLocalCache* cache = record->getCache();
    if (cache != nullptr && cache->tracking()) cache->takeOutOfOwnerList(record);
    if (record->getEntry() != nullptr) record->getEntry()->setDestroyReason(reason);
    if (record->getPushedEntry() != nullptr) record->getPushedEntry()->setDestroyReason(reason);
    if (record->getDeleteWithEntry()) delete record;
}

void KXLocalCache::copyTimersToEntry(KXLocalCacheMgmtData* record, KXCacheEntry* entry) {
    const long coreExpiry = cache_.getEntryLifetimeTimeout(record);
    if (coreExpiry != entry->getLifetimeTimeout(nullptr))
        entry->setLifetimeTimeout(coreExpiry, false);
    entry->setIsInactive(cache_.entryIsActive(record) ? 0 : 1);
}

void KXLocalCache::addEntry(KXCacheKey* key, KXCacheEntry* entry, long lifetime,
                            unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::addEntry", status);
    *status = 0;
    KXCacheKey* copy = key != nullptr ? key->cloneKeyToKeep() : nullptr;
    if (copy == nullptr) {
        delete entry;
        logAddOrUpdateFailed();
        *status = QNFNS1051E;
        return;
    }
    auto* record = new KXLocalCacheMgmtData(this, copy, entry);
    entry->setCacheMgmtData(record);
    if (lifetime != 0) entry->setLifetimeTimeout(lifetime, true);
    entry->setIsInactive(0);
    if (key->isNewKey()) record->setKeyChanged(1);
    *status = cache_.addEntry(record, lifetime, 0, destroyRecord, true, nullptr);
    if (*status != 0) delete record;
}

void KXLocalCache::findEntry(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                             unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::findEntry", status);
    *status = 0;
    *entry = nullptr;
    KXCacheMgmtData* found = nullptr;
    const unsigned long rc = cache_.findEntry(key, (extend & REFRESH_INACTIVITY) != 0,
                                              (extend & EXTEND_LIFETIME) != 0, &found);
    if (rc != 0 || found == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    auto* record = static_cast<KXLocalCacheMgmtData*>(found);
    KXCacheEntry* held = record->getEntry();
    copyTimersToEntry(record, held);
    *entry = held;
}

void KXLocalCache::findEntryShared(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry,
                                   unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::findEntryShared", status);
    *status = 0;
    *entry = nullptr;
    KXCacheMgmtData* found = nullptr;
    const unsigned long rc = cache_.findEntry(key, (extend & REFRESH_INACTIVITY) != 0,
                                              (extend & EXTEND_LIFETIME) != 0, &found, true);
    if (rc != 0 || found == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    auto* record = static_cast<KXLocalCacheMgmtData*>(found);
    KXCacheEntry* held = record->getEntry();
    // The record was just found in its named cache: its core entry is read
    // directly, both timers at once.
    long coreExpiry = 0;
    int coreInactive = 0;
    ses_cache_read_state(record->getCoreEntry(), &coreExpiry, &coreInactive);
    const unsigned inactive = coreInactive != 0 ? 1 : 0;
    if (coreExpiry == held->getLifetimeTimeout(nullptr) && inactive == held->getIsInactive()) {
        *entry = held;
        return;
    }
    // The entry learns the core's timers, a change: readers never write it.
    // The timers were refreshed once already.
    cache_.unlockEntry(record);
    findEntry(key, EXTEND_NONE, entry, status);
}

void KXLocalCache::removeDisplaced(ZArrayList_7_0_0* keys) {
    if (keys == nullptr) return;
    unsigned long ignored = 0;
    removeEntriesByKey(keys, &ignored);
    delete keys;
}

void KXLocalCache::unlockEntry(KXCacheEntry* entry, KXCacheKey** newKey, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::unlockEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    if (cache_.heldShared(record)) {
        // A reader: it changed nothing there is to hand on.
        *status = cache_.unlockEntry(record);
        return;
    }
    if (newKey != nullptr && record->getKeyChanged()) {
        *newKey = record->getKey()->cloneKey();
        record->setKeyChanged(0);
    }
    ZArrayList_7_0_0* displaced = record->takeDisplacementList();
    const long own = entry->getLifetimeTimeout(nullptr);
    if (own != cache_.getEntryLifetimeTimeout(record)) cache_.setEntryLifetimeTimeout(record, own);
    // From here on another thread may hold the session: the record is not
    // touched again.
    *status = cache_.unlockEntry(record);
    removeDisplaced(displaced);
}

void KXLocalCache::removeEntry(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::removeEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    if (cache_.heldShared(record)) {
        // A reader may not take the session out; its hold ends all the same,
        // so that nobody waits for it.
        cache_.unlockEntry(record);
        *status = QNFNS1052W;
        return;
    }
    ZArrayList_7_0_0* displaced = record->takeDisplacementList();
    *status = cache_.removeEntry(record);
    removeDisplaced(displaced);
}

void KXLocalCache::removeEntriesByKey(ZArrayList_7_0_0* keys, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::removeEntriesByKey", status);
    *status = 0;
    if (keys == nullptr) return;
    for (ZObject_7_0_0* object : *keys) {
        auto* key = dynamic_cast<KXCacheKey*>(object);
        if (key == nullptr) continue;
        KXCacheEntry* found = nullptr;
        unsigned long rc = 0;
        findEntry(key, EXTEND_NONE, &found, &rc);
        if (rc == 0 && found != nullptr) removeEntry(found, &rc);
        if (rc != 0 && rc != QNFNS1055E) *status = rc;
    }
}

void KXLocalCache::pushEntry(KXCacheEntry* entry, KXCacheEntry* pushed, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::pushEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr || record->getPushedEntry() != nullptr) {
        logAddOrUpdateFailed();
        *status = QNFNS1051E;
        delete pushed;
        return;
    }
    record->setPushedEntry(record->swapEntry(pushed));
    pushed->setCacheMgmtData(record);
    pushed->setIsImpersonated(1);
}

void KXLocalCache::popEntry(KXCacheEntry* entry, KXCacheEntry** original, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::popEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr || record->getPushedEntry() == nullptr) {
        logAddOrUpdateFailed();
        *status = QNFNS1051E;
        return;
    }
    KXCacheEntry* restored = record->getPushedEntry();
    record->setPushedEntry(nullptr);
    delete record->swapEntry(restored);
    if (original != nullptr) *original = restored;
}

void KXLocalCache::renameEntry(KXCacheEntry* entry, KXCacheKey* newKey, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::renameEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    KXCacheKey* copy = newKey != nullptr ? newKey->cloneKeyToKeep() : nullptr;
    // Judged before anything of the record changes: other requests may be
    // reading it.
    if (record == nullptr || copy == nullptr || ses_cache_held_solely(record->getCoreEntry()) == 0) {
        delete copy;
        logAddOrUpdateFailed();
        *status = QNFNS1051E;
        return;
    }
    const bool track = tracking();
    const ZUTF8String_7_0_0 owner = record->getOwner();
    if (track) takeOutOfOwnerList(record);

    KXCacheKey* oldKey = record->swapKey(copy);
    const unsigned long rc = cache_.renameEntry(oldKey, record);
    if (rc != 0) {
        delete record->swapKey(oldKey);
        logAddOrUpdateFailed();
        *status = rc;
    } else {
        delete oldKey;
    }
    // Recorded again under whichever key the session now has.
    if (track && !owner.isEmpty()) {
        ses_cache_entry* ownerEntry = nullptr;
        ZArrayList_7_0_0* list = nullptr;
        const unsigned long held = holdOwnerList(owner, record, &ownerEntry, &list);
        if (held == 0) {
            recordSession(record, owner, list);
            ses_cache_release(owners_, ownerEntry);
        } else if (*status == 0) {
            *status = held;
        }
    }
}

void KXLocalCache::reactivateEntry(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::reactivateEntry", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    *status = cache_.reactivateEntry(record);
    if (*status == 0) copyTimersToEntry(record, entry);
}

void KXLocalCache::setEntryInactivityTimeout(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::setEntryInactivityTimeout", status);
    *status = 0;
    KXLocalCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    *status = cache_.setEntryInactivityTimeout(record, entry->getInactivityTimeout(nullptr));
}

void KXLocalCache::getSessionList(const char* owner, ZArrayList_7_0_0* out, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::getSessionList", status);
    *status = 0;
    if (out != nullptr) out->clear();
    if (!tracking() || owners_ == nullptr) {
        *status = QNFNS1053E;
        return;
    }
    const ZUTF8String_7_0_0 name(owner != nullptr ? owner : "");
    ses_cache_entry* ownerEntry = nullptr;
    if (name.isEmpty() ||
        ses_cache_lookup(owners_, kOwnerKeyType, name.getChars(), static_cast<int>(name.length()),
                         0, 0, &ownerEntry) == 0 ||
        ownerEntry == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    const auto* list = static_cast<ZArrayList_7_0_0*>(ses_cache_get_data(ownerEntry));
    if (out != nullptr && list != nullptr) {
        for (ZObject_7_0_0* key : *list) out->add(key->clone());
    }
    ses_cache_release(owners_, ownerEntry);
}

void KXLocalCache::flushLocalCache(unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::flushLocalCache", status);
    *status = 0;
    cache_.flush(-1);
}

KXCacheKey* KXLocalCache::getNewKey(const char* replicaSet, unsigned long* status) {
    *status = 0;
    return new KXLocalCacheKey(replicaSet);
}

void KXLocalCache::registerAuthFailure(const char*, const char*, const char*,
                                       unsigned long* status) {
    *status = 0;
}

unsigned long KXLocalCache::holdOwnerList(const ZUTF8String_7_0_0& owner,
                                          KXLocalCacheMgmtData* record,
                                          ses_cache_entry** ownerEntry, ZArrayList_7_0_0** list) {
    *ownerEntry = nullptr;
    *list = nullptr;
    const int length = static_cast<int>(owner.length());
    ses_cache_entry* found = nullptr;
    if (ses_cache_lookup(owners_, kOwnerKeyType, owner.getChars(), length, 0, 0, &found) != 0 &&
        found != nullptr) {
        *ownerEntry = found;
        *list = static_cast<ZArrayList_7_0_0*>(ses_cache_get_data(found));
        return 0;
    }
    // Two threads may both miss the owner: whichever adds second takes the
    // first one's list rather than replacing it.
    auto* fresh = new ZArrayList_7_0_0(1, true);
    void* kept = nullptr;
    if (ses_cache_add_if_not_found(owners_, kOwnerKeyType, owner.getChars(), length, nullptr, 0,
                                   destroyOwnerList, fresh, &found, &kept) == 0) {
        record->setOwner("");
        delete fresh;
        logAddOrUpdateFailed();
        return QNFNS1051E;
    }
    if (kept != fresh) delete fresh;
    *ownerEntry = found;
    *list = static_cast<ZArrayList_7_0_0*>(kept);
    return 0;
}

void KXLocalCache::recordSession(KXLocalCacheMgmtData* record, const ZUTF8String_7_0_0& owner,
                                 ZArrayList_7_0_0* list) {
    if (record->getOwner() == owner) return;
    record->setOwner(owner);
    list->add(record->getKey()->clone());
}

void KXLocalCache::takeOutOfOwnerList(KXLocalCacheMgmtData* record) {
    if (record->getOwner().isEmpty() || owners_ == nullptr) return;
    const ZUTF8String_7_0_0 owner = record->getOwner();
    record->setOwner("");
    ses_cache_entry* ownerEntry = nullptr;
    if (ses_cache_lookup(owners_, kOwnerKeyType, owner.getChars(), static_cast<int>(owner.length()),
                         0, 0, &ownerEntry) == 0 ||
        ownerEntry == nullptr) {
        logAddOrUpdateFailed();
        return;
    }
    auto* list = static_cast<ZArrayList_7_0_0*>(ses_cache_get_data(ownerEntry));
    const long at = list != nullptr ? list->indexOf(*record->getKey()) : -1;
    if (at < 0) {
        logAddOrUpdateFailed();
    } else {
        list->removeAt(static_cast<std::size_t>(at));
    }
    if (list != nullptr && !list->isEmpty()) {
        ses_cache_release(owners_, ownerEntry);
    } else {
        ses_cache_remove(owners_, ownerEntry);
    }
}

void KXLocalCache::maintainSessionPolicy(KXCacheEntry** entry, unsigned long* status) {
    TraceScope scope(trc_, "KXLocalCache::maintainSessionPolicy", status);
    *status = 0;
    if (!tracking() || entry == nullptr || *entry == nullptr) return;
    KXLocalCacheMgmtData* record = recordOf(*entry);
    if (record == nullptr) return;
    ZUTF8String_7_0_0 owner;
    (*entry)->getSessOwner(&owner);
    if (!record->getOwner().isEmpty() && !(record->getOwner() == owner)) takeOutOfOwnerList(record);
    // A session without an owner is not recorded, and has no limit.
    if (owner.isEmpty()) return;

    ses_cache_entry* ownerEntry = nullptr;
    ZArrayList_7_0_0* list = nullptr;
    *status = holdOwnerList(owner, record, &ownerEntry, &list);
    if (*status != 0) return;
    recordSession(record, owner, list);

    if (config_.enforceMaxSessions) {
        const long count = static_cast<long>(list->size());
        const int policy = (*entry)->getMaxSessionPolicy();
        const long limit = policy < 0 ? -static_cast<long>(policy) : policy;
        if (limit != 0 && count > limit) {
            if (policy > 0 || !(*entry)->getAutoDisplaceSessions()) {
                *status = QNFNS1055E;
            } else {
                // Every other session of the user goes once this one is
                // released or removed.
                auto* others = new ZArrayList_7_0_0(list->size(), true);
                for (ZObject_7_0_0* key : *list) {
                    if (!key->equals(*record->getKey())) others->add(key->clone());
                }
                record->setDisplacementList(others);
            }
        }
    }
    ses_cache_release(owners_, ownerEntry);
}
