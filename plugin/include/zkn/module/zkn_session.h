/* One user's session in the authorization proxy daemon: the user's
 * credential, how and where the user authenticated, the time-outs that end
 * the session, the flags that drive reauthentication, step-up, multi-factor
 * authentication, password expiry and logout, and the session data objects
 * that session modules carry between requests and servers.
 *
 * A session is used by one request at a time: the request holds its session
 * lock and one reference. The reference count tells a session cache whether
 * a session it wants to drop is still in use. Sessions that have an
 * identifier are entered in one process-wide table (locateSession, the
 * walk). */
#ifndef ZKN_MODULE_SESSION_H
#define ZKN_MODULE_SESSION_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "zkn/module/zkn_session_cred_attribute.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_authn_type.h"
#include "zkn/zkn_strings.h"

class ZKNAllocator;
class ZKNLWLock;
class ZKNLWLockMgr;
class ZKNModuleIF;
class ZKNProxyTransaction;
class ZKNSessionAuthData;
class ZKNSessionCredData;
class ZKNSessionData;
class ZKNSessionDataKeyManager;
class ZKNSessionDataMgr;
class ZKNSessionTransData;
class ZKNTime;
class ZKNTrace;
struct kv_audit_sink;

class ZKNSession;

/* What a session asks of the module that created it or listens to it. The
 * module framework installs its answers once (ZKNSession::setModuleLink);
 * without them a session has no key manager of its module, writes no
 * end-of-session record and has nobody to tell its events to. */
struct ZKNSessionModuleLink {
    /* The session-data key manager of the module's library. */
    ZKNSessionDataKeyManager* (*keyManager)(ZKNModuleIF* module);
    /* The module's success audit sink, null for none. */
    struct kv_audit_sink* (*successAuditSink)(ZKNModuleIF* module);
    /* The listener's handling of a session event: 0 or a status. */
    uint32_t (*handleEvent)(ZKNModuleIF* listener, int event, ZKNSession* session, ZKNProxyTransaction* transaction);
};

/* Made over an allocator (new (allocator) ZKNSession(...)); deleteMe and
 * delete give it back there. */
class ZKNSession : public ZKNAllocated {
public:
    enum events_t { eventChanged = 0, eventTerminated = 1 };
    /* 1 keeps the earlier session of a key when another is stored under it. */
    enum zkn_storage_mode { zkn_storage_normal = 0, zkn_storage_keep_prior = 1 };
    /* Why a session ended, recorded in its end-of-session audit record. */
    enum TermReason {
        termApplication = 0,
        termIdleTimeout = 1,
        termByAdmin = 2,
        termUserLoggedOut = 3,
        termReauthLockout = 4,
        termDisplaced = 5,
        termExpired = 6,
        /* Its cache went with the server (or the virtual host) that
         * stopped: nobody ended the session. */
        termServerShutdown = 7
    };
    /* The built-in data objects' keys in the data manager. */
    enum { keyCredData = 0, keyAuthData = 1, keyTransData = 2 };

    /* The principal name of the credential, "Unauthenticated" without one,
     * and its lower-case form. */
    class UserName : public ZKNSessionCredAttribute {
    public:
        UserName();
        uint32_t lcUserName(ZKNStringRef* out);

    protected:
        void reset() override;

    private:
        ZKNString m_lcName;
    };
    /* The credential's quality of protection: one of the authorization API's
     * QoP values, or -1 while none was recognised. */
    class QoP : public ZKNSessionCredAttribute {
    public:
        QoP();
        long qop();

    private:
        long m_qop = -1;
    };

    ZKNSession(ZKNLWLockMgr* lockMgr, ZKNTime* time, int vhostId, ZKNModuleIF* module, ZKNAllocator* allocator);
    ZKNSession(const ZKNSession&) = delete;
    ZKNSession& operator=(const ZKNSession&) = delete;
    virtual void deleteMe();
    virtual ~ZKNSession();

    static void setModuleLink(const ZKNSessionModuleLink* link);

    /* ---- locking and references ---- */
    /* Takes the session lock (30-second wait), with takeReference first one
     * reference. 0, or the lock's status (a reference taken stays taken). */
    uint32_t lock(bool takeReference);
    /* Releases the session lock and, when that worked, one reference. */
    uint32_t unlock();
    /* The calling thread holds the session lock. */
    bool isLockedByMe() const;
    /* Guards the reference count (and whether a cache keeps the session).
     * The session's own: every request takes it twice, and a light lock
     * would share its pair with the sessions of other users. */
    std::mutex& cacheLock() { return m_cacheLock; }
    /* Plain changes of the reference count; callers hold the cache lock. */
    void incRefCnt() { ++m_refCount; }
    void decRefCnt() { --m_refCount; }
    int getRefCnt() const { return m_refCount; }
    /* The reference count under the cache lock. */
    void takeReference();
    /* Drops one reference under the cache lock; a doomed session that no
     * cache holds is deleted with its last reference. */
    void dropReference();
    /* The reference count read under the cache lock. */
    int refCount();
    /* A session cache holds the session (the cache deletes it, not its last
     * reference). */
    void setCached(bool cached);
    /* Under the cache lock: when nothing references the session, the cache
     * lets it go (true) and may delete it. Otherwise, with doomIfReferenced,
     * the cache lets it go all the same and its last reference deletes it. */
    bool releaseIfUnreferenced(bool doomIfReferenced = false);
    int vhostId() const { return m_vhostId; }
    ZKNModuleIF* module() const { return m_module; }
    ZKNAllocator* allocator() const { return m_allocator; }

