// The basic-authentication module library: RFC 2617 "Basic " credentials
// in the Authorization header checked with the "password" mechanism
// (authentication kind), sessions keyed on that header's value (session
// kind), and the Authorization header the protected application receives
// (post-authorization kind).
#ifndef ZKN_BA_MODULE_H
#define ZKN_BA_MODULE_H

#include "pages/zkn_proxy_i18n_response.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_singleton_session_data.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "zkn/zkn_charset_decoder.h"

/* What authenticated the session: the Authorization value, kept as a
 * salted SHA-256 digest (a random salt per value, stored beside it), so
 * that a session taken over by another server still matches the browser's
 * header while no copy anywhere holds the credentials. */
class ZKNBAData : public ZKNSessionData {
public:
    static constexpr int kSaltBytes = 16;
    static constexpr int kDigestBytes = 32;
    static const ZKNStringRef m_type;        // "ba-authenticated"
    static const ZKNStringRef m_saltName;    // "com.bexolin.dv.sarnik.ba-authenticated.salt"
    static const ZKNStringRef m_digestName;  // "com.bexolin.dv.sarnik.ba-authenticated.digest"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNBAData(const ZKNStringRef& instance);
    ~ZKNBAData() override;

    ReplicationPriority getReplicationPriority() const override { return kReplicatedSession; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    /* A new salt and the digest of the value; false when no random salt or
     * digest can be had. Marks the object changed. */
    bool setBAData(const ZKNStringRefT<char>& value);
    /* The digest of the value under the kept salt equals the kept one
     * (compared in constant time); false without a kept value. */
    bool matchBAData(const ZKNStringRefT<char>& value) const;
    bool hasData() const { return m_set; }

    static ZKNBAData* make(const ZKNStringRef& instance);
    static uint32_t acquireAllocator();

private:
    bool digest(const ZKNStringRefT<char>& value, unsigned char* out) const;

    unsigned char m_salt[kSaltBytes] = {};
    unsigned char m_digest[kDigestBytes] = {};
    bool m_set = false;
};

/* The credential-vault header the application gets, cached in the
 * session for its authentication level. It holds the vault's password, so
 * it never leaves this process: another server that takes the session over
 * asks its vault again. */
class ZKNVYNData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;  // "ba-vyn-data"
    static const ZKNStringRef m_hasDataName;
    static const ZKNStringRef m_dataName;
    static const ZKNStringRef m_levelName;

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNVYNData(const ZKNStringRef& instance);
    ~ZKNVYNData() override;

    ReplicationPriority getReplicationPriority() const override { return kNotReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    bool setVynData(const ZKNStringRefT<char>& header);
    void setNoVynData();
    void setLevel(unsigned level);
    void validate() { m_valid = true; }
    void invalidate() { m_valid = false; }
    bool valid() const { return m_valid; }
    bool hasVynData() const { return m_hasHeader; }
    const ZKNString& vynData() const { return m_header; }
    unsigned level() const { return m_level; }

    static ZKNVYNData* make(const ZKNStringRef& instance);
    static uint32_t acquireAllocator();
    static void releaseAllocator();

private:
    bool m_valid = false;
    bool m_hasHeader = false;
    ZKNString m_header;
    unsigned m_level = 0;
};

/* The mark of a session that the basic-authentication session kind
 * stored; it carries nothing and stays in this process. */
using ZKNBASessionMarker = ZKNSingletonSessionData<ZKNSessionData::kNotReplicated>;

class ZKNBAModule : public ZKNModule {
public:
    /* Registers "ba-authenticated", "ba-vyn-data" and "ba.session". */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

    int baDataKey() const { return m_baData.key(); }
    int vynDataKey() const { return m_vynData.key(); }
    int markerKey() const { return m_marker.key(); }
    /* The shared marker object. */
    ZKNSessionData* marker() const { return m_marker.creator() != nullptr ? m_marker.creator()->createData() : nullptr; }

private:
    ZKNModuleSessionDataType<ZKNBAData::Creator> m_baData;
    ZKNModuleSessionDataType<ZKNVYNData::Creator> m_vynData;
    ZKNModuleSessionDataType<ZKNBASessionMarker::Creator> m_marker;
};

class ZKNBAAuthModule : public ZKNYTAuthModule {
public:
    ZKNBAAuthModule();
    ~ZKNBAAuthModule() override;

    /* Reads "basic-auth-realm" (default: the virtual host's name). */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* 0x35f02002 without basic credentials; 0x35f02183 and a new challenge
     * for wrong ones (an empty password never reaches the mechanism);
     * DVZIC0401E and the parse status for a header that is not one. */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;
    /* The 401 challenge "basic realm=<realm>" added to the response. */
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                     int reauthenticate) override;

    const ZKNString& challenge() const { return m_challenge; }

private:
    uint32_t setAuthHeader(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, uint32_t status);

    ZKNModuleInitFlag m_initialized;
    ZKNBAModule* m_module = nullptr;
    const char* m_instance = nullptr;
    ZKNString m_challenge;
    ZKNCharsetDecoder m_charsetDecoder;
    ZKNProxyi18nMsg m_messages;
};

class ZKNBASessionModule : public ZKNSessionModule {
public:
    ~ZKNBASessionModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* Beside its own authentication kind only. */
    uint32_t getDependencies() const override { return 1; }
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNBAModule* m_module = nullptr;
};

class ZKNBAPostAuthznModule : public ZKNPostAuthznModule {
public:
    enum strip_e { kStripIgnore = 0, kStripAlways = 1, kStripUnauth = 2 };
    enum add_e { kAddNone = 0, kAddVyn = 1, kAddSupply = 2 };

    ~ZKNBAPostAuthznModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;
    /* A reauthentication makes the vault look-up run again. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

private:
    uint32_t handleSupply(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    uint32_t handleVyn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    /* The text as the header carries it: UTF-8, or the local code page. */
    void headerText(const char* utf8, int length, ZKNString* out) const;

    ZKNModuleInitFlag m_initialized;
    ZKNBAModule* m_module = nullptr;
    const char* m_instance = nullptr;
    int m_strip = kStripIgnore;
    int m_add = kAddNone;
    ZKNString m_resourceName;
    ZKNString m_supplyUser;
    ZKNString m_supplyPassword;
    ZKNString m_fixedHeader;
    bool m_useUTF8 = true;
};

/* The request header a stripped request carries its session in, for the
 * web server's sub-requests. */
extern const char* const zkn_ba_session_id_header;

#endif
