/*
 * Keeps an ordered list of named core caches, each built from defaults that the configuration file
 * may override, and sends work on a session record to the cache its key's index points at. Record
 * and core entry refer to each other: the core stores the record as its data, and the record
 * remembers its core entry, which the operations on a record use without a new search. A look-up
 * leaves the entry held until unlockEntry releases it or removeEntry ends it. initialize has to
 * run first, since the order of its names defines the indexes.
 */
#include "dvweb/session/KXPartitionedCache.h"

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXCacheMgmtData.h"
#include "ses_cache_holds.h"
#include "session_trace.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

using kxsession::TraceScope;

namespace {

void logInvalidSessionId() {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1054E);
}

using Settings = KXPartitionedCache::default_config_data_t;

// The caller fills s with defaults first. getElement leaves a value alone when its key is absent,
// so a default survives unless the file overrides it. The first bad setting ends the reading with
// s partly overwritten, and initialize then drops it.
unsigned long readSettings(const char* name, const char* configFile, dvwtrace_component_t* trace,
                           Settings* s) {
    KXPartitionedCache::Config config(name, configFile, trace);
    struct IntSetting {
        const char* stanza;
        const char* key;
        int* value;
        bool unsignedValue;
    };
    // reauth-extend-lifetime alone may be negative: initialize passes it on as a signed int but
    // casts the four others to unsigned.
    const IntSetting ints[] = {
        {"session", "timeout", &s->timeout, true},
        {"session", "inactive-timeout", &s->inactiveTimeout, true},
        {"session", "max-timeout-flush-interval", &s->maxTimeoutFlushInterval, true},
        {"session", "max-entries", &s->maxEntries, true},
        {"reauthentication", "reauth-extend-lifetime", &s->reauthExtendLifetime, false}};
    for (const IntSetting& setting : ints) {
        // A count of seconds or entries below 0 would become a huge
        // unsigned setting.
        const unsigned long status =
            config.getElement(setting.stanza, setting.key, setting.value, !setting.unsignedValue);
        if (status != 0) return status;
        DVWTRACE(trace, 9, "using (%s): %s = %d", name, setting.key, *setting.value);
    }
    struct BoolSetting {
        const char* key;
        bool* value;
    };
    const BoolSetting bools[] = {{"reauth-for-inactive", &s->reauthForInactive},
                                 {"reauth-reset-lifetime", &s->reauthResetLifetime}};
    for (const BoolSetting& setting : bools) {
        const unsigned long status =
            config.getElement("reauthentication", setting.key, setting.value);
        if (status != 0) return status;
        DVWTRACE(trace, 9, "using (%s): %s = %d", name, setting.key, *setting.value ? 1 : 0);
    }
    return 0;
}

// The expiry of a session moved into another named cache: the difference
// of the two lifetimes is added. A session the old cache gave no lifetime
// starts the new one's from its creation, and a cache without a lifetime
// takes it away.
long movedExpiry(long expiry, unsigned oldLifetime, unsigned newLifetime, long createTime) {
    if (newLifetime == 0) return 0;
    // With a creation time of 1000 and a new lifetime of 600 this gives 1600, which may already
    // lie in the past for an older session.
    if (expiry == 0 || oldLifetime == 0) return createTime + newLifetime;
    // A session created at 1400 under a lifetime of 3600 expires at 5000. Moved to a cache with a
    // lifetime of 600 it gets 5000 + 600 - 3600 = 2000, the same as 1400 + 600. Had it been
    // extended by 100 to 5100, the result would be 2100, so the extension is kept. The casts keep
    // the arithmetic signed when the new lifetime is the shorter one.
    return expiry + static_cast<long>(newLifetime) - static_cast<long>(oldLifetime);
}

}  // namespace

KXPartitionedCache::KXPartitionedCache(dvwtrace_component_t* trace) : trace_(trace) {}

KXPartitionedCache::~KXPartitionedCache() {
    destroyCaches();
}