    /* ---- time-outs and expiration (seconds) ---- */
    void setIdleTimeout(int seconds);
    int getIdleTimeout() const;
    void setLifetimeTimeout(int seconds);
    int getLifetimeTimeout() const;
    void setExpirationTime(long when);
    void resetExpirationTime();
    /* The earlier of the idle and lifetime expirations (the lifetime one
     * alone without idle time-out). */
    long getExpirationTime() const;
    void setLifetimeExpirationTime(long when);
    long getLifetimeExpirationTime() const;
    void resetLifetimeExpirationTime();
    /* Extends the lifetime once per session to now + grace when later. */
    void setReauthGrace(int graceSeconds);
    long getTime() const;

    /* ---- credential ---- */
    virtual uint32_t setCredential(long credential, bool isUnauthenticated, bool ownCredential);
    long getCredential() const;
    bool isUnauthCred() const;
    bool getHasUpdatedCredential() const;
    void setHasUpdatedCredential();
    uint32_t ensureCredOwnership();
    uint32_t requeryAuthnLevel(bool savePrior);
    const ZKNStringRef* userName();
    uint32_t lcUserName(ZKNStringRef* out);
    const ZKNStringRef* userUUID();
    long qop();
    bool registerCredAttribute(ZKNSessionCredAttribute* attribute);
    void unregisterCredAttribute(ZKNSessionCredAttribute* attribute);
    void resetCredAttributes();

    /* ---- authentication record ---- */
    uint32_t addAuthenticationData(unsigned level, const ZKNString& moduleName, int moduleId,
                                   const ZKNStringRef& authnURI, bool secondary, int primaryModuleId, bool levelChanged,
                                   bool addNetworkAddress, bool addIPAddress, ZKNStringRef* clientAddress, int* secure,
                                   ZKNString* sessionInfoAttribute);
    void setAuthnLevel(unsigned level);
    unsigned getAuthnLevel() const { return m_authnLevel; }
    unsigned getPriorAuthnLevel() const;
    void setMFALevel(unsigned level);
    bool mfa() const;
    bool mfaComplete() const;
    unsigned getMFALevel() const;
    void setAuthModuleName(const ZKNString& name);
    uint32_t getAuthModuleName(ZKNStringRef* out) const;
    unsigned getAuthModuleID() const;
    void setAuthModuleID(unsigned id);
    unsigned getPrimaryAuthModuleID() const;
    void setPrimaryAuthModuleID(unsigned id);
    void setAuthType(ZKNAuthnType type);
    ZKNAuthnType getAuthType() const;
    void setAuthnURI(const ZKNStringRef& uri);
    uint32_t getAuthnURI(ZKNStringRef* out) const;
    void setPostAuthURL(const ZKNStringRef& url);
    const char* getPostAuthURL() const;

    /* ---- flags ---- */
    enum ProxyState { kProxy = 0, kNotProxy = 1, kUndetermined = 2 };
    void setIsProxy();
    void setIsNotProxy();
    int isProxy() const;
    void setSecondary(bool on);
    bool isSecondary() const;
    void setNoLogout(bool on);
    bool noLogout() const;
    void setLogoutOnPasswordChange(bool on);
    bool getLogoutOnPasswordChange() const;
    void setTerminateAuditAction(unsigned action);
    unsigned getTerminateAuditAction() const;
    void setJustAuthenticated(bool on);
    bool justAuthenticated() const;
    void setPasswordExpired(bool on);
    bool getPasswordExpired() const;
    void setReauthResetLifetime(bool on);
    bool getReauthResetLifetime() const;
    void setCanBeTerminated(bool on);
    bool canBeTerminated() const;
    void setRestoreOnAuth(bool on);
    bool getRestoreOnAuth() const;
    void setReauthenticating(bool on);
    bool reauthenticating() const;
    void setShouldBeStored(bool on) { m_shouldBeStored = on; }
    bool shouldBeStored() const { return m_shouldBeStored; }
    void enableConcurrentSessPolicy(bool on) { m_concurrentPolicy = on; }
    /* The policy is enabled and the credential is an authenticated one. */
    bool useConcurrentSessPolicy() const;
    void setStorageMode(zkn_storage_mode mode) { m_storageMode = mode; }
    zkn_storage_mode getStorageMode() const { return m_storageMode; }
    bool isInitialAuthentication() const;
    long getCreationTime() const;
    /* stored: a session module stored the session; true also makes the
     * credential the session's own and gives it an identifier. */
    uint32_t setStored(bool stored);
    bool stored() const { return m_stored; }
    bool needsStoring() const;
    void setTermReason(int reason) { m_termReason.store(reason); }
    /* The reason, unless one was set already (a session that was ended
     * keeps why). */
    void setTermReasonIfNone(int reason) {
        int none = termApplication;
        m_termReason.compare_exchange_strong(none, reason);
    }
    int getTermReason() const { return m_termReason.load(); }

