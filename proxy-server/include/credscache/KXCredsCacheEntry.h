// The reverse proxy's session: one entry per user session in the session
// cache. It holds the user's credential and the names derived from it, the
// session's times and time-outs, the state of the authentication flow
// across requests, the request kept across a login, the TLS session the
// session is bound to, and counted references to the per-session junction
// data and cookie jar, which requests keep using after the entry went back
// to the cache.
//
// Nearly every value is bound to a session data item registered under a
// fixed name, so that the cache can write the changed values to the session
// server and another server can read them back. Setters mark their item
// changed by the rule each one documents. The entry has no lock: the cache
// lends it to one request that changes it, or shares it among requests that
// only read it. So nothing a reader calls writes the entry: the names
// derived from the credential are filled when the credential is set (under
// the exclusive hold), the answers remembered on first use are atomics, and
// the token cookie a reader may issue is published as an immutable text.
#ifndef KX_CREDSCACHE_KXCREDSCACHEENTRY_H
#define KX_CREDSCACHE_KXCREDSCACHEENTRY_H

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "azn.h"
#include "credscache/KXAuthTypeSessionData.h"
#include "credscache/KXBufferSessionData.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsSessionData.h"
#include "credscache/KXHTTPRequestSessionData.h"
#include "credscache/KXJunctionSessionInfo.h"
#include "credscache/KXSessionFormatSessionData.h"
#include "dvweb/session/KXBoolSessionData.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXConstStringSessionData.h"
#include "dvweb/session/KXLongSessionData.h"
#include "dvweb/session/KXStringPtrSessionData.h"
#include "dvweb/session/KXStringSessionData.h"
#include "dvweb/session/KXULongSessionData.h"

class BufferInStream;
class HTTPRequest;
class KXSessionDataRegistry;

class KXCredsCacheEntry : public KXCacheEntry {
  public:
    // The authentication service's status for an expired password.
    static constexpr unsigned long kPasswordExpired = 0x132120cc;
    // maxSessionPolicy_ before the credential was asked.
    static constexpr int kPolicyNotRead = -99;

    KXCredsCacheEntry();
    ~KXCredsCacheEntry() override;

    // Once per process, before the first entry: the registry of the items.
    static void setup(unsigned long* status);
    static KXCredsCacheEntry* getNewEntry(unsigned long* status);
    static KXSessionDataRegistry* dataRegistry() { return dataRegistry_; }

    // --- KXCacheEntry ------------------------------------------------------
    long getLifetimeTimeout(bool* custom) override;
    int getInactivityTimeout(bool* custom) override;
    void setCreateTime(long createTime) override;  // never marks
    long getCreateTime() override;
    unsigned getIsInactive() override;
    void setIsInactive(unsigned inactive) override;  // differs
    // Marks only while a credential is held, each of the pair when it differs.
    void setLifetimeTimeout(long expiry, bool custom) override;
    void setInactivityTimeout(int seconds, bool custom) override;
    unsigned canReplicate() override;
    void setUserAttribute(const ZUTF8String_7_0_0& name, const ZUTF8String_7_0_0& value,
                          bool applyNow) override;
    void getSessOwner(ZUTF8String_7_0_0* out) override;
    int getMaxSessionPolicy() override;
    unsigned getAutoDisplaceSessions() override;
    virtual void setSessOwner(const char* owner);  // never marks

