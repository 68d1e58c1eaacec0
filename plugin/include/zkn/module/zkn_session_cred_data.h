/* The user's credential as session data. It travels as the authorization
 * runtime's exported-credential text (one printable line under the shared
 * key's MAC) and is rebuilt from it. An unauthenticated credential is
 * shared and released here only when the object owns it. */
#ifndef ZKN_MODULE_SESSION_CRED_DATA_H
#define ZKN_MODULE_SESSION_CRED_DATA_H

#include <stdint.h>

#include <atomic>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_authn_type.h"
#include "zkn/zkn_strings.h"

class ZKNSessionCredData : public ZKNSessionData {
public:
    class Creator : public ZKNSessionDataCreator {
    public:
        explicit Creator(ZKNAllocator* allocator = nullptr);
        ZKNSessionData* createData() const override;
    };

    ZKNSessionCredData();
    ~ZKNSessionCredData() override;

    ReplicationPriority getReplicationPriority() const override { return kReplicatedSession; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;
    /* Also clears the credential-updated flag. */
    void commitChange() override;
    uint32_t import(const ZKNSessionData* other) override;
    uint32_t clone(ZKNSessionData* target) const override;

    /* Releases the credential unless it is a shared unauthenticated one. */
    void releaseCredential();

    unsigned long m_credential;  // authorization API credential handle, 0: none
    // Read by the session cache's time-out sweep without the session lock
    // while the request holding the session may move it (reauthentication,
    // grace): relaxed, since only the value matters. 0: none.
    std::atomic<int64_t> m_lifetimeExpiration;
    bool m_unauthenticated;
    bool m_owned;
    bool m_credentialUpdated;
    ZKNAuthnType m_authType;

    static const ZKNStringRef m_type;
    static const ZKNStringRef m_instance;
    static const ZKNStringRef m_zknAuthTypeInstance;
    static const ZKNStringRef m_credentialName;
    static const ZKNStringRef m_lifetimeExpirationTimeName;
    static const ZKNStringRef m_authTypeName;
    static const ZKNStringRef m_zknAuthTypeName;
};

#endif