    /* ---- session data ---- */
    uint32_t setSessionData(int key, ZKNSessionData* data, bool managerOwns);
    ZKNSessionData* getSessionData(int key);
    void clearSessionData();
    bool hasChanged() const;
    uint32_t commitChange(ZKNProxyTransaction* transaction, bool noEvent);
    uint32_t clone(ZKNSession* target, bool moveData, bool moveId);
    ZKNSessionDataMgr* dataMgr() { return m_dataMgr; }

    /* ---- termination and events ---- */
    /* Also called without the session lock (administration walks). */
    virtual bool terminate(bool terminated);
    bool terminated() const { return m_terminated.load(); }
    virtual int sessionType() { return 0; }
    uint32_t registerForEvents(ZKNModuleIF* module);
    uint32_t deregisterFromEvents(ZKNModuleIF* module);
    uint32_t handleEvent(events_t event, ZKNProxyTransaction* transaction);

    /* ---- identifier and the process-wide table ---- */
    static void initSessions();
    static uint32_t initializeStatics();
    uint32_t createSessionID();
    uint32_t getSessionID(ZKNStringRef* out);
    uint32_t getAnnotatedSessionID(ZKNStringRef* out);
    uint32_t setSessionID(const ZKNStringRef* id);
    uint32_t removeFromSessionTable();
    /* Finds the session of an identifier, takes a reference and its lock:
     * 0 and *out, 0x35f02180 when no session has it, or the lock's status
     * (the reference is given back then). */
    static uint32_t locateSession(const ZKNStringRef& id, ZKNSession** out);
    /* The one walk of the table at a time: holds the walk mutex and the
     * table lock from getFirstSession until iteratorDone. 0x35f02002 past
     * the end. The sessions come without reference or lock. */
    static uint32_t getFirstSession(ZKNSession** out, bool writeLock);
    static uint32_t getNextSession(ZKNSession** out);
    static uint32_t iteratorDone();
    /* During a walk: how many sessions it gives in all (the table cannot
     * change while the walk holds it). */
    static uint32_t walkSessionCount();

    void traceSession();
    static ZKNTrace* m_trace;

    /* Tests: the wait of the session lock and the identifier maker. */
    struct TestHooks {
        /* Called in place of the 30-second wait: 0 locks, else the status. */
        uint32_t (*lockWait)(ZKNSession* session) = nullptr;
        /* Fills 16 bytes; 0 or a status. */
        uint32_t (*randomBytes)(unsigned char* out) = nullptr;
    };
    static TestHooks& testHooks();

    /* Marks the session as ended for good: deleted with its last reference. */
    void setDoomed() { m_doomed.store(true); }
    bool doomed() const { return m_doomed.load(); }

private:
    friend class ZKNSessionTable;
    void exchangeIdentifiers(ZKNSession* target);
    /* Makes an identifier; enter: also enters the session in the table. */
    uint32_t makeSessionID(bool enter);
    void writeEndRecord();
    long lifetimeExpiration() const;
    /* Sets the lifetime expiration and marks the credential data changed,
     * unless it is that already; true when it moved. */
    bool moveLifetimeExpiration(long when);
    void markCredChanged();
    void markAuthChanged();
    void markTransChanged();

    ZKNTime* m_time;
    ZKNSessionDataMgr* m_dataMgr = nullptr;
    ZKNLWLock* m_lock = nullptr;
    ZKNSessionCredData* m_credData = nullptr;
    ZKNSessionAuthData* m_authData = nullptr;
    ZKNSessionTransData* m_transData = nullptr;
    // The idle time-out and expiration are read by the cache's sweep
    // without the session lock (so is the lifetime expiration, in the
    // credential data); the lifetime time-out is not.
    std::atomic<int32_t> m_idleTimeout{0};
    int32_t m_lifetimeTimeout = 0;
    std::atomic<int64_t> m_idleExpiration{0};
    uint32_t m_authnLevel = 0;
    bool m_stored = false;
    bool m_shouldBeStored = false;
    std::atomic<bool> m_terminated{false};
    bool m_needsRestore = false;
    bool m_concurrentPolicy = true;
    zkn_storage_mode m_storageMode = zkn_storage_normal;
    UserName m_userName;
    QoP m_qop;
    ZKNSessionCredAttribute m_userUUID;
    std::mutex m_cacheLock;
    int32_t m_refCount = 0;
    int32_t m_vhostId;
    ZKNAllocator* m_allocator;
    struct Listener;
    Listener* m_listeners = nullptr;
    std::atomic<int> m_termReason{0};
    ZKNModuleIF* m_module;
    ZKNSessionCredAttribute** m_registry = nullptr;
    int32_t m_registryCount = 0;
    int32_t m_registryCapacity = 0;
    std::atomic<bool> m_doomed{false};
    bool m_cached = false;
};

#endif
