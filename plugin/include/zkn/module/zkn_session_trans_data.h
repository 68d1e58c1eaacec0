/* The transient state of a login in progress: where to go after it, the
 * reauthentication and multi-factor flags, the authentication URI. */
#ifndef ZKN_MODULE_SESSION_TRANS_DATA_H
#define ZKN_MODULE_SESSION_TRANS_DATA_H

#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_strings.h"

class ZKNSessionTransData : public ZKNSessionData {
public:
    class Creator : public ZKNSessionDataCreator {
    public:
        explicit Creator(ZKNAllocator* allocator = nullptr);
        ZKNSessionData* createData() const override;
    };

    explicit ZKNSessionTransData(ZKNAllocator* allocator = nullptr);
    ~ZKNSessionTransData() override = default;

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;
    uint32_t import(const ZKNSessionData* other) override;
    uint32_t clone(ZKNSessionData* target) const override;

    ZKNString m_postAuthURL;
    bool m_canBeTerminated;
    bool m_passwordExpired;
    uint32_t m_mfa;
    bool m_reauth;
    bool m_reauthGraceApplied;
    bool m_reauthResetLifetime;
    bool m_restoreOnAuth;
    bool m_isInitialAuthentication;
    ZKNString m_authnURI;

    static const ZKNStringRef m_type;
    static const ZKNStringRef m_instance;
    static const ZKNStringRef m_postAuthURLName;
    static const ZKNStringRef m_canBeTerminatedName;
    static const ZKNStringRef m_passwordExpiredName;
    static const ZKNStringRef m_mfaName;
    static const ZKNStringRef m_reauthName;
    static const ZKNStringRef m_reauthGraceAppliedName;
    static const ZKNStringRef m_reauthResetLifetimeName;
    static const ZKNStringRef m_restoreOnAuthName;
    static const ZKNStringRef m_isInitialAuthenticationName;
    static const ZKNStringRef m_authnURIName;
};

#endif
