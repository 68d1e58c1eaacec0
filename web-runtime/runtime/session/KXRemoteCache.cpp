/*
 * Keeps local front copies of sessions that live on a session server. A look-up answers from the
 * front cache when its copy is current and otherwise fetches from the server, leaving the session
 * held; the release writes changes back, hands out a new key if it changed, and lets go. New
 * sessions are stored locally and created on the server later. An entry that leaves the front
 * cache runs a delete callback, which tells the server unless it knows already. The server's
 * broadcasts update front copies or mark them stale, judged by the version in the key.
 */
#include "dvweb/session/KXRemoteCache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "dvvuruz/DVWQLVTrace.h"
#include "dvweb/KXPtrHolder.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXCacheEntryFactory.h"
#include "dvweb/session/KXRemoteCacheKey.h"
#include "dvweb/session/KXRemoteCacheMgmtData.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "runtime/kvweb_cfgif.h"
#include "ses_cache_holds.h"
#include "session_trace.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wsi_msgs.h"
#include "wwa_msgs.h"
#include "zfc/ZArrayList.h"

using kxsession::TraceScope;

const char* const KXRemoteCache::sesRealmAttrName_ = "QLV_SESSION_REALM";

namespace {

// Session client statuses this cache treats specially.
constexpr unsigned long kLimitReached = WMPSI0304W;
constexpr unsigned long kOutOfDate = WMPSI0309W;
constexpr unsigned long kSsoMapping = WMPSI0318I;

// Items whose values an out-of-date comparison leaves alone: they change
// on every request.
constexpr const char* kUncompared[] = {"com.bexolin.dv.qx.last-access", "com.bexolin.dv.vortane.lifetime-extended"};

void logError(unsigned long code) { KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, code); }
template <typename... Args>
void logError(unsigned long code, Args... args) {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, code, args...);
}

// The cast relies on entries handed to this class having been stored by it. Null comes back for a
// null entry, and for one not attached to a record.
KXRemoteCacheMgmtData* recordOf(KXCacheEntry* entry) {
    return entry != nullptr ? static_cast<KXRemoteCacheMgmtData*>(entry->getCacheMgmtData()) : nullptr;
}

// A session's items for the trace: names and lengths, never values.
std::string session2string(const dv_vuruz_data_t* data) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "Session %p, size=%d:\n", static_cast<const void*>(data),
                  data != nullptr ? data->count : 0);
    out += line;
    for (int i = 0; data != nullptr && data->items != nullptr && i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        // A negative value_length means that the value is a null-terminated string, so its length
        // is measured.
        const long length =
            item.value == nullptr ? 0 : (item.value_length < 0 ? static_cast<long>(std::strlen(item.value)) : item.value_length);
        std::snprintf(line, sizeof line,
                      "   instances[%d]\n      data_class=%s\n      instance=%s\n      replication=%d\n"
                      "      value_len=%d\n      value=%s\n",
                      i, item.class_name != nullptr ? item.class_name : "(null)",
                      item.instance_name != nullptr ? item.instance_name : "(null)", item.change_policy,
                      item.value_length, item.value != nullptr ? ("<" + std::to_string(length) + " bytes>").c_str() : "(null)");
        out += line;
    }
    return out;
}

// Session identifiers are secrets: the trace shows a fingerprint.
std::string shown(const char* id) { return id != nullptr ? dvqlv_fingerprint(id) : "INVALID ID"; }

// Guards traces whose arguments would build a text of the whole session.
bool level8(const dvwtrace_component_t* trace) { return dvwtrace_level(trace) >= 8; }

// Values are equal when both are absent, or both present and the whole
// values agree.
bool sameValue(const dv_vuruz_data_item_t& a, const dv_vuruz_data_item_t& b) {
    // With at least one pointer null, comparing the pointers is true only when both are.
    if (a.value == nullptr || b.value == nullptr) return a.value == b.value;
    const size_t la = a.value_length < 0 ? std::strlen(a.value) : static_cast<size_t>(a.value_length);
    const size_t lb = b.value_length < 0 ? std::strlen(b.value) : static_cast<size_t>(b.value_length);
    // A value "abc" with length -1 equals one with length 3. Comparing the lengths first keeps
    // memcmp within both values.
    return la == lb && std::memcmp(a.value, b.value, la) == 0;
}

// A missing name matches nothing, not even another missing name, so an item without a class name
// counts as a difference in the session comparison.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The first outcome is kept for the whole process: a later setup call returns the same status, and
// a failure is not tried again.
std::once_flag g_setupOnce;
unsigned long g_setupStatus = 0;

}  // namespace

// --- the session client's callbacks --------------------------------------------------

void KXRemoteCache::kxrc_logout_cb(void* context, const char* id) {
    // The context tells which cache and replica set a callback is for. The client keeps only its
    // address, so contexts_ has to hold it for as long as the set is joined.
    auto* c = static_cast<CallbackContext*>(context);
    c->cache->logoutCb(c->replicaSet.c_str(), id);
}

void KXRemoteCache::kxrc_changed_session_cb(void* context, const char* id, const dv_vuruz_data_t* data,
                                            unsigned int version, int depth) {
    auto* c = static_cast<CallbackContext*>(context);
    c->cache->changedSessionCb(c->replicaSet.c_str(), id, data, version, depth);
}

void KXRemoteCache::kxrc_qlv_available_cb(void* context, int restarted) {
    auto* c = static_cast<CallbackContext*>(context);
    c->cache->qlvAvailableCb(c->replicaSet.c_str(), restarted);
}

void KXRemoteCache::kxrc_ses_delete_cb(void* data, ses_cache_destroy_reason_t reason) {
    auto* record = static_cast<KXRemoteCacheMgmtData*>(data);
    // A record without a cache has no server to inform, so it is simply deleted if its flag allows
    // that.
    if (record->getCache() != nullptr) {
        record->getCache()->sesDeleteCb(record, reason);
    } else if (record->getDeleteWithEntry()) {
        delete record;
    }
}

// --- creation and end ------------------------------------------------------------------

void KXRemoteCache::setup(unsigned long* status) {
    std::call_once(g_setupOnce, [] {
        unsigned long st = 0;
        KXCache::setup(&st);
        if (st != 0) {
            g_setupStatus = st;
            return;
        }
        DVWTRACE(trc_, 8, "CALL dv_vuruz_initialize");
        // A trial start: this client is shut down again at once, and each cache starts its own in
        // qlvSetup. A failed start is remembered as the setup status, while a failed shutdown is
        // just logged.
        dv_vuruz_client_t scratch = nullptr;
        st = dv_vuruz_initialize(&scratch);
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_initialize: 0x%08lx", st);
        if (st != 0) {
            logError(QNFNS1057E, st);
            g_setupStatus = st;
            return;
        }
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_shutdown");
        st = dv_vuruz_shutdown(&scratch);
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_shutdown: 0x%08lx", st);
        if (st != 0) logError(QNFNS1059E, st);
    });
    *status = g_setupStatus;
}

// Gives twice the shorter of the two timeouts in seconds, or 120 when that is not a usable int.
// Lifetime 3600 and inactivity 600 give 1200; inactivity 0 counts as unset and gives 7200. With
// lifetime 0 the inactivity timeout is always the larger or also 0, so the result is 120.
int KXRemoteCache::keyTime(int lifetime, int inactivityTimeout) {
    unsigned int t = static_cast<unsigned int>(inactivityTimeout);
    if (t == 0 || t > static_cast<unsigned int>(lifetime)) t = static_cast<unsigned int>(lifetime);
    // Doubled in 64 bits so the test below can see an overflow: 1500000000 becomes 3000000000,
    // which is over the limit and gives 120.
    const long long twice = 2LL * static_cast<int>(t);
    return twice > 0 && twice <= 0x7fffffff ? static_cast<int>(twice) : 120;
}

