// The failover-cookie module library: after authorization the browser gets
// a cookie holding an encrypted token of the session's user and times (the
// failover handle of the utility library makes and checks it, with the key
// file shared by cooperating servers, the reverse proxy among them); a
// request that arrives without a usable session, at this daemon after a
// restart or at another server of the cluster, is authenticated again from
// that cookie alone.
#ifndef ZKN_FO_COOKIE_MODULE_H
#define ZKN_FO_COOKIE_MODULE_H

#include <stdint.h>

#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_managed_cookie_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"

/* The authentication type of a session made from a failover cookie. */
constexpr uint32_t kZKNFailoverAuthnType = 0x464F;

/* What the session remembers of the cookie it last sent: the session's
 * authentication level then (a step-up needs a new cookie) and when the
 * cookie is next due for an activity refresh. Travels with the session. */
class ZKNFOCookieAuthLevel : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;                // "failover-cookie"
    static const ZKNStringRef m_authLevelName;       // "...failover-cookie.auth-level"
    static const ZKNStringRef m_cacheTimestampName;  // "...failover-cookie.cache-timestamp"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNFOCookieAuthLevel(const ZKNStringRef& instance);

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* An absent entry keeps the field's value. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;
    uint32_t import(const ZKNSessionData* other) override;
    uint32_t clone(ZKNSessionData* target) const override;

    int32_t authLevel() const { return m_authLevel; }
    uint64_t cacheTimestamp() const { return m_cacheTimestamp; }
    /* Each marks the object changed only when the value differs. */
    void authLevel(int32_t level);
    void cacheTimestamp(uint64_t when);

private:
    int32_t m_authLevel = 0;
    uint64_t m_cacheTimestamp = 0;
};

/* Holds the failover handle of the module instance, shared by both kinds. */
class ZKNFOCookieModule : public ZKNModule {
public:
    ~ZKNFOCookieModule() override;
    /* The process-wide token-coding switches, then the handle. */
    uint32_t initialize() override;
    /* Releases the handle. 0. */
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

    void* handle() const { return m_handle; }

private:
    void* m_handle = nullptr;
};

/* A request without a usable session is authenticated from the cookie. */
class ZKNFOCookieAuthModule : public ZKNAuthModule {
public:
    ~ZKNFOCookieAuthModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* 0 with a session of type 0x464F for the cookie's user; 0x35f02002
     * without a cookie or for one the handle refuses (audited). */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* The cookie is never asked for: 0x35f02001. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;

    const ZKNManagedCookieConfig& cookieConfig() const { return m_cookies; }

private:
    ZKNModuleInitFlag m_initialized;
    ZKNFOCookieModule* m_module = nullptr;
    void* m_handle = nullptr;
    ZKNManagedCookieConfig m_cookies;
};

/* Issues the cookie after a login, a step-up or a changed credential,
 * refreshes it with activity checking, and empties it at logout. */
class ZKNFOCookiePostAuthznModule : public ZKNPostAuthznModule {
public:
    ~ZKNFOCookiePostAuthznModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;
    /* Sets the browser's cookie to an empty value. 0, or 0x35f02002 when
     * the browser sent none. */
    uint32_t logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    /* Sends the handle's text (its "KV-ID=" tag dropped) as the cookie. */
    void sendValue(ZKNProxyTransaction* transaction, const char* value, size_t length) const;

    ZKNModuleInitFlag m_initialized;
    ZKNFOCookieModule* m_module = nullptr;
    void* m_handle = nullptr;
    bool m_domainCookie = false;
    bool m_activityChecking = false;
    bool m_shareHttpsWithHttp = false;
    ZKNModuleSessionDataType<ZKNFOCookieAuthLevel::Creator> m_data;
    ZKNManagedCookieConfig m_cookies;
};

#endif