    // --- plain values (marking rule after each setter) -----------------------
    unsigned getAuthTypeUsed();
    void setAuthTypeUsed(unsigned type);  // differs
    unsigned getOrigAuthType();
    void setOrigAuthType(unsigned type);  // differs
    long getMpaType();
    void setMpaType(long type);  // differs
    unsigned getStepUp();
    void setStepUp(unsigned stepUp);  // differs
    long getStepUpLevel();
    void setStepUpLevel(long level);  // differs
    unsigned getReqCacheInProgress();
    void setReqCacheInProgress(unsigned inProgress);  // differs
    unsigned long getReqCacheStatus();
    void setReqCacheStatus(unsigned long status);  // differs
    unsigned getIsReprocessing();
    void setIsReprocessing(unsigned reprocessing);  // always
    unsigned getLifetimeExtended();
    void setLifetimeExtended(unsigned extended);  // with credential
    unsigned getRefreshFailover();
    void setRefreshFailover(unsigned refresh);  // differs
    unsigned getReauthRequired();
    void setReauthRequired(unsigned required);  // differs
    unsigned long getLastStatus();
    void setLastStatus(unsigned long status);  // differs
    unsigned long getFailoverTimestamp();
    void setFailoverTimestamp(long stamp);  // differs
    unsigned long getLastAccessTime();
    void setLastAccessTime(long when);  // differs
    // Local values: never marked.
    int getCertStatus();
    void setCertStatus(int status);
    int getCertPromptNumTries();
    void setCertPromptNumTries(int tries);
    long getRuvoTimestamp();
    void setRuvoTimestamp(long stamp);
    unsigned getTooManySessions();
    void setTooManySessions(unsigned tooMany);
    unsigned getPromptedToDisplace();
    void setPromptedToDisplace(unsigned prompted);
    void setAutoDisplaceSessions(unsigned autoDisplace);
    void setMaxSessionPolicy(int policy);
    // Counted by the session's parallel requests, which hold it shared.
    long nextRequestNumber() { return requestCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

    // --- texts ---------------------------------------------------------------
    const char* getOrigSessionKey();
    void setOrigSessionKey(const char* key);  // always
    void getSessIndex(ZUTF8String_7_0_0& out);
    void setSessIndex(const char* index);  // never
    void getCachedFailoverCookieId(ZUTF8String_7_0_0& out);
    void setCachedFailoverCookieId(const char* id);
    // The token cookie last issued, or null. Requests that only read the
    // session issue it: each new text replaces the old one whole.
    std::shared_ptr<const std::string> getCachedRuvoCookieId() const;
    void setCachedRuvoCookieId(const char* id);
    void getOrigUrl(ZUTF8String_7_0_0& out);
    bool hasOrigUrl();
    void setOrigUrl(const char* url);  // unless equal to the one held
    void getAdiUrl(ZUTF8String_7_0_0& out);
    bool hasAdiUrl();
    void setAdiUrl(const char* url);  // unless equal to the one held
    // The names derived from the credential, as they were when it was set.
    // The last user name is the login name until another one is set.
    void getAznUserName(ZUTF8String_7_0_0& out);
    void getAznUserName(std::string_view& out);
    bool hasAznUserName();
    void getLoginUserName(ZUTF8String_7_0_0& out);
    bool hasLoginUserName();
    // Read in place by a request that holds the session.
    const ZUTF8String_7_0_0& loginUserName() const { return loginUserName_; }
    void getLastUserName(ZUTF8String_7_0_0& out);
    bool hasLastUserName();
    void setLastUserName(const char* name);  // unless equal
    void getSessUserUUID(ZUTF8String_7_0_0& out);

    // --- credential ------------------------------------------------------------
    // A copy the caller deletes, or 0.
    azn_creds_h_t getCreds();
    azn_creds_h_t getCredsNoCopy() const { return creds_; }
    bool hasCreds() const { return creds_ != 0; }
    // Stores a copy of the credential (0 clears).
    void setCreds(azn_creds_h_t creds);
    // Sets one string attribute of the held credential (copy on write, so
    // copies handed out earlier keep theirs) and marks it for replication;
    // unlike a user attribute it is not applied again to a later credential.
    void setCredAttribute(const char* name, const char* value);
    // The entry owns the credential from here on.
    void setCredsNoCopy(azn_creds_h_t creds);
    bool canUseCred();
    // A membership found is remembered until the credential changes.
    unsigned getIsSuAdmin();
    unsigned getCanDelegate();
    void checkSessionIndex();
    void initSessUserUUID();

    // --- request cached across a login ------------------------------------------
    void setReqCacheRequestNoCopy(HTTPRequest* request);  // always
    HTTPRequest* takeReqCacheRequest();                   // never
    HTTPRequest* getReqCacheRequestNoCopy() { return reqCacheRequest_; }
    bool hasReqCacheRequest() const { return reqCacheRequest_ != nullptr; }
    void setReqCacheBodyNoCopy(BufferInStream* body);  // always
    BufferInStream* takeReqCacheBody();                // always
    bool hasReqCacheBody() const { return reqCacheBody_ != nullptr; }
    unsigned long getReqCacheBodyLen();

    // --- TLS session id (local) ------------------------------------------------
    void setSslId(const char* data, unsigned length);
    void setSslId(const std::string* id);
    void getSslId(std::string& out);
    const std::string* getSslIdNoCopy() const { return sslId_; }

    // --- shared per-session objects --------------------------------------------
    unsigned long getJunctionSessInfo(KXJunctionSessionInfo::Reference& out);
    unsigned long getCookieJar(KXCookieJar::Reference& out);
    KXCookieJar* getCookieJar() { return cookieJar_.get(); }
    KXJunctionSessionInfo* getJunctionSessInfoNoCount() { return junctionSessInfo_.get(); }

    // The registry numbers of the items.
    static unsigned lastUserNameKey_, credsKey_, authTypeUsedKey_, origAuthTypeKey_, mpaTypeKey_,
        stepUpKey_, stepUpLevelKey_, origUrlKey_, reqCacheInProgressKey_, reqCacheStatusKey_,
        reqCacheRequestKey_, reqCacheBodyKey_, adiUrlKey_, isReprocessingKey_, lifetimeExtendedKey_,
        refreshFailoverKey_, reauthRequiredKey_, lastStatusKey_, failoverTimestampKey_,
        origSessionKey_Key_, inactivityTimeoutKey_, customInactivityTimeoutKey_,
        customLifetimeTimeoutKey_, sessOwnerKey_, sessUserUUIDKey_, lifetimeTimeoutKey_,
        concSessClassKey_, concSessInstKey_, sessIndexKey_, sessionFormatKey_, sessClassKey_,
        createTimeKey_, isInactiveKey_, lastAccessTimeKey_;

  private:
    // The item priority of a transient value: replicated only on request.
    static KXSessionDataPriority transientPriority();
    static KXSessionDataPriority reprocessingPriority();
    // The credential's string attribute, or false (with the message logged
    // when `logMissing`).
    bool credAttribute(const char* name, std::string* out, bool logMissing);
    // Derive the names from the credential just set; run by setCredsNoCopy
    // only, so never under a shared hold.
    void initAznUserName();
    void initLoginUserName();
    // The last user name as shown: the login name while none is set.
    const ZUTF8String_7_0_0& lastUserNameShown() const;
    void auditDestruction();

    static KXSessionDataRegistry* dataRegistry_;
    static dvwtrace_component_t* authnTrc_;

    ZUTF8String_7_0_0 lastUserName_;
    KXStringSessionData lastUserNameItem_;
    ZUTF8String_7_0_0 loginUserName_;
    ZUTF8String_7_0_0 aznUserName_;
    azn_creds_h_t creds_ = 0;
    KXCredsSessionData credsItem_;
    std::string* sslId_ = nullptr;
    unsigned authTypeUsed_ = 0;
    KXAuthTypeSessionData authTypeUsedItem_;
    unsigned origAuthType_ = 0;
    KXAuthTypeSessionData origAuthTypeItem_;
    long mpaType_ = 0;
    KXLongSessionData mpaTypeItem_;
    unsigned stepUp_ = 0;
    KXBoolSessionData stepUpItem_;
    long stepUpLevel_ = 0;
    KXLongSessionData stepUpLevelItem_;
    ZUTF8String_7_0_0* origUrl_ = nullptr;
    KXStringPtrSessionData origUrlItem_;
    unsigned reqCacheInProgress_ = 0;
    KXBoolSessionData reqCacheInProgressItem_;
    unsigned long reqCacheStatus_ = 0;
    KXULongSessionData reqCacheStatusItem_;
    HTTPRequest* reqCacheRequest_ = nullptr;
    KXHTTPRequestSessionData reqCacheRequestItem_;
    BufferInStream* reqCacheBody_ = nullptr;
    KXBufferSessionData reqCacheBodyItem_;
    ZUTF8String_7_0_0* adiUrl_ = nullptr;
    KXStringPtrSessionData adiUrlItem_;
    std::atomic<unsigned> canDelegate_{0};
    unsigned isReprocessing_ = 0;
    KXBoolSessionData isReprocessingItem_;
    unsigned lifetimeExtended_ = 0;
    KXBoolSessionData lifetimeExtendedItem_;
    std::atomic<unsigned> isSuAdmin_{0};
    unsigned refreshFailover_ = 0;
    KXBoolSessionData refreshFailoverItem_;
    unsigned reauthRequired_ = 0;
    KXBoolSessionData reauthRequiredItem_;
    unsigned long lastStatus_ = 0;
    KXULongSessionData lastStatusItem_;
    int certStatus_ = 0;
    int certPromptNumTries_ = 0;
    unsigned long failoverTimestamp_ = 0;
    KXULongSessionData failoverTimestampItem_;
    ZUTF8String_7_0_0 cachedFailoverCookieId_;
    std::atomic<long> ruvoTimestamp_{0};
    std::atomic<std::shared_ptr<const std::string>> cachedRuvoCookieId_;
    unsigned tooManySessions_ = 0;
    ZUTF8String_7_0_0 sessOwner_;
    KXStringSessionData sessOwnerItem_;
    ZUTF8String_7_0_0 sessUserUUID_;
    KXStringSessionData sessUserUUIDItem_;
    unsigned long lifetimeTimeout_ = 0;
    KXULongSessionData lifetimeTimeoutItem_;
    unsigned customLifetimeTimeout_ = 0;
    KXBoolSessionData customLifetimeTimeoutItem_;
    long inactivityTimeout_ = 0;
    KXLongSessionData inactivityTimeoutItem_;
    unsigned customInactivityTimeout_ = 0;
    KXBoolSessionData customInactivityTimeoutItem_;
    KXConstStringSessionData concSessClassItem_;
    KXConstStringSessionData concSessInstItem_;
    std::atomic<int> maxSessionPolicy_{kPolicyNotRead};
    unsigned autoDisplaceSessions_ = 0;
    unsigned promptedToDisplace_ = 0;
    unsigned isInactive_ = 0;
    KXBoolSessionData isInactiveItem_;
    unsigned long lastAccessTime_;
    KXULongSessionData lastAccessTimeItem_;
    ZUTF8String_7_0_0 sessIndex_;
    KXStringSessionData sessIndexItem_;
    KXSessionFormatSessionData sessionFormatItem_;
    KXConstStringSessionData sessClassItem_;
    ZUTF8String_7_0_0 origSessionKey_;
    KXStringSessionData origSessionKeyItem_;
    std::map<std::string, std::string> userAttributes_;
    unsigned long createTime_;
    KXULongSessionData createTimeItem_;
    KXJunctionSessionInfo::Reference junctionSessInfo_;
    KXCookieJar::Reference cookieJar_;
    std::atomic<long> requestCount_{0};
};

#endif