// Builds in a fixed order: the object, the entry registry, the front caches, then the join to the
// server. A failure after the object exists deletes it, and the destructor undoes the steps
// already taken. The caller gets null together with a status.
KXRemoteCache* KXRemoteCache::makeRemoteCache(const KXRemoteCacheConfig* config, unsigned long* status) {
    *status = 0;
    if (config == nullptr) {
        logError(QNFNS1050E);
        *status = QNFNS1050E;
        return nullptr;
    }
    KXPartitionedCache::default_config_data_t defaults{};
    defaults.timeout = config->lifetime;
    defaults.inactiveTimeout = config->inactivityTimeout;
    defaults.maxTimeoutFlushInterval = config->flushInterval;
    defaults.maxEntries = config->maxEntries;
    defaults.reauthExtendLifetime = config->extendLifetime;
    defaults.reauthForInactive = config->extendLifetime > 0;
    defaults.reauthResetLifetime = config->resetLifetime != 0;

    auto* cache = new (std::nothrow) KXRemoteCache();
    if (cache == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        *status = QNFWA0150E;
        return nullptr;
    }
    cache->config_ = *config;
    cache->config_.partitionNames = nullptr;  // the caller's; only read below
    // From here on the cache owns the factory, even if a later step fails. It is handed over
    // before the registry is tested so that this failure path does not leave it behind.
    cache->factory_.reset(config->factory);
    if (config->factory == nullptr || config->registry == nullptr) {
        logError(QNFNS1050E);
        *status = QNFNS1050E;
        delete cache;
        return nullptr;
    }
    KXRemoteCacheMgmtData::setup(config->registry, status);
    if (*status == 0) {
        *status = cache->cache_.initialize(config->partitionNames, config->configFile.getChars(), &defaults,
                                           &config->stats);
    }
    if (*status != 0) {
        delete cache;
        return nullptr;
    }
    // The join comes after the front caches are built, because a joined replica set may call back
    // into this object and search them.
    if (cache->qlvSetup() != 0) {
        // The join's own status is in its message.
        *status = QNFNS1050E;
        delete cache;
        return nullptr;
    }
    // Set after the joins, so that an available callback arriving during them does not flush the
    // front cache.
    cache->ready_.store(true);
    return cache;
}

KXRemoteCache::~KXRemoteCache() {
    {
        // Delete callbacks hold this lock shared while they talk to the server. Taking it
        // exclusively waits for those under way, and callbacks that start later see closing_ and
        // leave the server alone. The client can then be shut down.
        std::unique_lock<std::shared_mutex> exclusive(serverUse_);
        closing_ = true;
    }
    qlvCleanup();
    // The front copies go as destroyed with their cache: the sessions stay
    // on the server. Their delete callbacks still reach this object.
    cache_.destroyCaches();
    replicaSets_.clear();
}

// Starts the client and joins the configured replica sets one by one. An error returns at once
// without undoing anything; the destructor's qlvCleanup leaves the sets joined so far and shuts
// the client down.
unsigned long KXRemoteCache::qlvSetup() {
    static const dv_vuruz_config_interface_t base{kvweb_get_qualified_config_interface(), nullptr, "vuruz", nullptr};
    dv_vuruz_config_interface_t interface = base;
    // Borrowed from config_, which lives as long as this cache.
    interface.context = config_.configFile.getChars();
    const int time = keyTime(config_.lifetime, config_.inactivityTimeout);

    DVWTRACE(trc_, 8, "CALL dv_vuruz_initialize");
    unsigned long status = dv_vuruz_initialize(&client_);
    DVWTRACE(trc_, 8, "RETURN dv_vuruz_initialize: 0x%08lx", status);
    if (status != 0) {
        logError(QNFNS1057E, status);
        return status;
    }
    for (const std::string& name : config_.replicaSets) {
        // Allocated singly, so its address stays the same while contexts_ grows.
        auto context = std::make_unique<CallbackContext>(CallbackContext{this, name});
        const dv_vuruz_callbacks_t callbacks{context.get(), kxrc_logout_cb, kxrc_changed_session_cb,
                                             kxrc_qlv_available_cb};
        dv_vuruz_rs_t rs = nullptr;
        DVWTRACE(trc_, 8, "CALL dv_vuruz_join_replica_set: replicaName=%s, replicaSet=%s, keyTime=%d",
                 config_.replicaName.getChars(), name.c_str(), time);
        status = dv_vuruz_join_replica_set(client_, config_.replicaName.getChars(), name.c_str(), &interface,
                                           &callbacks, time, &rs);
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_join_replica_set: 0x%08lx", status);
        // Stored before the status is tested, because the client has already been given its
        // address.
        contexts_.push_back(std::move(context));
        if (status != 0) {
            logError(QNFNS1058E, name.c_str(), status);
            logError(QNFNS1050E);
            return status;
        }
        auto record = std::make_unique<ReplicaSetRecord>();
        record->client = rs;
        char* realm = nullptr;
        // A missing realm name does not fail the join. The realm then stays empty, and applyRealm
        // sets no attribute.
        if (dv_vuruz_get_realm_name(rs, &realm) == 0 && realm != nullptr) record->realm = realm;
        std::free(realm);
        // The map's holder merely points at the record; records_ owns it.
        replicaSets_.put(ZUTF8String_7_0_0(name.c_str()), new KXPtrHolder(record.get()));
        records_.push_back(std::move(record));
    }
    return 0;
}

// Leaves the joined sets before the client shuts down. Errors are logged and the work goes on, so
// one failing set does not keep the others joined. Clearing client_ makes a second call do
// nothing.
void KXRemoteCache::qlvCleanup() {
    if (client_ == nullptr) return;
    for (const std::string& name : config_.replicaSets) {
        ReplicaSetRecord* record = setRecordOf(name.c_str());
        // A set that was not reached because an earlier join failed has no record.
        if (record == nullptr || record->client == nullptr) continue;
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_leave_replica_set: replicaSet=%s", name.c_str());
        const unsigned long status = dv_vuruz_leave_replica_set(client_, &record->client);
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_leave_replica_set: 0x%08lx", status);
        if (status != 0) logError(QNFNS1060E, name.c_str(), status);
    }
    DVWTRACE(trc_, 8, "ENTER dv_vuruz_shutdown");
    const unsigned long status = dv_vuruz_shutdown(&client_);
    DVWTRACE(trc_, 8, "RETURN dv_vuruz_shutdown: 0x%08lx", status);
    if (status != 0) logError(QNFNS1059E, status);
    client_ = nullptr;
}

KXRemoteCache::ReplicaSetRecord* KXRemoteCache::setRecordOf(const char* replicaSet) {
    if (replicaSet == nullptr) return nullptr;
    auto* holder = dynamic_cast<KXPtrHolder*>(replicaSets_.get(ZUTF8String_7_0_0(replicaSet)));
    return holder != nullptr ? static_cast<ReplicaSetRecord*>(holder->pointer()) : nullptr;
}

