/*
 * Decides for a request whether the daemon must be asked, using a local copy of the daemon's
 * database of unprotected objects. A lookup first refreshes that copy when the poll interval has
 * run out, then finds the virtual host, builds an object name from its branch and the URI, and
 * searches for that name and its parents. The refresh sends the held version and lets the answer
 * fill the cache. m_lock guards the settings and the poll time; it is released before the host
 * list or the cache is locked.
 */
#include "zkn/urc/zkn_unprot_resource_cache_client.h"

#include <string.h>
#include <time.h>

#include "../../plugin/core/zkn_core_log.h"
#include "pic_msgs.h"
#include "zkn/core/zkn_plugin_virtual_host_key.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_object_names.h"

ZKNUnprotResourceCacheClient::ZKNUnprotResourceCacheClient(ZKNPluginVirtualHostList* vhosts, ZKNLog* log,
                                                           ZKNDaemonLink* link)
    : m_vhosts(vhosts), m_log(log), m_link(link) {
    pthread_rwlock_init(&m_lock, nullptr);
}

ZKNUnprotResourceCacheClient::~ZKNUnprotResourceCacheClient() {
    shutdown();
    pthread_rwlock_destroy(&m_lock);
}

// The first fetch runs at once, so its failure shuts the client down and fails the start. With
// enabled false, updateCache returns 0 without contacting the daemon.
unsigned long ZKNUnprotResourceCacheClient::initialize(bool enabled, int64_t pollInterval) {
    setConfigParams(enabled, pollInterval);
    unsigned long st = updateCache(nullptr);
    if (st != 0) shutdown();
    return st;
}

void ZKNUnprotResourceCacheClient::setConfigParams(bool enabled, int64_t pollInterval) {
    zknthread_rwlock_wrlock(&m_lock);
    m_enabled = enabled;
    m_pollInterval = pollInterval;
    // -1 makes checkPollTimer report a poll as due, whatever the new interval is.
    m_lastPoll = -1;
    zknthread_rwlock_unlock(&m_lock);
}

bool ZKNUnprotResourceCacheClient::isEnabled() {
    zknthread_rwlock_rdlock(&m_lock);
    bool enabled = m_enabled;
    zknthread_rwlock_unlock(&m_lock);
    return enabled;
}

void ZKNUnprotResourceCacheClient::resetPollTimer() { m_lastPoll = static_cast<int64_t>(m_clock(nullptr)); }

// The bound is exclusive: with a last poll at 1000 and an interval of 30, time 1030 is not due and
// 1031 is. A failed clock reading counts as due.
bool ZKNUnprotResourceCacheClient::checkPollTimer() {
    time_t now = m_clock(nullptr);
    if (now == static_cast<time_t>(-1) || m_lastPoll == -1) return true;
    return m_lastPoll + m_pollInterval < static_cast<int64_t>(now);
}

unsigned long ZKNUnprotResourceCacheClient::updateCache(const ZKNEpochVersion* version) {
    zknthread_rwlock_wrlock(&m_lock);
    if (!m_enabled) {
        zknthread_rwlock_unlock(&m_lock);
        return 0;
    }
    // Restarted before the daemon is asked, so threads that check the timer meanwhile go on with
    // the held cache instead of polling too. After a failed fetch the interval also has to pass
    // before a lookup polls again.
    resetPollTimer();
    zknthread_rwlock_unlock(&m_lock);
    // A null version forces the question. A given one is compared byte for byte with the held one,
    // and a match saves the round trip.
    if (version != nullptr) {
        unsigned char wanted[ZKNEpochVersion::Size];
        unsigned char held[ZKNEpochVersion::Size];
        version->get(wanted);
        m_cache.readLock();
        m_cache.getVersion().get(held);
        m_cache.unlock();
        if (memcmp(wanted, held, sizeof held) == 0) return 0;
    }
    return retrieveCache();
}

unsigned long ZKNUnprotResourceCacheClient::retrieveCache() {
    ZKNEpochVersion version;
    unsigned char bytes[ZKNEpochVersion::Size];
    // The version is copied out and the lock dropped before the daemon is asked, because the
    // answer is installed in this same cache through the context.
    m_cache.readLock();
    m_cache.getVersion().get(bytes);
    m_cache.unlock();
    version.set(bytes);

    ZKNURCAnswerContext context{&m_cache, m_log};
    ZKNDaemonAnswer answer;
    bool shouldRetry = false;
    unsigned long st = m_link->askURCVersion(version, &context, &answer, &shouldRetry);
    if (st != 0) return st;
    if (shouldRetry) return DVZIC0002E;
    switch (answer.type) {
    case zkn_answer_none:
        return DVZIC0012E;
    case zkn_answer_urc_version:
        break;
    case zkn_answer_error:
        zkn_core_log_status(m_log, __FILE__, __LINE__, answer.errorStatus);
        if (answer.errorStatus == DVZIC0012E) {
            ZKN_CORE_LOG_ERROR(m_log, DVZIC1155E);
            // setConfigParams takes m_lock for writing, so m_lock must not be held here. Switching
            // off still ends in 0; lookupCache notices it by testing m_enabled again.
            setConfigParams(false, -1);
        }
        break;
    default:
        ZKN_CORE_LOG_ERROR(m_log, DVZIC0642E, static_cast<unsigned>(answer.type));
        break;
    }
    return 0;
}