// Goes from the last cache to the first, which leaves the indexes of the remaining ones unchanged.
// The core pointer is copied out and the list element dropped before the destroy call, because
// that call runs the entries' delete callbacks and they must not find a half-destroyed cache in
// the list.
void KXPartitionedCache::destroyCaches() {
    while (!caches_.empty()) {
        ses_cache_t* core = caches_.back().core;
        caches_.pop_back();
        ses_cache_destroy(core);
    }
}

// The pointer refers to the stored name, so it is good until the caches are destroyed or
// initialized again.
const char* KXPartitionedCache::getName(int index) const {
    return validIndex(index) ? caches_[index].name.c_str() : nullptr;
}

ses_cache_t* KXPartitionedCache::getCore(int index) const {
    return validIndex(index) ? caches_[index].core : nullptr;
}

// names ends with a null pointer, and a name's position becomes its cache index. Caches from an
// earlier call are destroyed first. The result is all or nothing: when one cache fails, those
// already built go too. A null names array is a success that leaves no caches.
unsigned long KXPartitionedCache::initialize(const char** names, const char* configFile,
                                             const default_config_data_t* defaults,
                                             const ses_cache_stats_t* stats) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXPartitionedCache::initialize", &rc);
    destroyCaches();
    if (names == nullptr) return rc;
    for (const char** name = names; *name != nullptr; ++name) {
        KXTRACE_DETAIL(scope, "initializing: %s", *name);
        // A fresh copy for each name keeps one cache's overrides from leaking into the next.
        Settings s = defaults != nullptr ? *defaults : Settings{};
        rc = readSettings(*name, configFile, trace_, &s);
        ses_cache_t* core = nullptr;
        // The core reports failure as 0. It is not called at all after a settings error, so that
        // error's own code stays in rc.
        if (rc == 0 && ses_cache_create(static_cast<unsigned>(s.timeout),
                                        static_cast<unsigned>(s.inactiveTimeout),
                                        static_cast<unsigned>(s.maxTimeoutFlushInterval),
                                        static_cast<unsigned>(s.maxEntries),
                                        s.reauthForInactive ? 1 : 0, s.reauthResetLifetime ? 1 : 0,
                                        s.reauthExtendLifetime, stats, &core) == 0) {
            rc = QNFNS1050E;
        }
        if (rc != 0) {
            destroyCaches();
            return rc;
        }
        caches_.push_back({core, *name});
    }
    return rc;
}

// Returns the index of the cache that answered, or -1. An answer can come with *out still null,
// when the entry was found but had expired, so callers have to test both. A specific index is used
// unchecked: the callers have validated it.
int KXPartitionedCache::lookup(int index, int type, const unsigned char* key, int length,
                               bool refresh, bool extend, bool shared, ses_cache_entry** out) {
    const char* bytes = reinterpret_cast<const char*>(key);
    auto find = shared ? ses_cache_lookup_shared : ses_cache_lookup;
    if (index != -1) {
        return find(caches_[index].core, type, bytes, length, refresh, extend, out) != 0 ? index
                                                                                          : -1;
    }
    // Index -1 searches the caches from last to first and stops at the first that answers, so a
    // key present in two caches is found in the later one.
    for (int i = getCount() - 1; i >= 0; --i) {
        if (find(caches_[i].core, type, bytes, length, refresh, extend, out) != 0) return i;
    }
    return -1;
}

// A missing record counts as not held.
bool KXPartitionedCache::heldExclusively(KXCacheMgmtData* record) const {
    return record != nullptr && ses_cache_held_exclusively(record->getCoreEntry()) != 0;
}

bool KXPartitionedCache::heldShared(KXCacheMgmtData* record) const {
    // One question of the core (a reader's every release asks it).
    return record != nullptr && ses_cache_held_shared_only(record->getCoreEntry()) != 0;
}

