// The external authentication interface library: an application reached
// through the same web server logs users in and names them in its response
// headers. The authentication kind remembers the request that needed a
// login and sends the browser to the application ("auth-url"); the
// post-authorization kind has the responses of the application's trigger
// pages captured; the response kind authenticates the user those headers
// name and leaves the credential waiting in the session; on the next
// request the pre-authorization kind has the authentication kind install
// it, and the remembered request is finished (a remembered POST replayed).
#ifndef ZKN_EAI_MODULE_H
#define ZKN_EAI_MODULE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "azn.h"
#include "pages/zkn_proxy_macro_response.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_authn_status_map.h"

class ZKNCachingAllocator;
class ZKNProxyTransaction;

/* DVZIC0211E: the instance's stanza lacks a required key. */
void zkn_eai_missing_key(const ZKNModuleIF& kind, const char* key);

/* 'F','I': "zelqEAI" in audit records. */
constexpr ZKNAuthnType zkn_eai_authn_type = 0x4649;

/* The remembered request of a login and the credential the application's
 * answer produced, waiting for the authentication kind. */
class ZKNExtAuthIntData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;  // "ext-auth-int"
    /* The query of a request that finishes a remembered POST. */
    static const char* const marker;   // "ext-svc-auth-redirect"
    enum { kPostAuthznKind = 8, kResponseKind = 16 };

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& instance, int maxBody, ZKNAllocator* allocator);
        ZKNSessionData* createData() const override;

    private:
        const char* m_keptInstance;
        int m_maxBody;
    };

    ZKNExtAuthIntData(const ZKNStringRef& instance, int maxBody);
    ~ZKNExtAuthIntData() override;

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    /* Remembers the transaction's request; 0x35f02002 with answer code 5
     * while the plug-in must first supply a POST body. */
    uint32_t initialize(ZKNProxyTransaction* transaction, bool isPost);
    azn_creds_h_t getCredential() const { return m_credential; }
    /* Takes the caller's credential (its handle becomes 0); a waiting one is
     * deleted. */
    void setCredential(azn_creds_h_t* credential);
    /* The waiting credential now belongs to the session: forgotten, not
     * deleted. */
    void clearCredential();
    /* "AUTHENTICATION_LEVEL" of the waiting credential, 1 without it. */
    int getAuthnLevel();
    bool reauthenticating() const { return m_reauthenticating; }
    void setReauthenticating(bool on) {
        m_reauthenticating = on;
        changed();
    }
    /* Finishes the remembered request for the calling kind (kind bit). */
    uint32_t generateResponse(ZKNProxyTransaction* transaction, int kind, bool* completed);

    const std::string& storedURL() const { return m_url; }
    const std::string& storedMethod() const { return m_method; }
    const std::string& storedBody() const { return m_body; }

private:
    std::string m_url;
    std::string m_method;
    std::string m_body;
    azn_creds_h_t m_credential = 0;
    int m_level = -1;
    bool m_reauthenticating = false;
    int m_maxBody;
};

class ZKNExtAuthIntModule : public ZKNModule {
public:
    ~ZKNExtAuthIntModule() override;
    /* The host's "max-cached-http-body", the instance's data allocator, its
     * creator and its session-data key. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

    int dataKey() const { return m_key; }
    /* A new data object, null without memory. */
    ZKNExtAuthIntData* createData() const;
    /* The session's data object of this instance, or null. */
    ZKNExtAuthIntData* dataOf(ZKNSession* session) const;

private:
    ZKNCachingAllocator* m_allocator = nullptr;
    ZKNExtAuthIntData::Creator* m_creator = nullptr;
    int m_key = -1;
    int m_maxBody = 0;
};

class ZKNExtAuthIntAuthModule : public ZKNAuthModule {
public:
    /* "auth-url" (required, a URL with "/"). */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t getDependencies() const override { return 28; }
    /* Installs the waiting credential; 0x35f02002 when there is none. */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* Remembers the request and redirects to "auth-url". */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;

private:
    ZKNExtAuthIntModule* m_module = nullptr;
    ZKNProxyMacroResponse m_loginRedirect;
};

class ZKNExtAuthIntPreAuthznModule : public ZKNPreAuthznModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t getDependencies() const override { return 25; }
    /* 0x35f02189 while a credential waits in the session, else 0. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;

private:
    ZKNExtAuthIntModule* m_module = nullptr;
};

/* The trigger patterns of an instance ("trigger-url", several), read by the
 * post-authorization and the response kinds alike. */
class ZKNExtAuthIntTriggers {
public:
    /* DVZIC0211E and 0x35f020d6 without any. */
    uint32_t load(ZKNModuleIF& kind);
    /* The first pattern the full URL matches, null for none. */
    const std::string* match(const std::string& url) const;
    std::string joined() const;

private:
    std::vector<std::string> m_patterns;
    std::vector<std::u16string> m_wide;
};

class ZKNExtAuthIntPostAuthznModule : public ZKNPostAuthznModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t getDependencies() const override { return 21; }
    /* A trigger page: its response captured. Otherwise the remembered
     * request finished. */
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

private:
    ZKNExtAuthIntModule* m_module = nullptr;
    ZKNExtAuthIntTriggers m_triggers;
};

class ZKNExtAuthIntResponseModule : public ZKNResponseModule {
public:
    /* The header values of one captured response, in this order. */
    enum Header {
        kRedirectURL = 0,
        kPAC,
        kPACService,
        kUserID,
        kLevel,
        kQoP,
        kAttributes,
        kServerTask,
        kHeaderCount
    };

    uint32_t initialize() override;
    /* The "ext-auth-interface" mechanism must be configured. */
    uint32_t finalize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t getDependencies() const override { return 13; }
    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

    const std::string& headerName(Header h) const { return m_headerNames[h]; }

private:
    uint32_t authenticateUsingUserInfo(ZKNProxyTransaction* transaction, const std::string* values,
                                       const std::string& clientAddress, const std::string& browser,
                                       azn_creds_h_t* credential);
    uint32_t processServerTaskHdr(const std::string& value);
    uint32_t passThrough(ZKNProxyTransaction* transaction);
    /* Whether the header's value may be a credential: traced hidden. */
    static bool isSecret(Header h) { return h == kPAC || h == kPACService; }

    ZKNExtAuthIntModule* m_module = nullptr;
    ZKNExtAuthIntTriggers m_triggers;
    std::string m_headerNames[kHeaderCount];
    bool m_useRedirectURLFirst = false;
    ZKNAuthnStatusMap m_statusMap;
};

#endif