unsigned long ZKNUnprotResourceCacheClient::lookupCache(ZKNRequest& request, ZKNURCDecision* decision) {
    ZKN_ASSERT(decision != nullptr);
    zknthread_rwlock_rdlock(&m_lock);
    if (!m_enabled) {
        zknthread_rwlock_unlock(&m_lock);
        decision->ask = true;
        return 0;
    }
    if (checkPollTimer()) {
        // The read lock has to go first: updateCache takes the same lock for writing, and a
        // pthread rwlock cannot be upgraded.
        zknthread_rwlock_unlock(&m_lock);
        unsigned long st = updateCache(nullptr);
        if (st != 0) return st;
        zknthread_rwlock_rdlock(&m_lock);
        if (!m_enabled) {
            zknthread_rwlock_unlock(&m_lock);
            decision->ask = true;
            return 0;
        }
    }
    zknthread_rwlock_unlock(&m_lock);

    // From here on, each early return leaves the question to the daemon.
    decision->ask = true;
    int secure = 0;
    ZKNStringRef vhostId;
    if (request.getSecurity(&secure) != 0 || request.getServer() == nullptr ||
        request.getServer()->getVHostID(&vhostId) != 0)
        return 0;
    ZKNPluginVirtualHostKey key;
    key.initialize(vhostId, secure == 1);
    // Held until doCacheLookup is done, since host points into the list.
    m_vhosts->readLock();
    const ZKNPluginVirtualHost* host = m_vhosts->find(key);
    if (host == nullptr) {
        m_vhosts->unlock();
        return 0;
    }
    m_cache.readLock();
    int objects = m_cache.size(&host->getBranch());
    m_cache.unlock();
    // An empty branch and a missing one (-1) both leave the question to the daemon, but just the
    // missing one is logged.
    if (objects <= 0) {
        if (objects == -1) ZKN_CORE_LOG_ERROR(m_log, DVZIC1154E);
        m_vhosts->unlock();
        return 0;
    }
    ZKNString objectName;
    ZKNStringRef method;
    unsigned long st = buildObjectName(request, host, &objectName);
    if (st == 0) st = request.getMethod(&method);
    if (st == 0) st = doCacheLookup(objectName, method, host, decision);
    m_vhosts->unlock();
    return st;
}

unsigned long ZKNUnprotResourceCacheClient::buildObjectName(ZKNRequest& request, const ZKNPluginVirtualHost* host,
                                                            ZKNString* objectName) {
    ZKN_ASSERT(host != nullptr);
    ZKN_ASSERT(objectName != nullptr);
    ZKNStringRef uri;
    unsigned long st = request.getURI(&uri);
    if (st != 0) return st;
    if (!objectName->set(host->getBranch())) return DVZIC0012E;
    st = ZKNHTTP::processURI(!host->isCaseInsensitive(), host->isWin32Filesystem(), uri, objectName);
    if (st != 0) return st;
    ZKN_ASSERT(!objectName->isEmpty());
    int length = objectName->getLen();
    // One trailing slash is dropped to match entry names: "/b/x/" becomes "/b/x", while a lone "/"
    // stays.
    if (length > 1 && objectName->getData()[length - 1] == '/') objectName->truncate(length - 1);
    return 0;
}

unsigned long ZKNUnprotResourceCacheClient::doCacheLookup(ZKNString& objectName, const ZKNStringRef& method,
                                                          const ZKNPluginVirtualHost* host,
                                                          ZKNURCDecision* decision) {
    decision->ask = true;
    m_cache.readLock();
    void* branchDB = nullptr;
    unsigned long st = m_cache.lookupStart(&host->getBranch(), &branchDB);
    if (st == 0) {
        ZKNUnprotResourceCacheBranchDBEntry* entry = nullptr;
        m_cache.lookupDB(branchDB, &objectName, &entry);
        // The nearest entry wins: if /b/x/y has none, /b/x is tried, then /b. The walk shortens
        // objectName itself, so the caller's string is changed on return.
        while (entry == nullptr && zkn_obj_get_parent(objectName) == 1)
            m_cache.lookupDB(branchDB, &objectName, &entry);
        if (entry != nullptr) {
            // Types, lists and maps come from the daemon: anything this
            // side cannot judge leaves the question to the daemon.
            if (entry->type == zkn_urc_perm_type_all) {
                decision->ask = false;
            } else if (entry->type == zkn_urc_perm_type_some && host->getPermMap() != nullptr &&
                       entry->permissions != nullptr) {
                const ZKNActionGroupList* required = host->getPermMap()->getPerms(method);
                if (required != nullptr) evalPermSet(entry->permissions, required, decision);
            }
        }
    }
    // The entry belongs to the cached database, so the lock lasts until the entry has been judged.
    // A failed unlock replaces the lookup's own status.
    int unlocked = m_cache.unlock();
    return unlocked != 0 ? static_cast<unsigned long>(unlocked) : st;
}

void ZKNUnprotResourceCacheClient::evalPermSet(const ZKNActionGroupList* granted, const ZKNActionGroupList* required,
                                               ZKNURCDecision* decision) const {
    decision->ask = !granted->resolveActionGroupList(*required);
}