// The pointer refers to an element of caches_, so it must not be kept across initialize or
// destroyCaches.
KXPartitionedCache::NamedCache* KXPartitionedCache::cacheOf(KXCacheMgmtData* record) {
    // -2 matches no cache, so a missing record and a missing key end in the same rejection as a
    // bad index.
    const int index =
        record != nullptr && record->getKey() != nullptr ? record->getKey()->getCacheIndex() : -2;
    if (!validIndex(index)) {
        logInvalidSessionId();
        return nullptr;
    }
    return &caches_[index];
}

// Gives the entry the cache's timeouts where it has none of its own, then stores the record in the
// core. lifetime is an absolute expiry time, with 0 for none given. With replace the record takes
// the key's place; without it a record already stored under the key wins and comes back in
// existing. When the call fails the record remains the caller's to delete.
unsigned long KXPartitionedCache::addEntry(KXCacheMgmtData* record, long lifetime,
                                           int inactivityTimeout, ses_cache_destroy_fn destroy,
                                           bool replace, KXCacheMgmtData** existing) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXPartitionedCache::addEntry", &rc);
    NamedCache* named = cacheOf(record);
    if (named == nullptr) return rc = QNFNS1054E;
    unsigned cacheLifetime = 0;
    unsigned cacheInactivity = 0;
    ses_cache_get_config(named->core, &cacheLifetime, &cacheInactivity, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    KXCacheEntry* entry = record->getEntry();
    // An entry created at 1000 in a cache with a lifetime of 3600 gets the expiry 4600. The false
    // flag marks the value as the cache's and not the session's own, which lets renameEntry
    // recompute it when the session moves to another cache.
    if (lifetime == 0 && cacheLifetime != 0) {
        lifetime = entry->getCreateTime() + static_cast<long>(cacheLifetime);
        entry->setLifetimeTimeout(lifetime, false);
    }
    bool ownInactivity = false;
    // A timeout the session set for itself is not overwritten by the cache's.
    entry->getInactivityTimeout(&ownInactivity);
    if (!ownInactivity && cacheInactivity != 0) {
        entry->setInactivityTimeout(static_cast<int>(cacheInactivity), false);
    }
    KXTRACE_DETAIL(scope, "%s[%p]: adding", named->name.c_str(), static_cast<void*>(record));
    int type = 0;
    const unsigned char* key = nullptr;
    int length = 0;
    record->getKey()->getSesCacheIndex(&type, &key, &length);
    const char* bytes = reinterpret_cast<const char*>(key);
    ses_cache_entry* core = nullptr;
    int added = 0;
    if (replace) {
        added = ses_cache_add(named->core, type, bytes, length, &lifetime, inactivityTimeout,
                              destroy, record, &core);
        if (added != 0) record->setCoreEntry(core);
        if (existing != nullptr) *existing = record;
    } else {
        // Another thread may have stored the same key since the caller looked. found is then that
        // thread's record, so the core entry is set on the holder and not on the argument. The
        // caller compares existing with its own record to learn which of the two was kept.
        void* found = nullptr;
        added = ses_cache_add_if_not_found(named->core, type, bytes, length, &lifetime,
                                           inactivityTimeout, destroy, record, &core, &found);
        if (added != 0) {
            auto* holder = static_cast<KXCacheMgmtData*>(found);
            holder->setCoreEntry(core);
            if (existing != nullptr) *existing = holder;
        }
    }
    if (added == 0) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1051E);
        rc = QNFNS1051E;
    }
    return rc;
}

