/* The authentication state every session carries: which module
 * authenticated the user, the proxy state, the logout flags, the session
 * identifier, the audit action of the session's end, the creation time and
 * the prior authentication level. The session reads and sets the fields
 * directly and marks the object changed. */
#ifndef ZKN_MODULE_SESSION_AUTH_DATA_H
#define ZKN_MODULE_SESSION_AUTH_DATA_H

#include <pthread.h>
#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_strings.h"

class ZKNSessionAuthData : public ZKNSessionData {
public:
    enum ProxyState : int32_t { kProxy = 0, kNotProxy = 1, kUndetermined = 2 };

    class Creator : public ZKNSessionDataCreator {
    public:
        explicit Creator(ZKNAllocator* allocator = nullptr);
        ZKNSessionData* createData() const override;
    };

    explicit ZKNSessionAuthData(ZKNAllocator* allocator = nullptr);
    ~ZKNSessionAuthData() override = default;

    ReplicationPriority getReplicationPriority() const override { return kReplicatedSession; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;
    uint32_t clearData() override;
    uint32_t import(const ZKNSessionData* other) override;
    uint32_t clone(ZKNSessionData* target) const override;

    /* The encoded authorization-server name, "_" and the session identifier;
     * the output stays valid until the identifier is replaced or the object
     * is destroyed. */
    uint32_t getAnnotatedSessionID(ZKNStringRef* out) const;
    /* Replaces the session identifier (and its table key); 0x35f0200c when
     * it cannot be copied (the old one stays). The session calls it under
     * the identifier table's lock. */
    uint32_t setSessionID(const ZKNStringRef& id);
    static void initEncodedServerName();

    uint32_t m_authModuleID;
    ZKNString m_authModuleName;
    uint32_t m_primaryAuthModuleID;
    int32_t m_isProxy;
    bool m_secondary;
    bool m_logoutOnPasswordChange;
    bool m_noLogout;
    ZKNString m_sessionID;
    ZKNStringRef m_sessionIDRef;
    uint32_t m_terminateAuditAction;
    int64_t m_creationTime;
    uint32_t m_priorAuthnLevel;
    mutable ZKNString m_annotatedSessionID;
    mutable bool m_annotatedSessionIDValid;
    bool m_justAuthenticated;

    static const ZKNStringRef m_type;
    static const ZKNStringRef m_instance;
    static const ZKNStringRef m_qlvInstance;
    static const ZKNStringRef m_authModuleIDName;
    static const ZKNStringRef m_authModuleNameName;
    static const ZKNStringRef m_primaryAuthModuleIDName;
    static const ZKNStringRef m_isProxyName;
    static const ZKNStringRef m_secondaryName;
    static const ZKNStringRef m_logoutOnPasswordChangeName;
    static const ZKNStringRef m_noLogoutName;
    static const ZKNStringRef m_sessionIDName;
    static const ZKNStringRef m_terminateAuditActionName;
    static const ZKNStringRef m_creationTimeName;
    static const ZKNStringRef m_priorAuthnLevelName;
    static const ZKNStringRef m_justAuthName;

    static ZKNString m_encodedServerName;
    static pthread_once_t m_initOnce;

private:
    /* An identifier read or imported: through the session when the object
     * belongs to one, so the table is changed under its lock. */
    uint32_t takeSessionID(const ZKNStringRef& id);
};

#endif
