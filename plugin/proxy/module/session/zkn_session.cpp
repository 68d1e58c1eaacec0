/* The session: life, locking and references, time-outs, flags, data
 * objects, events, the end-of-session record and the trace. */
#include "zkn/module/zkn_session.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "azn.h"
#include "kv/kv_audit.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_memory_give_back.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_authn_type.h"
#include "zkn/zkn_lw_lock.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace {

// Carries a session from construction to its end record. It owns a lock and three built-in data
// objects, which are also entered in a data manager that tracks changes and holds further objects.
// lock() can take a reference and renews the idle expiry; unlock() gives a reference back, and the
// last one deletes a doomed session that is no longer cached. The count and the cached flag are
// guarded by m_cacheLock, while the expiries are atomics readable without the session lock.
// Setters mark their data object changed, and commitChange() reports that to listeners through the
// callbacks in g_link, which may be null.
const ZKNSessionModuleLink* g_link = nullptr;

// Returns a fixed string and never null, so the result can go straight into the audit record.
// termApplication and any number not listed, such as 42, share the default text.
const char* termReasonText(int reason) {
    switch (reason) {
        case ZKNSession::termIdleTimeout: return "idleTimeout";
        case ZKNSession::termByAdmin: return "sessionTerminatedByAdmin";
        case ZKNSession::termUserLoggedOut: return "userLoggedOut";
        case ZKNSession::termReauthLockout: return "reauthLockout";
        case ZKNSession::termDisplaced: return "sessionDisplaced";
        case ZKNSession::termExpired: return "sessionExpired";
        case ZKNSession::termServerShutdown: return "serverShutdown";
        default: return "application specific";
    }
}

/* The key manager of sessions whose module gives none (the road's transient
 * sessions, tests): the three built-in kinds under their fixed keys. */
ZKNSessionDataKeyManager* builtInKeys() {
    // The initialiser of a local static runs once even if several threads make their first session
    // together. The manager is never deleted, so sessions can keep the pointer, and the creators
    // are static because their addresses are handed to it.
    static ZKNSessionDataKeyManager* keys = [] {
        static ZKNSessionCredData::Creator cred;
        static ZKNSessionAuthData::Creator auth;
        static ZKNSessionTransData::Creator trans;
        auto* manager = new ZKNSessionDataKeyManager;
        manager->initialize(nullptr);
        manager->reserveKey(ZKNSessionCredData::m_type, ZKNSessionCredData::m_instance, ZKNSession::keyCredData, &cred);
        manager->reserveKey(ZKNSessionAuthData::m_type, ZKNSessionAuthData::m_instance, ZKNSession::keyAuthData, &auth);
        manager->reserveKey(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, ZKNSession::keyTransData,
                            &trans);
        return manager;
    }();
    return keys;
}

}  // namespace