// Three outcomes have to be told apart: success with a record, which the caller now holds; success
// with a null record, when the entry had expired and was destroyed; and QNFNS1052W, when no cache
// had the key or the index is out of range. Index -1 is accepted and searches all caches.
unsigned long KXPartitionedCache::findEntry(KXCacheKey* key, bool refreshInactivity,
                                            bool extendLifetime, KXCacheMgmtData** record,
                                            bool shared) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXPartitionedCache::findEntry", &rc);
    *record = nullptr;
    int type = 0;
    const unsigned char* bytes = nullptr;
    int length = 0;
    key->getSesCacheIndex(&type, &bytes, &length);
    const int index = key->getCacheIndex();
    if (index < -1 || index >= getCount()) return rc = QNFNS1052W;
    // The look-up key is the session identifier: never traced.
    KXTRACE_DETAIL(scope, "searching for (%d): %d bytes", index, length);
    ses_cache_entry* core = nullptr;
    int answered =
        lookup(index, type, bytes, length, refreshInactivity, extendLifetime, shared, &core);
    if (answered < 0) return rc = QNFNS1052W;
    if (core == nullptr) return rc;  // found expired, and destroyed
    auto* found = static_cast<KXCacheMgmtData*>(ses_cache_get_data(core));
    if (shared && found->getCoreEntry() != core) {
        // The record must learn where it lives, a change: readers never
        // write it.
        ses_cache_release(caches_[answered].core, core);
        core = nullptr;
        // The first look-up has already applied the refresh and extension, so both are off here.
        // The hold was given up in between and the entry may have expired or gone meanwhile, which
        // is why both results are tested again. The caller ends up with a hold that is not shared,
        // although it asked for a shared one.
        answered = lookup(index, type, bytes, length, false, false, false, &core);
        if (answered < 0) return rc = QNFNS1052W;
        if (core == nullptr) return rc;
        found = static_cast<KXCacheMgmtData*>(ses_cache_get_data(core));
    }
    // After a shared look-up that was not repeated, the two are equal already, so a reader does
    // not write here.
    if (found->getCoreEntry() != core) found->setCoreEntry(core);
    *record = found;
    KXTRACE_DETAIL(scope, "%s[%p]: found", caches_[answered].name.c_str(),
                   static_cast<void*>(found));
    return rc;
}

// Looks the entry up under a hold of its own, undoes the inactivity refresh and releases again, so
// the caller is left with no hold. An expired entry is reported like a missing one.
unsigned long KXPartitionedCache::revertInactivityTime(KXCacheKey* key) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXPartitionedCache::revertInactivityTime", &rc);
    const int index = key->getCacheIndex();
    if (index < -1 || index >= getCount()) {
        logInvalidSessionId();
        return rc = QNFNS1054E;
    }
    int type = 0;
    const unsigned char* bytes = nullptr;
    int length = 0;
    key->getSesCacheIndex(&type, &bytes, &length);
    ses_cache_entry* core = nullptr;
    // Refresh and extension are off: a refreshing look-up would itself change the time that is
    // about to be reverted.
    const int answered = lookup(index, type, bytes, length, false, false, false, &core);
    if (answered < 0 || core == nullptr) return rc = QNFNS1052W;
    ses_cache_revert_inactivity_time(core);
    // Traced before the release, since after it another thread may remove the entry and its data.
    KXTRACE_DETAIL(scope, "%s[%p]: reverted inactivity", caches_[answered].name.c_str(),
                   ses_cache_get_data(core));
    ses_cache_release(caches_[answered].core, core);
    return rc;
}