// A null handle always comes with QNFNS1065E in status, which lets callers return that status as
// it is. The reason is logged here.
dv_vuruz_rs_t KXRemoteCache::getRsHandle(const char* replicaSet, unsigned long* status) {
    *status = 0;
    DVWTRACE(trc_, 8, "CALL KXRemoteCache::getRsHandle(%s)", replicaSet != nullptr ? replicaSet : "(null)");
    ReplicaSetRecord* record = setRecordOf(replicaSet);
    dv_vuruz_rs_t handle = record != nullptr ? record->client : nullptr;
    DVWTRACE(trc_, 8, "RETURN KXRemoteCache::getRsHandle = %p", static_cast<void*>(handle));
    if (handle == nullptr) {
        logError(QNFNS1064E, replicaSet != nullptr ? replicaSet : "");
        *status = QNFNS1065E;
    }
    return handle;
}

// --- helpers -----------------------------------------------------------------------------

int KXRemoteCache::calculateSessionPolicy(KXCacheEntry* entry) {
    // An explicit policy of 0 or more wins, so 3 stays 3. A negative one means unset and becomes
    // -1 when old sessions are displaced automatically, otherwise 1.
    const int policy = entry->getMaxSessionPolicy();
    if (policy >= 0) return policy;
    return entry->getAutoDisplaceSessions() ? -1 : 1;
}

// Translates the front cache's reason into the one the server is given. Just SES_CACHE_REMOVED
// looks at the detailed reason; displacement counts as an idle timeout. The entry's reason must
// therefore be set before the server call, as popEntry, renameEntry and the delete callback do.
unsigned long KXRemoteCache::getQlvTerminationReason(KXCacheEntry* entry) {
    if (entry == nullptr) return wsi_reason_client_shutdown;
    switch (entry->getDestroyReason()) {
        case SES_CACHE_INACTIVITY_TIMEOUT:
        case SES_CACHE_DISPLACED:
            return wsi_reason_idle_timeout;
        case SES_CACHE_LIFETIME_TIMEOUT:
            return wsi_reason_lifetime_expiry;
        case SES_CACHE_REPLACED:
            return wsi_reason_user_logout;
        case SES_CACHE_REMOVED:
            switch (entry->getDetailedDestroyReason()) {
                case 0:
                    return wsi_reason_idle_timeout;
                case 2:
                    return wsi_reason_admin_realm_termination;
                case 3:
                    return wsi_reason_reauth_failure;
                case 4:
                    return wsi_reason_user_logout;
                default:
                    return wsi_reason_client_shutdown;
            }
        default:
            return wsi_reason_client_shutdown;
    }
}

// A look-up or reactivation can move the expiry in the front cache. The entry has to learn it,
// because localUnlockSess copies the entry's expiry back to the front cache: an entry with the old
// value would undo the extension at the release.
void KXRemoteCache::syncLifetime(KXRemoteCacheMgmtData* record) {
    KXCacheEntry* entry = record->getEntry();
    if (entry == nullptr) return;
    const long front = cache_.getEntryLifetimeTimeout(record);
    if (front != entry->getLifetimeTimeout(nullptr)) entry->setLifetimeTimeout(front, false);
}

void KXRemoteCache::applyRealm(KXRemoteCacheMgmtData* record, bool toCredential) {
    ReplicaSetRecord* set = setRecordOf(record->getKey()->getReplicaSet().getChars());
    if (set == nullptr || record->getEntry() == nullptr) return;
    // qlvAvailableCb may replace the realm from another thread, so it is copied under the read
    // lock and the attribute is set after the lock is given up.
    set->lock.readLock();
    const ZUTF8String_7_0_0 realm = set->realm;
    set->lock.unlock();
    if (!realm.isEmpty()) record->getEntry()->setUserAttribute(sesRealmAttrName_, realm, toCredential);
}

unsigned long KXRemoteCache::entrySetup(KXRemoteCacheMgmtData* record, KXCacheEntry** entry) {
    unsigned long status = 0;
    DVWTRACE(trc_, 8, "ENTER KXRemoteCache::entrySetup, *data=%p, *entry=%p", static_cast<void*>(record),
             static_cast<void*>(*entry));
    *entry = factory_->getNewEntry(&status);
    // A factory that returns no entry without reporting an error is turned into one, so status 0
    // guarantees the caller an entry.
    if (*entry == nullptr && status == 0) status = QNFNS1051E;
    if (status != 0) {
        // The factory may return an entry together with an error; it is dropped here.
        delete *entry;
        *entry = nullptr;
    }
    DVWTRACE(trc_, 8, "RETURN KXRemoteCache::entrySetup, status=0x%08lx", status);
    return status;
}

// Stores a record in the front cache. New sessions come with replace set and take over the key;
// fetched ones come without it, so that a copy stored meanwhile by another thread is kept and
// returned in existing.
unsigned long KXRemoteCache::localAddSess(KXRemoteCacheMgmtData* record, bool replace, KXCacheMgmtData** existing) {
    KXCacheEntry* entry = record->getEntry();
    const long lifetime = entry->getLifetimeTimeout(nullptr);
    if (lifetime == 0) {
        DVWTRACE(trc_, 9, "Adding local entry with default timeout");
    } else {
        DVWTRACE(trc_, 9, "Adding local entry with special timeout of 0x%lx seconds", lifetime);
    }
    KXCacheKey* key = record->getKey();
    // The front cache needs one definite partition to store into, while -1 is good for searching
    // alone. A key that names none goes to partition 0 when the session has no owner and to
    // partition 1 when it has one.
    if (key->getCacheIndex() == -1) {
        ZUTF8String_7_0_0 owner;
        entry->getSessOwner(&owner);
        key->setCacheIndex(owner.isEmpty() ? 0 : 1);
    }
    // A new session starts with the configured timeout, a fetched one with the value that came
    // with it from the server.
    const int inactivity = replace ? config_.inactivityTimeout : entry->getInactivityTimeout(nullptr);
    return cache_.addEntry(record, lifetime, inactivity, kxrc_ses_delete_cb, replace, existing);
}

// Entries replaced during this hold were kept because the holder might still use them; they are
// deleted now that the hold ends. An expiry changed on the entry is passed to the front cache
// while the record is still held.
unsigned long KXRemoteCache::localUnlockSess(KXRemoteCacheMgmtData* record) {
    record->deleteRetired();
    KXCacheEntry* entry = record->getEntry();
    if (entry != nullptr) {
        const long own = entry->getLifetimeTimeout(nullptr);
        if (own != cache_.getEntryLifetimeTimeout(record)) cache_.setEntryLifetimeTimeout(record, own);
    }
    // From here on another thread may hold the session.
    return cache_.unlockEntry(record);
}

// --- reading from the server -------------------------------------------------------------

