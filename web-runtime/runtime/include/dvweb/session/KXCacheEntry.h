// The base of every session cache entry: the session's typed data items,
// the back link to the cache's record, why the cache destroyed it, and two
// replicated flags of its own (multi-domain session, flush the remote
// session). The proxy's session layer derives the entry that holds the
// credential; only the thread that holds an entry uses it, so it has no lock.
#ifndef DVWEB_SESSION_KXCACHEENTRY_H
#define DVWEB_SESSION_KXCACHEENTRY_H

#include <cstdint>

#include "dvvuruz/dv_vuruz_data.h"
#include "dvweb/session/KXBoolSessionData.h"
#include "dvweb/session/KXSessionDataTable.h"
#include "dvweb/session/ses_cache.h"
#include "webcore/dvwtrace.h"
#include "zfc/ZObject.h"
#include "zfc/ZUTF8String.h"

class KXCacheMgmtData;
class KXSerializedCacheEntry;
class KXSessionDataRegistry;

// The session layer's finer reason for a destruction (its own numbering).
typedef std::int32_t creds_cache_destroy_reason_t;

class KXCacheEntry : public ZObject_7_0_0 {
  public:
    explicit KXCacheEntry(KXSessionDataRegistry* registry);
    KXCacheEntry(const KXCacheEntry&) = delete;
    KXCacheEntry& operator=(const KXCacheEntry&) = delete;
    ~KXCacheEntry() override = default;

    // Identity: an entry equals only itself and cannot be copied.
    std::uint32_t hash() const override;
    int compare(const ZObject_7_0_0& other) const override { return &other == this ? 0 : 1; }
    ZObject_7_0_0* clone() const override { return nullptr; }

    // Absolute lifetime expiry (0 = none) and whether the session set it.
    virtual long getLifetimeTimeout(bool* isExplicit) = 0;
    // Inactivity time-out in seconds (the entry's own, else the default).
    virtual int getInactivityTimeout(bool* isExplicit) = 0;
    virtual void setCreateTime(long createTime) = 0;
    virtual long getCreateTime() = 0;
    virtual unsigned getIsInactive() = 0;
    virtual void setIsInactive(unsigned inactive) = 0;
    virtual void setLifetimeTimeout(long expiry, bool isExplicit) = 0;
    virtual void setInactivityTimeout(int seconds, bool isExplicit) = 0;
    virtual unsigned canReplicate() = 0;
    virtual void setUserAttribute(const ZUTF8String_7_0_0& name, const ZUTF8String_7_0_0& value,
                                  bool toCredential) = 0;
    // The user who owns the session; the base has none (empty).
    virtual void getSessOwner(ZUTF8String_7_0_0* out);
    // The user's limit of concurrent sessions: 0 = none; n > 0 = refuse
    // more than n; n < 0 = with more than |n| displace the others.
    virtual int getMaxSessionPolicy() { return 0; }
    // Whether a negative policy may displace sessions without asking.
    virtual unsigned getAutoDisplaceSessions() { return 1; }
    virtual void serializeChanged(KXSerializedCacheEntry* out, unsigned long* status);
    virtual void serializeAll(KXSerializedCacheEntry* out, unsigned long* status);
    // Reads received data into the items. When the entry had no unsent
    // changes, the received values are not marked for sending back.
    virtual void deserialize(const dv_vuruz_data_t* data, unsigned long* status);

    // Once per process, before worker threads run.
    static void setup(unsigned long* status);
    // Registers the two flag items; all registrations come before the first
    // entry is built.
    static void setupData(KXSessionDataRegistry* registry);

    KXCacheMgmtData* getCacheMgmtData() const { return mgmtData_; }
    void setCacheMgmtData(KXCacheMgmtData* data) { mgmtData_ = data; }

    ses_cache_destroy_reason_t getDestroyReason();
    void setDestroyReason(ses_cache_destroy_reason_t reason);
    creds_cache_destroy_reason_t getDetailedDestroyReason();
    void setDetailedDestroyReason(creds_cache_destroy_reason_t reason);
    unsigned getIsImpersonated();
    void setIsImpersonated(unsigned impersonated);

    unsigned getMultiDomainSession() const { return multiDomainSession_; }
    // Marks the item changed; a multi-domain session also sets (and marks)
    // the flush-remote-session flag.
    void setMultiDomainSession(unsigned multiDomain);
    unsigned getFlushRemoteSession() const { return flushRemoteSession_; }

    bool hasChanged();
    void clearHasChanged();

    KXSessionDataTable* getSessionDataTable() { return &sessionData_; }

    static unsigned multiDomainSessionKey_;
    static unsigned flushQLVSessionKey_;

  protected:
    static dvwtrace_component_t* trc_;

    KXSessionDataTable sessionData_;

  private:
    KXCacheMgmtData* mgmtData_ = nullptr;
    ses_cache_destroy_reason_t destroyReason_ = SES_CACHE_REMOVED;
    creds_cache_destroy_reason_t detailedDestroyReason_ = 0;
    unsigned impersonated_ = 0;
    unsigned multiDomainSession_ = 0;
    unsigned flushRemoteSession_ = 0;
    KXBoolSessionData multiDomainItem_;
    KXBoolSessionData flushRemoteItem_;
};

#endif