// The record must already carry the new key, while oldKey tells which cache still has it. Within
// one cache the core renames the entry in place. Between two caches the entry is removed from the
// old and added to the new, with timeouts that came from the old cache replaced by those of the
// new one.
unsigned long KXPartitionedCache::renameEntry(KXCacheKey* oldKey, KXCacheMgmtData* record) {
    unsigned long rc = 0;
    TraceScope scope(trace_, "KXPartitionedCache::renameEntry", &rc);
    const int oldIndex = oldKey != nullptr ? oldKey->getCacheIndex() : -2;
    const int newIndex = record->getKey()->getCacheIndex();
    if (!validIndex(oldIndex) || !validIndex(newIndex)) {
        logInvalidSessionId();
        return rc = QNFNS1054E;
    }
    // A reader must not move the session from under the others' holds, nor
    // may a holder that also reads it: the holds it leaves on the old entry
    // would never be let go, and the old entry would take the record with it.
    if (ses_cache_held_solely(record->getCoreEntry()) == 0) return rc = QNFNS1051E;
    NamedCache& from = caches_[oldIndex];
    NamedCache& to = caches_[newIndex];
    KXTRACE_DETAIL(scope, "%s[%p]: rename to %s", from.name.c_str(), static_cast<void*>(record),
                   to.name.c_str());
    int type = 0;
    const unsigned char* key = nullptr;
    int length = 0;
    record->getKey()->getSesCacheIndex(&type, &key, &length);
    const char* bytes = reinterpret_cast<const char*>(key);
    ses_cache_entry* core = record->getCoreEntry();

    if (oldIndex == newIndex) {
        // The entry pointer goes in by address and is stored back whatever the outcome, so the
        // record follows if the core hands back another entry.
        const int renamed = ses_cache_rename(from.core, &core, bytes, length);
        record->setCoreEntry(core);
        if (renamed == 0) rc = QNFNS1051E;
        return rc;
    }

    KXCacheEntry* entry = record->getEntry();
    // Destroy function, expiry and inactivity timeout are read now because the old core entry is
    // gone after the removal below.
    const ses_cache_destroy_fn destroy = ses_cache_get_destroy_function(core);
    long expiry = ses_cache_get_lifetime_timeout(core);
    int inactivity = ses_cache_entry_get_inactivity_timeout(core);
    unsigned oldLifetime = 0;
    unsigned newLifetime = 0;
    unsigned newInactivity = 0;
    ses_cache_get_config(from.core, &oldLifetime, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    ses_cache_get_config(to.core, &newLifetime, &newInactivity, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    bool ownInactivity = false;
    entry->getInactivityTimeout(&ownInactivity);
    // A timeout inherited from the old cache gives way to the new cache's, even when that is 0.
    // One the session set for itself moves along unchanged.
    if (!ownInactivity) {
        inactivity = static_cast<int>(newInactivity);
        entry->setInactivityTimeout(inactivity, false);
    }
    bool ownLifetime = false;
    entry->getLifetimeTimeout(&ownLifetime);
    if (!ownLifetime) {
        expiry = movedExpiry(expiry, oldLifetime, newLifetime, entry->getCreateTime());
        entry->setLifetimeTimeout(expiry, false);
    }
    // The old core entry goes; the record lives on in the new cache.
    record->setDeleteWithEntry(0);
    // The removal runs the destroy function, which deletes a record whose flag is set. With the
    // flag cleared for this one call, the same record can be added to the new cache below.
    ses_cache_remove(from.core, core);
    record->setDeleteWithEntry(1);
    ses_cache_entry* moved = nullptr;
    if (ses_cache_add(to.core, type, bytes, length, &expiry, inactivity, destroy, record, &moved) ==
        0) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1051E);
        return rc = QNFNS1051E;
    }
    record->setCoreEntry(moved);
    return rc;
}

// Shared frame of the operations on one record: opens the trace scope, finds the cache by the
// record's key and hands both to run. An unusable key gives QNFNS1054E without calling run;
// otherwise the result is 0, because run returns nothing. The core entry is taken from the record,
// so the caller must hold it.
template <typename Run>
unsigned long KXPartitionedCache::onRecord(const char* operation, KXCacheMgmtData* record,
                                           Run run) {
    unsigned long rc = 0;
    TraceScope scope(trace_, operation, &rc);
    NamedCache* named = cacheOf(record);
    if (named == nullptr) return rc = QNFNS1054E;
    run(scope, *named);
    return rc;
}