unsigned long KXRemoteCache::qlvFetchSess(KXRemoteCacheMgmtData* record, KXRemoteCacheKey* presented, bool* sso) {
    // Read before anything else because popEntry passes the record's own key as presented. The
    // version update further down changes that same object, and the later comparison would then
    // miss the change.
    const std::uint32_t presentedVersion = presented->getVersion();
    unsigned long status = 0;
    // The key is checked before the server is asked. Two of the results are reported as not found,
    // and other errors go back unchanged.
    presented->validateSignature(&status);
    if (status == QNFDS0315W || status == QNFDS0305E) return QNFNS1052W;
    if (status != 0) return status;
    dv_vuruz_rs_t rs = getRsHandle(presented->getReplicaSet().getChars(), &status);
    if (rs == nullptr) return status;

    KXRemoteCacheKey* front = record->remoteKey();
    // The server's data is freed on each way out after the call below, also when the call itself
    // failed.
    dv_vuruz_data_t data{0, nullptr};
    unsigned int version = KXRemoteCacheKey::NO_VERSION;
    int depth = 0;
    const std::string id = shown(front->getQLVInternalId());
    DVWTRACE(trc_, 8, "ENTER dv_vuruz_get_session: key=%s, sourceType=%s, sourceName=%s", id.c_str(),
             DV_VURUZ_RETRIEVE_LOCAL_SESSION, "(null)");
    status = dv_vuruz_get_session(rs, front->getQLVInternalId(), DV_VURUZ_RETRIEVE_LOCAL_SESSION, nullptr, &data,
                                  &version, &depth);
    if (level8(trc_))
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_get_session: newVer=%d, depth=%d, status=0x%08lx, session=\n%s",
                 static_cast<int>(version), depth, status, session2string(&data).c_str());
    if (status == QNFDS0318I) {
        dv_vuruz_free_session(&data);
        return QNFNS1052W;
    }
    if (status == kSsoMapping) {
        *sso = true;
        status = 0;
    }
    if (status != 0) {
        dv_vuruz_free_session(&data);
        return status;
    }
    // Depth 1 is a plain session and 2 one with a second entry pushed on top. No other depth is
    // handled.
    if (depth != 1 && depth != 2) {
        dv_vuruz_free_session(&data);
        logError(QNFNS1051E);
        return QNFNS1051E;
    }
    // The front key takes over the server's version, since the next update is sent with it.
    if (version != front->getVersion()) {
        front->updateVersion(version, &status);
        if (status != 0) {
            dv_vuruz_free_session(&data);
            return status;
        }
    }
    // The caller's key is out of date, so the next unlockEntry hands out the current one.
    if (version != presentedVersion) record->setKeyChanged(1);
    record->stackDepth = depth;

    KXCacheEntry* fresh = nullptr;
    status = entrySetup(record, &fresh);
    if (status == 0) {
        // Decoded into a new entry, so a failure leaves the record's present entry in place.
        fresh->deserialize(&data, &status);
        if (status != 0) {
            logError(QNFNS1066E, status);
            delete fresh;
        } else {
            // The replaced entry is not deleted yet: a holder may still use it until
            // localUnlockSess.
            record->retireAndStore(fresh);
            if (depth != 1) fresh->setIsImpersonated(1);
        }
    }
    dv_vuruz_free_session(&data);
    return status;
}

// Builds a record for a session that the front cache lacks. It is not stored there yet, so on
// failure it is simply deleted, with no callback and no hold to release.
KXRemoteCacheMgmtData* KXRemoteCache::qlvFetchNewSess(KXRemoteCacheKey* presented, bool* sso, unsigned long* status) {
    // The record gets a key of its own; the presented one stays with the caller.
    auto* copy = static_cast<KXRemoteCacheKey*>(presented->cloneKey());
    auto* record = new KXRemoteCacheMgmtData(this, copy, nullptr);
    *status = qlvFetchSess(record, presented, sso);
    // A fetch that reports success but leaves no entry is turned into an error, so a returned
    // record has an entry.
    if (*status != 0 || record->getEntry() == nullptr) {
        if (*status == 0) *status = QNFNS1051E;
        delete record;
        return nullptr;
    }
    return record;
}

// --- the cache interface ------------------------------------------------------------------

void KXRemoteCache::findEntry(KXCacheKey* key, ExtendTimer extend, KXCacheEntry** entry, unsigned long* status) {
    // Searches the front cache first and asks the server when nothing is there or the copy is
    // behind. An entry that is returned is held, and unlockEntry or removeEntry has to follow.
    // QNFNS1069I also comes with a held entry, so callers must not treat it as a failure.
    TraceScope scope(trc_, "KXRemoteCache::findEntry", status);
    *status = 0;
    *entry = nullptr;
    auto* presented = dynamic_cast<KXRemoteCacheKey*>(key);
    if (presented == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    KXCacheMgmtData* found = nullptr;
    const unsigned long rc =
        cache_.findEntry(key, (extend & REFRESH_INACTIVITY) != 0, (extend & EXTEND_LIFETIME) != 0, &found);
    if (rc == 0 && found == nullptr) {
        // It expired in the front cache: it is not read back.
        DVWTRACE(trc_, 6, "RETURN KXRemoteCache::findEntry permanent not found");
        *status = QNFNS1052W;
        return;
    }
    if (rc != 0 && rc != QNFNS1052W) {
        *status = rc;
        return;
    }
    auto* record = static_cast<KXRemoteCacheMgmtData*>(found);
    // Has to come before the early returns and errors below, since releasing the record writes the
    // entry's expiry back.
    if (record != nullptr) syncLifetime(record);
    // A local key is answered from the front cache alone; the server is not asked.
    if (presented->isLocalKey()) {
        if (record == nullptr) {
            *status = QNFNS1052W;
            return;
        }
        *entry = record->getEntry();
        return;
    }
    bool sso = false;
    if (record != nullptr) {
        // A front copy at version 4 met by a key of version 5 has missed a change, so it is
        // fetched again. The same happens to a copy marked stale, whatever the versions.
        if (record->stale || presented->getVersion() > record->remoteKey()->getVersion()) {
            *status = qlvFetchSess(record, presented, &sso);
            if (*status != 0) {
                // The search left the record held, so a failed fetch has to release it.
                localUnlockSess(record);
                return;
            }
            record->stale = false;
        }
    } else {
        record = qlvFetchNewSess(presented, &sso, status);
        if (record == nullptr) return;
        KXCacheMgmtData* existing = nullptr;
        *status = localAddSess(record, false, &existing);
        if (*status != 0) {
            delete record;
            return;
        }
        // Another thread stored the same session between the search and the add. Its record is
        // used, and the one fetched here is dropped.
        if (existing != record) {
            DVWTRACE(trc_, 9, "KXRemoteCache::findEntry late find of session %s",
                     shown(presented->getQLVInternalId()).c_str());
            // Not in the front cache: this record goes without a callback.
            delete record;
            record = static_cast<KXRemoteCacheMgmtData*>(existing);
        } else {
            // Set now that this record is the stored one. It makes a later release update the
            // server's session instead of creating it, and a removal report to the server.
            record->inServer = true;
        }
    }
    KXRemoteCacheKey* front = record->remoteKey();
    // A key of version 3 against a front copy at 5 is still accepted.
    if (presented->getVersion() < front->getVersion()) {
        // The browser's cookie is old: the release hands out the current key.
        record->setKeyChanged(1);
    } else if (presented->needRegen() || front->needRegen()) {
        // The version stays the same; the call is made to have the key itself generated anew.
        front->updateVersion(front->getVersion(), status);
        if (*status != 0) {
            localUnlockSess(record);
            return;
        }
        record->setKeyChanged(1);
    }
    *entry = record->getEntry();
    // Set last, after the entry is in place, because this status accompanies a successful result.
    if (sso) *status = QNFNS1069I;
}

void KXRemoteCache::addEntry(KXCacheKey* key, KXCacheEntry* entry, long lifetime, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::addEntry", status);
    *status = 0;
    // The key is cloned and stays the caller's, while the entry is taken over and deleted if the
    // arguments are refused. The server hears nothing yet: the session is created there by the
    // first unlockEntry that writes it or by maintainSessionPolicy.
    KXCacheKey* copy = key != nullptr ? key->cloneKey() : nullptr;
    if (copy == nullptr || dynamic_cast<KXRemoteCacheKey*>(copy) == nullptr || entry == nullptr) {
        delete copy;
        delete entry;
        logError(QNFNS1051E);
        *status = QNFNS1051E;
        return;
    }
    auto* record = new KXRemoteCacheMgmtData(this, copy, entry);
    record->stackDepth = 1;
    // Makes the first successful release hand the new session's key to the caller.
    record->setKeyChanged(1);
    // The true flag marks this expiry as the session's own, so the cache's lifetime does not
    // replace it.
    if (lifetime != 0) entry->setLifetimeTimeout(lifetime, true);
    *status = localAddSess(record, true, nullptr);
    if (*status != 0) delete record;
}

// Creates the record's session on the server. Reaching the session limit keeps it in the front
// cache, but another refusal from the create call removes it there and sets *entry to null.
// Callers must test the pointer before they touch the entry or release it.
unsigned long KXRemoteCache::qlvCreateSess(KXRemoteCacheMgmtData* record, KXCacheEntry** entry) {
    KXRemoteCacheKey* key = record->remoteKey();
    unsigned long status = 0;
    dv_vuruz_rs_t rs = getRsHandle(key->getReplicaSet().getChars(), &status);
    if (rs == nullptr) return status;
    KXCacheEntry* e = record->getEntry();
    // Has to come before the serialization, or the realm would be missing from what the server
    // stores.
    applyRealm(record, true);
    KXSerializedCacheEntry data;
    e->serializeAll(&data, &status);
    if (status != 0) return status;
    const int policy = calculateSessionPolicy(e);
    char internal[KXRemoteCacheKey::kInternalSize];
    std::snprintf(internal, sizeof internal, "%s", key->getQLVInternalId());
    unsigned int version = 0;
    int clearOnRead = 0;
    if (level8(trc_))
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_create_session: key=%s, sessPol=%d,session=\n%s", shown(internal).c_str(),
                 policy, session2string(data.getAllData()).c_str());
    status = dv_vuruz_create_session(rs, data.getAllData(), policy, internal, nullptr, &version, &clearOnRead);
    DVWTRACE(trc_, 8, "RETURN dv_vuruz_create_session: sessVer=%d, clearOnRead=%d, status=0x%08lx",
             static_cast<int>(version), clearOnRead, status);
    if (status == kLimitReached) {
        // unlockEntry skips writing while this is set; maintainSessionPolicy clears it and tries
        // again.
        record->limitReached = true;
        return QNFNS1055E;
    }
    if (status != 0) {
        logError(QNFNS1061E, status);
        unsigned long removed = 0;
        // The record and its entry are gone after this. The delete callback does not contact the
        // server, as inServer has not been set.
        removeEntry(e, &removed);
        if (removed != 0) DVWTRACE(trc_, 8, "KXRemoteCache::qlvCreateSess removeEntry rc=0x%08lx", removed);
        *entry = nullptr;
        return status;
    }
    // A stale copy is fetched again by the next findEntry.
    if (clearOnRead != 0) record->stale = true;
    record->inServer = true;
    record->setKeyChanged(1);
    unsigned long regenerated = 0;
    // The version is known only after the creation, so the key is brought up to date here. A
    // failure is logged and the creation still counts as done.
    key->updateVersion(version, &regenerated);
    if (regenerated != 0) logError(QNFNS1051E);
    return 0;
}