// The arguments are evaluated only when the level passes, so they must have no side effects.
// m_trace has to be set before the first use.
#define SESSION_TRACE(level, ...)                                                          \
    do {                                                                                   \
        ZKN_ASSERT(m_trace);                                                               \
        if (m_trace->passes(level)) m_trace->ftrace((level), __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

// Node of the singly linked list of modules told about this session's events. The session owns the
// nodes but not the modules they point to.
struct ZKNSession::Listener {
    Listener* next;
    ZKNModuleIF* module;
};

// Keeps the pointer and not a copy, so the link must outlive the sessions: even their destructor
// reads it for the audit sink. It is a plain pointer, to be set before other threads make
// sessions.
void ZKNSession::setModuleLink(const ZKNSessionModuleLink* link) { g_link = link; }

/* ------------------------------------------------------------ life */

ZKNSession::ZKNSession(ZKNLWLockMgr* lockMgr, ZKNTime* time, int vhostId, ZKNModuleIF* module,
                       ZKNAllocator* allocator)
    : m_time(time), m_userUUID(azn_cred_principal_uuid), m_vhostId(vhostId), m_allocator(allocator), m_module(module) {
    ZKN_ASSERT(lockMgr && time);
    initializeStatics();
    m_lock = new ZKNLWLock(lockMgr);
    m_credData = new (allocator) ZKNSessionCredData();
    m_authData = new (allocator) ZKNSessionAuthData(allocator);
    m_transData = new (allocator) ZKNSessionTransData(allocator);
    ZKN_ASSERT(m_credData && m_authData && m_transData);
    ZKNSessionDataKeyManager* keys =
        g_link != nullptr && g_link->keyManager != nullptr ? g_link->keyManager(module) : nullptr;
    // A module's key manager is usable only if its next free key lies beyond keyTransData, which
    // means the built-in keys are already taken in it. Otherwise a later key could collide with a
    // built-in object, so the shared manager is used.
    if (keys == nullptr || keys->getNextKey() <= keyTransData) keys = builtInKeys();
    m_dataMgr = new ZKNSessionDataMgr(this, keys, allocator);
    m_authData->m_creationTime = ZKNTime::now();
    // The last argument keeps ownership with the session, whose destructor deletes these three
    // objects itself.
    m_dataMgr->addDataObj(keyCredData, m_credData, false);
    m_dataMgr->addDataObj(keyAuthData, m_authData, false);
    m_dataMgr->addDataObj(keyTransData, m_transData, false);
    // Entering the built-in objects is no change to store.
    m_dataMgr->commitChange();
    m_userName.setSession(this);
    m_userUUID.setSession(this);
    m_qop.setSession(this);
    m_dataMgr->m_trace = m_trace;
}

// Deletes at once without looking at the reference count, so the caller must know that nobody else
// uses the session and must not touch it afterwards.
void ZKNSession::deleteMe() { delete this; }

ZKNSession::~ZKNSession() {
    // Must come first: the record reads the credential and authentication data, and may still make
    // an identifier.
    writeEndRecord();
    if (m_authData->m_sessionID.getLen() != 0) removeFromSessionTable();
    while (m_registryCount > 0) m_registry[m_registryCount - 1]->setSession(nullptr);
    // The loop above works from the end of the registry and relies on setSession(nullptr) taking
    // the entry out and lowering the count. After it no registered reference points at this
    // session any more.
    free(m_registry);
    m_registry = nullptr;
    while (m_listeners != nullptr) {
        Listener* next = m_listeners->next;
        delete m_listeners;
        m_listeners = next;
    }
    delete m_transData;
    delete m_authData;
    delete m_credData;
    delete m_lock;
    delete m_dataMgr;
    // Counts towards the threshold at which giveBackIfDue() returns freed memory to the system.
    zkn_memory::noteSessionEnded();
}

void ZKNSession::writeEndRecord() {
    kv_audit_sink_t* sink =
        g_link != nullptr && g_link->successAuditSink != nullptr ? g_link->successAuditSink(m_module) : nullptr;
    // Without a sink or an event there is simply no record; the deletion goes on.
    if (sink == nullptr) return;
    unsigned long status = 0;
    kv_audit_event_t* event =
        KVAuditEventStart(sink, static_cast<int>(m_authData->m_terminateAuditAction), 0, &status);
    if (event == nullptr) return;
    DVAuditEventSetNameValue(event, "dvtrc resource", "3", &status);
    DVAuditEventSetNameVal(event, "dvtrc status", 0, &status);
    DVAuditEventSetNameVal(event, "dvtrc logintime", static_cast<long>(m_authData->m_creationTime), &status);
    // A session that never had an identifier gets one for its record only:
    // it is going, so it does not enter the table.
    if (m_authData->m_sessionID.getLen() == 0) makeSessionID(false);
    ZKNStringRef annotated;
    if (m_authData->getAnnotatedSessionID(&annotated) == 0) {
        // The reference gives a pointer and a length, while the audit call takes no length, so the
        // text is copied into a string of its own first.
        ZKNString text(annotated.getData(), annotated.getLen());
        DVAuditEventSetNameValue(event, "dvtrc sessionid", text.getData(), &status);
    }
    DVAuditEventSetNameValue(event, "dvtrc termreason", termReasonText(m_termReason.load()), &status);
    const char* type = zkn_authn_map_authn_type(m_credData->m_authType, false);
    DVAuditEventSetNameValue(event, "dvtrc authntype", type != nullptr ? type : "", &status);
    KVAuditEventAddText(event, &status, 64, "session end: %s", termReasonText(m_termReason.load()));
    KVAuditEventSetCredInfo(event, m_credData->m_credential, &status);
    KVLogEventCommit(event, 0, &status);
}

/* ------------------------------------------------------------ locking */

uint32_t ZKNSession::lock(bool takeRef) {
    // Taken before the wait, so the session cannot be deleted while this thread queues for its
    // lock. If the lock is not obtained the reference stays, and the caller has to give it back
    // with dropReference().
    if (takeRef) takeReference();
    ZKN_ASSERT(m_time);
    uint32_t rc = 0;
    // The hook replaces the wait only when another thread holds the lock; a free lock or one's own
    // is taken normally. A hook that returns 0 still goes on to the real lock.
    if (testHooks().lockWait != nullptr && m_lock->isLocked() && !m_lock->isLockedByMe())
        rc = testHooks().lockWait(this);
    if (rc == 0) rc = static_cast<uint32_t>(m_lock->lock(30));
    if (rc != 0) return rc;
    // Every successful lock counts as an access, a nested one too. With no idle time-out the
    // stored value is the time of access itself, which setIdleTimeout() builds on.
    const int64_t expiry = static_cast<int64_t>(m_time->time()) + m_idleTimeout.load(std::memory_order_relaxed);
    m_idleExpiration.store(expiry, std::memory_order_relaxed);
    SESSION_TRACE(7, "ZKNSession::lock - new expiration time - %ld", static_cast<long>(expiry));
    return 0;
}

// Gives back one reference whether or not the matching lock() took one, so lock(false) suits a
// caller that already has a reference to give up. The lock is released first, because dropping the
// reference may delete the session and its lock. Without another reference the caller must not use
// the session afterwards.
uint32_t ZKNSession::unlock() {
    uint32_t rc = static_cast<uint32_t>(m_lock->unlock());
    if (rc == 0) dropReference();  // may delete a doomed session
    return rc;
}

bool ZKNSession::isLockedByMe() const { return m_lock != nullptr && m_lock->isLockedByMe(); }

void ZKNSession::takeReference() {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    ++m_refCount;
}

// The decision is made under the mutex but the deletion happens after the block, since the mutex
// is a member and must not be destroyed while held. A session that is not doomed, or is still
// cached, stays alive at zero. For example, a doomed session with a holder and a waiter goes from
// 2 to 1 untouched and is deleted on reaching 0.
void ZKNSession::dropReference() {
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        --m_refCount;
        last = m_refCount == 0 && m_doomed.load() && !m_cached;
    }
    if (last) deleteMe();
}

// The value is a snapshot; another thread may change the count as soon as the mutex is released.
int ZKNSession::refCount() {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return m_refCount;
}

// While the flag is set, dropReference() does not delete the session, even a doomed one. Clearing
// it deletes nothing by itself.
void ZKNSession::setCached(bool cached) {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    m_cached = cached;
}

// Tells the cache whether it may delete the session now. True means no references are left and
// deletion is up to the caller. False with doomIfReferenced leaves deletion to the last
// dropReference(); false without it changes nothing. The check and the flags share one mutex with
// the count, so the two sides cannot both decide to delete.
bool ZKNSession::releaseIfUnreferenced(bool doomIfReferenced) {
    std::lock_guard<std::mutex> hold(m_cacheLock);
    bool free = m_refCount == 0;
    if (free || doomIfReferenced) m_cached = false;
    if (!free && doomIfReferenced) m_doomed.store(true);
    return free;
}

/* ------------------------------------------------------------ time-outs */

long ZKNSession::getTime() const { return static_cast<long>(m_time->time()); }

// The idle time-out and both expirations are read by the cache's sweep
// without the session lock; the request holding the session changes them.
// Relaxed: each is one value on its own, and the sweep only compares it.
long ZKNSession::lifetimeExpiration() const {
    return static_cast<long>(m_credData->m_lifetimeExpiration.load(std::memory_order_relaxed));
}

// The lifetime expiry is part of the credential data, so moving it marks that data changed,
// whereas the idle expiry is a plain session member and marks nothing. Setting the same value
// again is not a change.
bool ZKNSession::moveLifetimeExpiration(long when) {
    if (when == lifetimeExpiration()) return false;
    m_credData->m_lifetimeExpiration.store(when, std::memory_order_relaxed);
    m_credData->changed();
    return true;
}

void ZKNSession::setIdleTimeout(int t) {
    // A time-out changes only the time-out; the next lock moves the expiry.
    // But an expiry set while there was no time-out is the last access
    // itself (the request that made the session locked it before the cache
    // gave it its time-out): the time-out counts from that access, or the
    // next sweep would end a session its browser has not yet come back to.
    const int previous = m_idleTimeout.exchange(t, std::memory_order_relaxed);
    const int64_t expiry = m_idleExpiration.load(std::memory_order_relaxed);
    // With the clock at 1000, a session never locked gets 1000 + 10 = 1010 for a time-out of 10.
    // One locked at 1000 without a time-out holds 1000, and a time-out of 600 given later moves
    // that to 1600. If there was a time-out before, the expiry stays.
    if (expiry == 0) m_idleExpiration.store(getTime() + t, std::memory_order_relaxed);
    else if (previous == 0) m_idleExpiration.store(expiry + t, std::memory_order_relaxed);
    SESSION_TRACE(8, "ZKNSession::setIdleTimeout - %d", t);
}

int ZKNSession::getIdleTimeout() const {
    const int t = m_idleTimeout.load(std::memory_order_relaxed);
    SESSION_TRACE(8, "ZKNSession::getIdleTimeout - %d", t);
    return t;
}

// Starts the lifetime only if no expiry is set yet. Later calls change just the duration, which
// takes effect at the next resetLifetimeExpirationTime().
void ZKNSession::setLifetimeTimeout(int t) {
    m_lifetimeTimeout = t;
    if (lifetimeExpiration() == 0) moveLifetimeExpiration(getTime() + t);
    SESSION_TRACE(8, "ZKNSession::setLifetimeTimeout - %ld", lifetimeExpiration());
}

int ZKNSession::getLifetimeTimeout() const {
    SESSION_TRACE(8, "ZKNSession::getLifetimeTimeout - %d", m_lifetimeTimeout);
    return m_lifetimeTimeout;
}

void ZKNSession::resetExpirationTime() {
    const int64_t expiry = getTime() + m_idleTimeout.load(std::memory_order_relaxed);
    m_idleExpiration.store(expiry, std::memory_order_relaxed);
    SESSION_TRACE(8, "ZKNSession::resetExpirationTime - %ld", static_cast<long>(expiry));
}

// Takes an absolute time, not a duration; the next successful lock() overwrites it.
void ZKNSession::setExpirationTime(long when) {
    m_idleExpiration.store(when, std::memory_order_relaxed);
    SESSION_TRACE(8, "ZKNSession::setExpirationTime - %ld", when);
}

void ZKNSession::resetLifetimeExpirationTime() {
    const long when = getTime() + m_lifetimeTimeout;
    moveLifetimeExpiration(when);
    SESSION_TRACE(8, "ZKNSession::resetLifetimeExpirationTime - %ld", when);
}

void ZKNSession::setLifetimeExpirationTime(long when) {
    moveLifetimeExpiration(when);
    SESSION_TRACE(8, "ZKNSession::setLifetimeExpirationTime - %ld", when);
}

long ZKNSession::getLifetimeExpirationTime() const {
    const long when = lifetimeExpiration();
    SESSION_TRACE(8, "ZKNSession::getLifetimeExpirationTime - %ld", when);
    return when;
}

// Applies at most once in a session, and the one chance is used up even if the expiry does not
// move. With 100 seconds left, a grace of 50 changes nothing and a grace of 1000 extends to 1000
// from now; a second call is ignored either way.
void ZKNSession::setReauthGrace(int grace) {
    if (!m_transData->m_reauthGraceApplied) {
        const long when = getTime() + grace;
        if (when > lifetimeExpiration()) moveLifetimeExpiration(when);
        m_transData->m_reauthGraceApplied = true;
        m_transData->changed();
    }
    SESSION_TRACE(8, "ZKNSession::reauthApplyLifetimeGrace - %ld", lifetimeExpiration());
}

long ZKNSession::getExpirationTime() const {
    const long idle = static_cast<long>(m_idleExpiration.load(std::memory_order_relaxed));
    const long life = lifetimeExpiration();
    SESSION_TRACE(8, "ZKNSession::getExpirationTime - %ld - %ld", idle, life);
    // An idle time-out of 0 means that only the lifetime counts, so the idle expiry, which then is
    // just the last access, must not be compared. Otherwise the earlier one wins: 1010 idle
    // against 1100 lifetime gives 1010.
    if (m_idleTimeout.load(std::memory_order_relaxed) == 0) return life;
    return idle < life ? idle : life;
}

/* ------------------------------------------------------------ flags */

void ZKNSession::markCredChanged() { m_credData->changed(); }
void ZKNSession::markAuthChanged() { m_authData->changed(); }
void ZKNSession::markTransChanged() { m_transData->changed(); }

// Marks the data object only on a real change, so setting the same value again does not make
// commitChange() send an event. The field and the value are evaluated twice, so pass plain
// expressions.
#define SET_IF_DIFFERS(field, value, mark) \
    do {                                   \
        if ((field) != (value)) {          \
            (field) = (value);             \
            mark();                        \
        }                                  \
    } while (0)

void ZKNSession::setIsProxy() { SET_IF_DIFFERS(m_authData->m_isProxy, kProxy, markAuthChanged); }
void ZKNSession::setIsNotProxy() { SET_IF_DIFFERS(m_authData->m_isProxy, kNotProxy, markAuthChanged); }
int ZKNSession::isProxy() const { return m_authData->m_isProxy; }
void ZKNSession::setSecondary(bool on) { SET_IF_DIFFERS(m_authData->m_secondary, on, markAuthChanged); }
bool ZKNSession::isSecondary() const { return m_authData->m_secondary; }
void ZKNSession::setNoLogout(bool on) { SET_IF_DIFFERS(m_authData->m_noLogout, on, markAuthChanged); }
bool ZKNSession::noLogout() const { return m_authData->m_noLogout; }
void ZKNSession::setLogoutOnPasswordChange(bool on) {
    SET_IF_DIFFERS(m_authData->m_logoutOnPasswordChange, on, markAuthChanged);
}
bool ZKNSession::getLogoutOnPasswordChange() const { return m_authData->m_logoutOnPasswordChange; }
void ZKNSession::setTerminateAuditAction(unsigned action) {
    SET_IF_DIFFERS(m_authData->m_terminateAuditAction, action, markAuthChanged);
}
unsigned ZKNSession::getTerminateAuditAction() const { return m_authData->m_terminateAuditAction; }
void ZKNSession::setAuthModuleID(unsigned id) {
    SET_IF_DIFFERS(m_authData->m_authModuleID, id, markAuthChanged);
    SESSION_TRACE(8, "ZKNSession::setAuthModuleID - %d", static_cast<int>(id));
}
unsigned ZKNSession::getAuthModuleID() const {
    SESSION_TRACE(8, "ZKNSession::getAuthModuleID - %d", static_cast<int>(m_authData->m_authModuleID));
    return m_authData->m_authModuleID;
}
void ZKNSession::setPrimaryAuthModuleID(unsigned id) {
    SET_IF_DIFFERS(m_authData->m_primaryAuthModuleID, id, markAuthChanged);
    SESSION_TRACE(8, "ZKNSession::setPrimaryAuthModuleID - %d", static_cast<int>(id));
}
unsigned ZKNSession::getPrimaryAuthModuleID() const {
    SESSION_TRACE(8, "ZKNSession::getPrimaryAuthModuleID - %d", static_cast<int>(m_authData->m_primaryAuthModuleID));
    return m_authData->m_primaryAuthModuleID;
}
void ZKNSession::setJustAuthenticated(bool on) {
    m_authData->m_justAuthenticated = on;
    // Only switching the flag on marks the data, and it does so even if the flag was already on;
    // switching it off alone leaves nothing to commit.
    if (on) markAuthChanged();
}
bool ZKNSession::justAuthenticated() const { return m_authData->m_justAuthenticated; }
void ZKNSession::setPasswordExpired(bool on) { SET_IF_DIFFERS(m_transData->m_passwordExpired, on, markTransChanged); }
bool ZKNSession::getPasswordExpired() const { return m_transData->m_passwordExpired; }
void ZKNSession::setMFALevel(unsigned level) { SET_IF_DIFFERS(m_transData->m_mfa, level, markTransChanged); }
unsigned ZKNSession::getMFALevel() const { return m_transData->m_mfa; }
bool ZKNSession::mfa() const { return m_transData->m_mfa != 0; }
// Compares the level reached with the level required: with 2 required, a session at level 1 is not
// complete and one at 2 is.
bool ZKNSession::mfaComplete() const { return m_authnLevel >= m_transData->m_mfa; }
void ZKNSession::setReauthResetLifetime(bool on) {
    SET_IF_DIFFERS(m_transData->m_reauthResetLifetime, on, markTransChanged);
}
bool ZKNSession::getReauthResetLifetime() const { return m_transData->m_reauthResetLifetime; }
void ZKNSession::setCanBeTerminated(bool on) { SET_IF_DIFFERS(m_transData->m_canBeTerminated, on, markTransChanged); }
bool ZKNSession::canBeTerminated() const { return m_transData->m_canBeTerminated; }
void ZKNSession::setRestoreOnAuth(bool on) {
    m_transData->m_restoreOnAuth = on;
    // Marked on every call, even when the value stays the same, unlike the setters that use the
    // macro.
    markTransChanged();
}
bool ZKNSession::getRestoreOnAuth() const { return m_transData->m_restoreOnAuth; }
void ZKNSession::setReauthenticating(bool on) {
    SET_IF_DIFFERS(m_transData->m_reauth, on, markTransChanged);
    // An authenticated session that starts to reauthenticate becomes one to store. Switching the
    // flag off does not take that back.
    if (on && !m_credData->m_unauthenticated) m_shouldBeStored = true;
}
bool ZKNSession::reauthenticating() const { return m_transData->m_reauth; }
bool ZKNSession::useConcurrentSessPolicy() const { return m_concurrentPolicy && !m_credData->m_unauthenticated; }
bool ZKNSession::isInitialAuthentication() const { return m_transData->m_isInitialAuthentication; }
long ZKNSession::getCreationTime() const { return static_cast<long>(m_authData->m_creationTime); }

uint32_t ZKNSession::setStored(bool s) {
    m_stored = s;
    if (!s) return 0;
    uint32_t rc = ensureCredOwnership();
    // A stored session needs an identifier, so one is made if it has none, which also enters it in
    // the table. A failure, for example of the random source, is returned to the caller.
    if (rc == 0 && m_authData->m_sessionID.getLen() == 0) rc = createSessionID();
    m_needsRestore = false;
    return rc;
}

bool ZKNSession::needsStoring() const {
    // A session that should be stored and is not yet always needs it. In the other cases only a
    // pending restore counts.
    if (m_stored || !m_shouldBeStored) return m_needsRestore;
    return true;
}

/* ------------------------------------------------------------ data */

uint32_t ZKNSession::setSessionData(int key, ZKNSessionData* data, bool managerOwns) {
    uint32_t rc;
    // The built-in objects are never replaced, only filled from the given one, so the m_credData,
    // m_authData and m_transData pointers stay valid. That is why null is refused for these keys
    // and managerOwns plays no part. Other keys go to the manager as given.
    switch (key) {
        case keyCredData: rc = data != nullptr ? m_credData->import(data) : DVZIC0053E; break;
        case keyAuthData: rc = data != nullptr ? m_authData->import(data) : DVZIC0053E; break;
        case keyTransData: rc = data != nullptr ? m_transData->import(data) : DVZIC0053E; break;
        default: rc = m_dataMgr->addDataObj(key, data, managerOwns); break;
    }
    if (rc == 0 && data != nullptr) m_shouldBeStored = true;
    return rc;
}

ZKNSessionData* ZKNSession::getSessionData(int key) { return m_dataMgr->getDataObj(key); }

void ZKNSession::clearSessionData() {
    // This also drops the entries of the built-in objects, though not the objects, which the
    // session owns. They are entered again and then emptied in place.
    m_dataMgr->clear();
    m_dataMgr->addDataObj(keyCredData, m_credData, false);
    m_dataMgr->addDataObj(keyAuthData, m_authData, false);
    m_dataMgr->addDataObj(keyTransData, m_transData, false);
    m_credData->clearData();
    m_authData->clearData();
    m_transData->clearData();
    // Comes after the credential data has changed, here as in clone(), so that attributes kept
    // from the old credential do not outlive it.
    resetCredAttributes();
}

bool ZKNSession::hasChanged() const { return m_dataMgr->hasChanged(); }

uint32_t ZKNSession::commitChange(ZKNProxyTransaction* transaction, bool noEvent) {
    ZKN_ASSERT(m_trace);
    if (m_trace->passes(7)) traceSession();
    if (m_dataMgr->hasChanged()) {
        // Sent before the commit, so listeners still find the session marked as changed. Their
        // result does not hold up the commit, and with noEvent the change is committed silently.
        if (!noEvent) handleEvent(eventChanged, transaction);
        m_dataMgr->commitChange();
    }
    return 0;
}

uint32_t ZKNSession::clone(ZKNSession* target, bool moveData, bool moveId) {
    uint32_t rc = m_credData->clone(target->m_credData);
    if (rc == 0) rc = m_authData->clone(target->m_authData);
    if (rc == 0) rc = m_transData->clone(target->m_transData);
    // A failed copy ends here, before any identifier or data object has been exchanged or moved.
    if (rc != 0) return rc;
    target->m_idleTimeout.store(m_idleTimeout.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->m_lifetimeTimeout = m_lifetimeTimeout;
    target->m_idleExpiration.store(m_idleExpiration.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target->m_authnLevel = m_authnLevel;
    target->m_shouldBeStored = m_shouldBeStored;
    target->m_terminated.store(m_terminated.load());
    target->m_concurrentPolicy = m_concurrentPolicy;
    // The target itself has not been stored, so if the source was one to store, needsStoring() is
    // true for the target.
    target->m_stored = false;
    target->resetCredAttributes();
    // Identifiers are exchanged and not copied, because each leads to one session in the table.
    // Afterwards the source is found under the target's old identifier and the other way round.
    if (moveId) exchangeIdentifiers(target);
    if (moveData) {
        m_dataMgr->moveSessionData(target->m_dataMgr);
        // Moving data shifts entries between the two managers, so both get their built-in keys
        // entered again. Each manager then refers to its own session's objects and not to ones the
        // other session will delete.
        for (ZKNSession* s : {this, target}) {
            s->m_dataMgr->addDataObj(keyCredData, s->m_credData, false);
            s->m_dataMgr->addDataObj(keyAuthData, s->m_authData, false);
            s->m_dataMgr->addDataObj(keyTransData, s->m_transData, false);
        }
    }
    return 0;
}

/* ------------------------------------------------------------ events */

bool ZKNSession::terminate(bool t) {
    // A session that may not be terminated is left as it is: no flag, no reason, no event, and the
    // result is false.
    if (!m_transData->m_canBeTerminated) return false;
    // The exchange is atomic, so of two threads terminating at once only one sees the old value
    // false and gets true back. The event below is sent on every call with t true, repeated ones
    // included.
    bool was = m_terminated.exchange(t);
    if (t) {
        setTermReasonIfNone(termByAdmin);
        handleEvent(eventTerminated, nullptr);
    }
    return !was;
}

// Appends at the tail, so modules are told in the order they registered. Duplicates are not
// checked: a module registered twice is told twice and has to deregister twice.
uint32_t ZKNSession::registerForEvents(ZKNModuleIF* module) {
    auto* l = new (std::nothrow) Listener{nullptr, module};
    if (l == nullptr) return 0;
    Listener** tail = &m_listeners;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = l;
    return 0;
}

uint32_t ZKNSession::deregisterFromEvents(ZKNModuleIF* module) {
    // Walks the links rather than the nodes, so the first node is taken out in the same way as one
    // in the middle. Only the first match goes.
    for (Listener** p = &m_listeners; *p != nullptr; p = &(*p)->next)
        if ((*p)->module == module) {
            Listener* gone = *p;
            *p = gone->next;
            delete gone;
            return 0;
        }
    return DVZIC0002E;
}

uint32_t ZKNSession::handleEvent(events_t event, ZKNProxyTransaction* transaction) {
    if (g_link == nullptr || g_link->handleEvent == nullptr) return 0;
    for (Listener* l = m_listeners; l != nullptr; l = l->next) {
        uint32_t rc = g_link->handleEvent(l->module, event, this, transaction);
        // The first listener that returns an error ends the round; those registered after it are
        // not told.
        if (rc != 0) return rc;
    }
    return 0;
}

/* ------------------------------------------------------------ trace */

void ZKNSession::traceSession() {
    ZKN_ASSERT(m_trace);
    ZKNString text(m_allocator);
    static const char bar[] = "========================================";
    char address[32];
    snprintf(address, sizeof address, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    text.append("\n", 1);
    text.append(bar, 40);
    // The length must match the literal: the newline and the eleven characters after it make 12.
    // Where the length is not known beforehand, -1 is passed.
    text.append("\nSession (0x", 12);
    text.append(address, -1);
    text.append("): ", 3);
    const ZKNStringRef* user = userName();
    text.append(user->getData(), user->getLen());
    text.append("\n", 1);
    ZKNString data(m_allocator);
    // Built in a separate string, so that a failure puts only the error line into the block and no
    // half-finished data.
    if (m_dataMgr->constructTraceString(&data) == 0) text.append(data.getData(), data.getLen());
    else text.append("  error occurred during marshalling.\n", -1);
    text.append("\n", 1);
    text.append(bar, 40);
    text.append("\n", 1);
    // Passed through "%s" because the text contains the user name and session data, in which a
    // percent sign must not be read as a format.
    m_trace->ftrace(7, __FILE__, __LINE__, "%s", text.getData());
}