// Ends the caller's hold together with the entry, so no unlockEntry may follow.
unsigned long KXPartitionedCache::removeEntry(KXCacheMgmtData* record) {
    return onRecord("KXPartitionedCache::removeEntry", record,
                    [&](const TraceScope& scope, NamedCache& named) {
                        KXTRACE_DETAIL(scope, "%s[%p]: removing", named.name.c_str(),
                                       static_cast<void*>(record));
                        // The destroy function may delete the record: nothing of it is read after.
                        ses_cache_remove(named.core, record->getCoreEntry());
                    });
}

// Once the hold is released another thread may remove the session, so the caller must not use the
// record afterwards.
unsigned long KXPartitionedCache::unlockEntry(KXCacheMgmtData* record) {
    return onRecord("KXPartitionedCache::unlockEntry", record,
                    [&](const TraceScope& scope, NamedCache& named) {
                        KXTRACE_DETAIL(scope, "%s[%p]: unlocking", named.name.c_str(),
                                       static_cast<void*>(record));
                        ses_cache_release(named.core, record->getCoreEntry());
                    });
}

unsigned long KXPartitionedCache::reactivateEntry(KXCacheMgmtData* record) {
    return onRecord("KXPartitionedCache::reactivateEntry", record,
                    [&](const TraceScope& scope, NamedCache& named) {
                        KXTRACE_DETAIL(scope, "%s[%p]: reactivating", named.name.c_str(),
                                       static_cast<void*>(record));
                        ses_cache_entry_reactivate(named.core, record->getCoreEntry());
                    });
}

// expiry is an absolute time, not a number of seconds from now.
unsigned long KXPartitionedCache::setEntryLifetimeTimeout(KXCacheMgmtData* record, long expiry) {
    return onRecord("KXPartitionedCache::setEntryLifetimeTimeout", record,
                    [&](const TraceScope& scope, NamedCache& named) {
                        KXTRACE_DETAIL(scope, "%s[%p]: set lifetime timeout: %d",
                                       named.name.c_str(), static_cast<void*>(record),
                                       static_cast<int>(expiry));
                        ses_cache_set_lifetime_timeout(named.core, record->getCoreEntry(), expiry);
                    });
}

unsigned long KXPartitionedCache::setEntryInactivityTimeout(KXCacheMgmtData* record, int seconds) {
    return onRecord("KXPartitionedCache::setEntryInactivityTimeout", record,
                    [&](const TraceScope& scope, NamedCache& named) {
                        KXTRACE_DETAIL(scope, "%s[%p]: set inactive timeout: %d",
                                       named.name.c_str(), static_cast<void*>(record), seconds);
                        ses_cache_entry_set_inactivity_timeout(named.core, record->getCoreEntry(),
                                                               seconds);
                    });
}

// The two reads every look-up makes of the entry it found: not traced (the
// look-up traces itself, and a trace scope costs more than the read).
long KXPartitionedCache::getEntryLifetimeTimeout(KXCacheMgmtData* record) {
    // 0 stands both for an entry without an expiry and for a record whose cache is not found.
    if (cacheOf(record) == nullptr) return 0;
    return ses_cache_get_lifetime_timeout(record->getCoreEntry());
}

// Turns the core's answer round: 1 means active, 0 means inactive or no usable cache.
int KXPartitionedCache::entryIsActive(KXCacheMgmtData* record) {
    if (cacheOf(record) == nullptr) return 0;
    return ses_cache_is_inactive(record->getCoreEntry()) == 0 ? 1 : 0;
}

// Index -1 flushes all caches in list order; another index flushes that cache alone, and an
// unknown one is logged and ignored.
void KXPartitionedCache::flush(int index) {
    TraceScope scope(trace_, "KXPartitionedCache::flush");
    if (index == -1) {
        for (NamedCache& named : caches_) {
            KXTRACE_DETAIL(scope, "flush: %s", named.name.c_str());
            ses_cache_flush(named.core);
        }
        return;
    }
    if (!validIndex(index)) {
        logInvalidSessionId();
        return;
    }
    KXTRACE_DETAIL(scope, "flush: %s", caches_[index].name.c_str());
    ses_cache_flush(caches_[index].core);
}