bool KXRemoteCache::canIgnoreOutOfDateSessionError(KXRemoteCacheMgmtData* record, const KXSerializedCacheEntry* local,
                                                   unsigned int* serverVersion) {
    // Fetches the server's copy and compares it item by item with the complete local session, in
    // any order. True means that both hold the same items with the same values, apart from the
    // values in kUncompared. serverVersion receives the fetched version, which the caller adopts
    // on a match.
    unsigned long status = 0;
    KXRemoteCacheKey* key = record->remoteKey();
    dv_vuruz_rs_t rs = getRsHandle(key->getReplicaSet().getChars(), &status);
    if (rs == nullptr) return false;
    dv_vuruz_data_t server{0, nullptr};
    int depth = 0;
    status = dv_vuruz_get_session(rs, key->getQLVInternalId(), DV_VURUZ_RETRIEVE_LOCAL_SESSION, nullptr, &server,
                                  serverVersion, &depth);
    if (status != 0 && status != kSsoMapping) {
        DVWTRACE(trc_, 8, "KXRemoteCache::canIgnoreOutOfDateSessionError: Session Get Failed ");
        dv_vuruz_free_session(&server);
        return false;
    }
    const dv_vuruz_data_t* mine = local->getAllData();
    bool same = mine->count == server.count;
    if (!same) DVWTRACE(trc_, 8, "KXRemoteCache::compareSessions: Value Different (Size) ");
    // Each server item can be matched once. Without this, local items A and A would both match the
    // single A in a server session holding A and B, and the two would seem equal.
    std::vector<bool> used(static_cast<size_t>(server.count > 0 ? server.count : 0), false);
    for (int i = 0; same && i < mine->count; ++i) {
        const dv_vuruz_data_item_t& item = mine->items[i];
        int match = -1;
        for (int j = 0; j < server.count; ++j) {
            if (used[static_cast<size_t>(j)]) continue;
            if (sameText(item.class_name, server.items[j].class_name) &&
                sameText(item.instance_name, server.items[j].instance_name)) {
                match = j;
                break;
            }
        }
        if (match < 0) {
            DVWTRACE(trc_, 8, "KXRemoteCache::compareSessions: Value Different (Not found) %s",
                     item.class_name != nullptr ? item.class_name : "(null)");
            same = false;
            break;
        }
        used[static_cast<size_t>(match)] = true;
        bool ignored = false;
        // Such an item must still exist on both sides; just its value is not compared.
        for (const char* name : kUncompared) ignored = ignored || sameText(item.class_name, name);
        if (ignored) continue;
        const dv_vuruz_data_item_t& theirs = server.items[match];
        if ((item.value == nullptr) != (theirs.value == nullptr)) {
            DVWTRACE(trc_, 8, "KXRemoteCache::compareSessions: Value Different (NULL)");
            same = false;
        } else if (!sameValue(item, theirs)) {
            // Names only: the values are the session's secrets.
            DVWTRACE(trc_, 8, "KXRemoteCache::compareSessions: Value Different (String) %s, %s",
                     item.class_name != nullptr ? item.class_name : "(null)",
                     item.instance_name != nullptr ? item.instance_name : "(null)");
            same = false;
        }
    }
    dv_vuruz_free_session(&server);
    return same;
}

// Sends data for the session as a change based on the front key's version, and as a new level on
// top when push is set. On success the key takes the new version. An out-of-date refusal is
// accepted if the server already has the same content; otherwise kOutOfDate goes back to the
// caller.
unsigned long KXRemoteCache::qlvUpdateSess(KXRemoteCacheMgmtData* record, const KXSerializedCacheEntry* data,
                                           bool push) {
    KXRemoteCacheKey* key = record->remoteKey();
    unsigned long status = 0;
    dv_vuruz_rs_t rs = getRsHandle(key->getReplicaSet().getChars(), &status);
    if (rs == nullptr) return status;
    KXCacheEntry* entry = record->getEntry();
    const int policy = calculateSessionPolicy(entry);
    unsigned int version = key->getVersion();
    int depth = 0;
    int clearOnRead = 0;
    if (level8(trc_))
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_change_session: key=%s, version=%d, isPush=%d, sessPol=%d, session=\n%s",
                 shown(key->getQLVInternalId()).c_str(), static_cast<int>(key->getVersion()), push ? 1 : 0, policy,
                 session2string(data->getAllData()).c_str());
    status = dv_vuruz_change_session(rs, data->getAllData(), key->getQLVInternalId(), key->getVersion(), push ? 1 : 0,
                                     policy, nullptr, &version, &depth, &clearOnRead);
    DVWTRACE(trc_, 8, "RETURN dv_vuruz_change_session: newVer=%d, stackIdx=%d, clearOnRead=%d, status=0x%08lx",
             static_cast<int>(version), depth, clearOnRead, status);
    if (status == kOutOfDate) {
        // Another replica changed the session: when the server's copy is
        // what this one would make it, nothing is lost.
        ZUTF8String_7_0_0 owner;
        entry->getSessOwner(&owner);
        // data may hold just the changed items, while the comparison needs the complete session.
        KXSerializedCacheEntry full;
        unsigned long serialized = 0;
        entry->serializeAll(&full, &serialized);
        // A separate variable, so that a comparison that fails does not disturb version.
        unsigned int serverVersion = version;
        if (serialized == 0 && canIgnoreOutOfDateSessionError(record, &full, &serverVersion)) {
            DVWTRACE(trc_, 8, "Out of Date Session comparison: Same");
            // The ignored items may still differ, so the next look-up reads the server's copy. The
            // server's version is adopted, and the code after the branches updates the key with
            // it.
            record->stale = true;
            record->setKeyChanged(0);
            version = serverVersion;
            status = 0;
        } else {
            DVWTRACE(trc_, 8, "Out of Date Session comparison: Different");
            return kOutOfDate;
        }
    } else if (status == kLimitReached) {
        record->limitReached = true;
        return QNFNS1055E;
    } else if (status != 0) {
        logError(QNFNS1062E, status);
        return status;
    }
    // Reached after an accepted change and after an out-of-date one that proved equal.
    if (clearOnRead != 0) record->stale = true;
    unsigned long regenerated = 0;
    key->updateVersion(version, &regenerated);
    // The caller gets the new key at the release, provided that it could be generated.
    if (regenerated == 0) record->setKeyChanged(1);
    return 0;
}

// Writes pending changes, then clones the changed key, then releases. This order matters, because
// writing can change the key and the release gives up the record. A failed write still releases
// the hold, and its status takes precedence over the release's. The caller must not use the entry
// afterwards.
void KXRemoteCache::unlockEntry(KXCacheEntry* entry, KXCacheKey** newKey, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::unlockEntry", status);
    *status = 0;
    if (newKey != nullptr) *newKey = nullptr;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    unsigned long written = 0;
    // mustWrite covers a renamed session, which has to be created again even if nothing in it
    // changed.
    if ((entry->hasChanged() || record->mustWrite) && !record->limitReached && entry->canReplicate()) {
        if (record->inServer) {
            applyRealm(record, false);
            KXSerializedCacheEntry data;
            entry->serializeChanged(&data, &written);
            if (written == 0) written = qlvUpdateSess(record, &data, false);
        } else {
            // Passed by address because a failed creation removes the session and sets entry to
            // null.
            written = qlvCreateSess(record, &entry);
            if (entry == nullptr) {
                // The failed creation removed the session: no hold is left.
                *status = written;
                return;
            }
        }
        // After a failed write both marks stay set, so the next release tries again.
        if (written == 0) {
            record->mustWrite = false;
            entry->clearHasChanged();
        }
    }
    // The caller owns the cloned key. The flag is cleared so that the key is handed out once; if
    // the write failed it stays set for a later release.
    if (written == 0 && newKey != nullptr && record->getKeyChanged()) {
        *newKey = record->getKey()->cloneKey();
        record->setKeyChanged(0);
    }
    // The last use of record and entry: after this the session may belong to another thread.
    const unsigned long released = localUnlockSess(record);
    *status = written != 0 ? written : released;
}

// Tries the server again after the session limit stopped a write, without waiting for the release.
// The hold stays with the caller, unless a failed creation removes the session and sets *entry to
// null. If the limit is met again, limitReached is set once more.
void KXRemoteCache::maintainSessionPolicy(KXCacheEntry** entry, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::maintainSessionPolicy", status);
    *status = 0;
    if (entry == nullptr || *entry == nullptr) return;
    KXRemoteCacheMgmtData* record = recordOf(*entry);
    if (record == nullptr) return;
    record->limitReached = false;
    ZUTF8String_7_0_0 owner;
    (*entry)->getSessOwner(&owner);
    if (record->inServer) {
        applyRealm(record, false);
        KXSerializedCacheEntry data;
        (*entry)->serializeChanged(&data, status);
        // With nothing serialized there is no change to send, and the server is not called.
        if (*status == 0 && data.getDataSize() >= 1) *status = qlvUpdateSess(record, &data, false);
    } else {
        *status = qlvCreateSess(record, entry);
        if (*entry == nullptr) return;
    }
    if (*status == 0) {
        record->mustWrite = false;
        (*entry)->clearHasChanged();
    }
}

// Puts a second entry on top of a session that is on the server and has one level. pushed is taken
// over and is deleted on each failure path, so the caller must not use it after an error.
void KXRemoteCache::pushEntry(KXCacheEntry* entry, KXCacheEntry* pushed, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::pushEntry", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr || pushed == nullptr || !record->inServer || record->limitReached ||
        record->stackDepth != 1) {
        logError(QNFNS1051E);
        *status = QNFNS1051E;
        delete pushed;
        return;
    }
    // Swapped in before the server is called, because qlvUpdateSess takes the session policy, and
    // any full comparison, from the record's current entry.
    KXCacheEntry* previous = record->swapEntry(pushed);
    pushed->setCacheMgmtData(record);
    pushed->setIsImpersonated(1);
    KXSerializedCacheEntry data;
    pushed->serializeAll(&data, status);
    if (*status == 0) *status = qlvUpdateSess(record, &data, true);
    if (*status != 0) {
        // The server has not accepted the new level, so the original entry goes back into place
        // before the pushed one is deleted.
        record->swapEntry(previous);
        delete pushed;
        return;
    }
    pushed->clearHasChanged();
    // changedSessionCb compares this with a broadcast's depth to recognize a push or pop made
    // elsewhere.
    record->stackDepth = 2;
    // The holder may still use the original entry until the release.
    record->retire(previous);
}

// Undoes pushEntry. The original entry is not kept locally: the top level is ended on the server
// and the one beneath is fetched back. The hold remains with the caller.
void KXRemoteCache::popEntry(KXCacheEntry* entry, KXCacheEntry** original, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::popEntry", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr || record->stackDepth != 2) {
        logError(QNFNS1051E);
        *status = QNFNS1051E;
        return;
    }
    // Gives the server call below its reason, which becomes a user logout.
    entry->setDestroyReason(SES_CACHE_REPLACED);
    if (qlvDeleteSess(record, true, false) != 0) {
        logError(QNFNS1051E);
        *status = QNFNS1051E;
        return;
    }
    // The record's own key serves as the presented key. The fetch stores the original entry in the
    // record and sets its depth from the server's answer.
    bool sso = false;
    *status = qlvFetchSess(record, record->remoteKey(), &sso);
    if (*status != 0) {
        logError(QNFNS1051E);
        return;
    }
    // entry itself is now retired and goes at the release, so the caller should continue with the
    // one returned here.
    if (original != nullptr) *original = record->getEntry();
}

// Moves a held session to a new key. The server's session under the old id is ended and made again
// at a later release, while the front cache's entry is renamed at once. newKey is cloned and stays
// the caller's.
void KXRemoteCache::renameEntry(KXCacheEntry* entry, KXCacheKey* newKey, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::renameEntry", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    KXCacheKey* copy = newKey != nullptr ? newKey->cloneKey() : nullptr;
    // cache_.renameEntry tests the sole hold too, but by then the server's session would already
    // have been ended. Testing here refuses the rename before anything has changed.
    if (record == nullptr || copy == nullptr || dynamic_cast<KXRemoteCacheKey*>(copy) == nullptr ||
        ses_cache_held_solely(record->getCoreEntry()) == 0) {
        delete copy;
        logError(QNFNS1051E);
        *status = QNFNS1051E;
        return;
    }
    if (record->inServer) {
        entry->setDestroyReason(SES_CACHE_REPLACED);
        *status = qlvDeleteSess(record, false, false);
        if (*status != 0) {
            delete copy;
            return;
        }
        // Made again under the new id at the next release.
        record->inServer = false;
        // inServer was cleared just above, which also keeps the delete callback silent when the
        // move to another partition removes the old front entry.
        record->mustWrite = true;
    }
    // The front cache expects the record to carry the new key already and gets the old one
    // separately.
    KXCacheKey* old = record->swapKey(copy);
    const unsigned long rc = cache_.renameEntry(old, record);
    if (rc != 0) {
        // Puts the old key back and deletes the copy that the swap returns.
        delete record->swapKey(old);
        logError(QNFNS1051E);
        *status = rc;
        return;
    }
    record->setKeyChanged(0);
    // The old key is needed until the rename is done, so it goes last.
    delete old;
}

// Ends the session and the caller's hold with it. Neither the entry nor a later unlockEntry may be
// used after success.
void KXRemoteCache::removeEntry(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::removeEntry", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    // Done first, because the removal can delete the record.
    record->deleteRetired();
    // The delete callback tells the server.
    *status = cache_.removeEntry(record);
}

// Removes the listed sessions one after another; an error does not stop the loop. Objects that are
// not keys are skipped, and the keys stay in the list.
void KXRemoteCache::removeEntriesByKey(ZArrayList_7_0_0* keys, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::removeEntriesByKey", status);
    *status = 0;
    if (keys == nullptr) return;
    for (ZObject_7_0_0* object : *keys) {
        auto* key = dynamic_cast<KXCacheKey*>(object);
        if (key == nullptr) continue;
        KXCacheEntry* found = nullptr;
        unsigned long rc = 0;
        // The search neither refreshes nor extends the session. It may fetch one that the front
        // cache lacks, and removing that copy is what ends the session on the server.
        findEntry(key, EXTEND_NONE, &found, &rc);
        if ((rc == 0 || rc == QNFNS1069I) && found != nullptr) removeEntry(found, &rc);
        // The last failure is what the caller sees, and a key that is not found counts as one.
        if (rc != 0 && rc != QNFNS1069I) *status = rc;
    }
}

void KXRemoteCache::reactivateEntry(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::reactivateEntry", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    *status = cache_.reactivateEntry(record);
    if (*status != 0) return;
    // With no inactivity timeout configured, the reactivated entry is given none either.
    if (config_.inactivityTimeout == 0) cache_.setEntryInactivityTimeout(record, 0);
    // Without this, the release would write the entry's old expiry over one changed by the
    // reactivation.
    syncLifetime(record);
    entry->setIsInactive(0);
}

void KXRemoteCache::setEntryInactivityTimeout(KXCacheEntry* entry, unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::setEntryInactivityTimeout", status);
    *status = 0;
    KXRemoteCacheMgmtData* record = recordOf(entry);
    if (record == nullptr) {
        *status = QNFNS1052W;
        return;
    }
    *status = cache_.setEntryInactivityTimeout(record, entry->getInactivityTimeout(nullptr));
}

// Listing sessions is not offered here: the call fails without touching the list.
void KXRemoteCache::getSessionList(const char*, ZArrayList_7_0_0*, unsigned long* status) { *status = QNFNS1053E; }

void KXRemoteCache::flushLocalCache(unsigned long* status) {
    TraceScope scope(trc_, "KXRemoteCache::flushLocalCache", status);
    *status = 0;
    // Both this flush and the one after a server restart destroy entries with the same reason. The
    // flag tells the delete callback that this one is deliberate, so the sessions are ended on the
    // server too.
    flushing_.store(1);
    cache_.flush(-1);
    flushing_.store(0);
}

// Makes a key for a new session in the given replica set, but only while the client reports status
// 0 for the set. The caller owns the key; null comes with a status that says why.
KXCacheKey* KXRemoteCache::getNewKey(const char* replicaSet, unsigned long* status) {
    *status = 0;
    DVWTRACE(trc_, 6, "ENTER KXRemoteCache::getNewKey(%s)", replicaSet != nullptr ? replicaSet : "(null)");
    KXCacheKey* key = nullptr;
    dv_vuruz_rs_t rs = getRsHandle(replicaSet, status);
    if (rs != nullptr) {
        *status = dv_vuruz_qlv_status(rs);
        if (*status == 0) key = new KXRemoteCacheKey(replicaSet, rs);
    }
    DVWTRACE(trc_, 6, "RETURN KXRemoteCache::getNewKey, status=0x%08lx", *status);
    return key;
}

void KXRemoteCache::registerAuthFailure(const char* replicaSet, const char* user, const char* reason,
                                        unsigned long* status) {
    *status = 0;
    // Without a user there is nothing to register, and that is not an error.
    if (user == nullptr) return;
    dv_vuruz_rs_t rs = getRsHandle(replicaSet, status);
    if (rs == nullptr) return;
    DVWTRACE(trc_, 8, "ENTER dv_vuruz_register_auth_failure: replicaSet='%s', userID='%s', reason='%s'",
             replicaSet, user, reason != nullptr ? reason : "(null)");
    *status = dv_vuruz_register_auth_failure(rs, user, reason != nullptr ? reason : "");
    DVWTRACE(trc_, 8, "RETURN dv_vuruz_register_auth_failure: status=0x%08lx\n", *status);
    if (*status != 0) logError(QNFNS1068E, user, *status);
}

// --- ending sessions -----------------------------------------------------------------------

unsigned long KXRemoteCache::qlvDeleteSess(KXRemoteCacheMgmtData* record, bool versioned, bool idle) {
    // Ends a session on the server in one of three ways. idle reports an idle timeout. versioned
    // sends level -1 with the front key's version, which popEntry uses to take off the top level.
    // Otherwise level 0 and version 0 are sent, as for a rename or a removal. The front cache is
    // not changed here.
    KXRemoteCacheKey* key = record->remoteKey();
    unsigned long status = 0;
    dv_vuruz_rs_t rs = getRsHandle(key->getReplicaSet().getChars(), &status);
    if (rs == nullptr) return status;
    const std::string id = shown(key->getQLVInternalId());
    if (idle) {
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_idle_timeout: key=%s", id.c_str());
        status = dv_vuruz_idle_timeout(rs, key->getQLVInternalId());
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_idle_timeout: status=0x%08lx", status);
    } else {
        const int level = versioned ? -1 : 0;
        const unsigned int version = versioned ? key->getVersion() : 0;
        const unsigned long reason = getQlvTerminationReason(record->getEntry());
        int depth = 0;
        unsigned int newVersion = 0;
        DVWTRACE(trc_, 8, "ENTER dv_vuruz_terminate_session: key=%s, level=%d, version=%d, reason=%d", id.c_str(),
                 level, static_cast<int>(version), static_cast<int>(reason));
        status = dv_vuruz_terminate_session(rs, key->getQLVInternalId(), level, version, reason, &depth, &newVersion);
        DVWTRACE(trc_, 8, "RETURN dv_vuruz_terminate_session: depth=%d, newVer=%d, status=0x%08lx", depth,
                 static_cast<int>(newVersion), status);
    }
    if (status != 0) logError(QNFNS1063E, status);
    return status;
}

// Runs when the front cache drops an entry. It informs the server if it still has the session and
// then deletes the record, unless renameEntry is moving that record to another partition.
void KXRemoteCache::sesDeleteCb(KXRemoteCacheMgmtData* record, ses_cache_destroy_reason_t reason) {
    unsigned long status = 0;
    DVWTRACE(trc_, 8, "ENTER ses delete callback: session=%s, reason=%d\n",
             shown(record->remoteKey()->getQLVInternalId()).c_str(), static_cast<int>(reason));
    KXCacheEntry* entry = record->getEntry();
    // Recorded before the server call, which derives its termination reason from the entry.
    if (entry != nullptr) entry->setDestroyReason(reason);
    // Held across the server call so that the destructor cannot shut the client down in the middle
    // of it. Several callbacks may hold it at once.
    std::shared_lock<std::shared_mutex> shared(serverUse_);
    if (record->inServer && !closing_) {
        bool called = true;
        // The front copy went because it was idle or room was needed, so the server is told of an
        // idle timeout and not of a termination.
        if (reason == SES_CACHE_INACTIVITY_TIMEOUT || reason == SES_CACHE_DISPLACED) {
            status = qlvDeleteSess(record, false, true);
        } else if (reason == SES_CACHE_DESTROYED || (reason == SES_CACHE_FLUSHED && flushing_.load() == 0)) {
            // A server restart or the cache's end: nothing to tell.
            called = false;
        } else {
            // A stale copy is also reported as idle instead of being terminated.
            status = qlvDeleteSess(record, false, record->stale);
        }
        if (called) {
            if (status != 0) logError(QNFNS1051E);
            // Cleared even when the call failed, so the server is not told a second time.
            record->inServer = false;
        }
    }
    // Given up before the record is deleted, as the rest needs no server.
    shared.unlock();
    DVWTRACE(trc_, 8, "RETURN ses delete callback: status=0x%08lx\n", status);
    if (record->getDeleteWithEntry()) delete record;
}

// --- broadcasts ----------------------------------------------------------------------------

KXRemoteCacheMgmtData* KXRemoteCache::findBroadcast(const char* replicaSet, const char* id, KXRemoteCacheKey** key) {
    *key = nullptr;
    // Finds the front copy a broadcast is about. A returned record is held, and the caller has to
    // release or remove it. The caller also deletes *key, which can be set although null is
    // returned: that means the set is known but no copy was found.
    unsigned long status = 0;
    KXCacheKey* made = getNewKey(replicaSet, &status);
    if (made == nullptr) return nullptr;
    *key = static_cast<KXRemoteCacheKey*>(made);
    (*key)->initQLVInternal(id, &status);
    if (status != 0) return nullptr;
    KXCacheMgmtData* found = nullptr;
    // The search neither refreshes nor extends, because a broadcast is not use of the session.
    if (cache_.findEntry(*key, false, false, &found) != 0) return nullptr;
    return static_cast<KXRemoteCacheMgmtData*>(found);
}

void KXRemoteCache::logoutCb(const char* replicaSet, const char* id) {
    unsigned long status = 0;
    DVWTRACE(trc_, 8, "ENTER vuruz logout callback: replica set=%s, session ID=%s",
             replicaSet != nullptr ? replicaSet : "(null)", shown(id).c_str());
    KXRemoteCacheKey* key = nullptr;
    KXRemoteCacheMgmtData* record = findBroadcast(replicaSet, id, &key);
    if (record != nullptr) {
        // Ended on the server already: the delete callback tells it nothing.
        record->inServer = false;
        // Retired entries go first, as the removal can delete the record.
        record->deleteRetired();
        status = cache_.removeEntry(record);
        if (status != 0) logError(QNFNS1051E);
    } else if (key != nullptr) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_warning, QNFNS1052W);
        status = QNFNS1052W;
    }
    // Deleting null is harmless, so the case without a key needs no test.
    delete key;
    DVWTRACE(trc_, 8, "RETURN vuruz logout callback: status=0x%08lx", status);
}

// Decides by version what to do with a change made elsewhere. With the front copy at 4, a
// broadcast of 4 or less is ignored, 5 is applied directly, and 7 marks the copy stale because 5
// and 6 were missed. A stale copy is fetched again at its next look-up, so no server call is made
// here.
void KXRemoteCache::changedSessionCb(const char* replicaSet, const char* id, const dv_vuruz_data_t* data,
                                     unsigned int version, int depth) {
    unsigned long status = 0;
    if (level8(trc_))
        DVWTRACE(trc_, 8, "ENTER vuruz changed session callback: replica set=%s, key=%s, version=%d, depth=%d, "
                          "session=\n%s",
                 replicaSet != nullptr ? replicaSet : "(null)", id != nullptr ? shown(id).c_str() : "INVALID ID!",
                 static_cast<int>(version), depth, session2string(data).c_str());
    KXRemoteCacheKey* key = nullptr;
    KXRemoteCacheMgmtData* record = findBroadcast(replicaSet, id, &key);
    if (record != nullptr) {
        KXRemoteCacheKey* front = record->remoteKey();
        if (version <= front->getVersion()) {
            DVWTRACE(trc_, 9, "Local session up to date");
        } else if (version != front->getVersion() + 1) {
            DVWTRACE(trc_, 9, "Local session too far behind");
            record->stale = true;
        } else if (depth != record->stackDepth) {
            DVWTRACE(trc_, 9, "Broadcast update was push or pop operation, flagging session as out-of-date.");
            record->stale = true;
        } else {
            DVWTRACE(trc_, 9, "Accepting session update");
            KXCacheEntry* entry = record->getEntry();
            // Decoded straight into the current entry. If that fails the entry may be partly
            // changed, so it is marked stale and the key keeps its old version.
            if (entry != nullptr) entry->deserialize(data, &status);
            if (entry == nullptr || status != 0) {
                logError(QNFNS1066E, status);
                record->stale = true;
            } else {
                unsigned long ignored = 0;
                front->updateVersion(version, &ignored);
                record->inServer = true;
            }
        }
        // Pairs with the hold taken by findBroadcast, whichever branch was followed.
        localUnlockSess(record);
    }
    delete key;
    DVWTRACE(trc_, 8, "RETURN vuruz changed session callback: status=0x%08lx", status);
}

void KXRemoteCache::qlvAvailableCb(const char* replicaSet, int restarted) {
    DVWTRACE(trc_, 8, "ENTER vuruz QLV available callback: replica set=%s, qlvRestarted=%d\n",
             replicaSet != nullptr ? replicaSet : "(null)", restarted);
    // The first join of a new cache has nothing to discard.
    if (restarted != 0 && ready_.load()) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_warning, QNFNS1072W,
                   replicaSet != nullptr ? replicaSet : "");
        // The flag stays clear: the server has none of these sessions.
        cache_.flush(-1);
    }
    // The realm is read again each time the server becomes available, as it may have changed. A
    // set that is still joining has no record yet, and qlvSetup reads its realm itself.
    ReplicaSetRecord* record = setRecordOf(replicaSet);
    if (record != nullptr && record->client != nullptr) {
        char* realm = nullptr;
        if (dv_vuruz_get_realm_name(record->client, &realm) == 0) {
            // Pairs with the read lock in applyRealm, so a session does not pick up a half-written
            // name.
            record->lock.writeLock();
            record->realm = realm != nullptr ? realm : "";
            record->lock.unlock();
        }
        std::free(realm);
    }
    DVWTRACE(trc_, 8, "RETURN vuruz QLV available callback\n");
}
