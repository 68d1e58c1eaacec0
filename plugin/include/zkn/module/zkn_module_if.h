/* The base of every module kind (authentication, session, pre- and
 * post-authorization, response, transaction). A kind knows its library's
 * module object and reaches the library's shared services through it; it
 * can make sessions, register URIs and permission information, build
 * credentials for verified user names, and listen for the outcome of the
 * authentications of its virtual host.
 *
 * Kind operations return 32-bit statuses: 0 done; 0x35f02002 "not mine,
 * ask the next one"; 0x35f02001 the kind does not offer the operation;
 * anything else a failure. */
#ifndef ZKN_MODULE_IF_H
#define ZKN_MODULE_IF_H

#include <stdint.h>

#include "zkn/module/zkn_azn_svc.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_authn_type.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNLWLockMgr;
class ZKNModule;
class ZKNProxyTransaction;
class ZKNSession;
class ZKNSessionData;
class ZKNSessionDataCreator;
class ZKNSessionRef;
class ZKNTime;
class ZKNTrace;
struct kv_audit_sink;

/* The events a session sends to the kinds registered with it: 0 its
 * changes are about to be committed, 1 it ends (the transaction may then be
 * null). */
enum zkn_session_event_e { zkn_session_event_changed = 0, zkn_session_event_end = 1 };

class ZKNModuleIF : public ZKNAllocated {
public:
    ZKNModuleIF();
    ZKNModuleIF(const ZKNModuleIF&) = delete;
    ZKNModuleIF& operator=(const ZKNModuleIF&) = delete;
    virtual ~ZKNModuleIF();

    /* Slots, in this order. */
    virtual uint32_t initialize();
    virtual uint32_t finalize();
    virtual uint32_t shutdown() = 0;
    /* Bits of the kinds the same library must also be configured as. */
    virtual uint32_t getDependencies() const;
    /* A session event (called in registration order until one answers
     * non-zero): 0x35f02001 here. */
    virtual uint32_t handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction);
    virtual uint32_t finalizeBase();
    /* The outcome of an authentication in the kind's virtual host, for
     * kinds that registered for it: 0x35f02001 here. Called with the
     * listener table's read lock held: must not (de)register. */
    virtual uint32_t handleAuditEvent(uint32_t status, const char* principal);

    /* Binds the kind to its library object and takes over its trace, time,
     * configuration manager, lock manager and names. 0. */
    uint32_t initializeBase(ZKNModule* module);
    /* Forgets the module and the trace; the kind bases that hold more
     * (the session kind's cache, the authentication kind's sinks) release it
     * first. 0. */
    virtual uint32_t shutdownBase();

    /* The module instance name, also the kind's configuration stanza. */
    const ZKNString& name() const { return m_name; }
    const ZKNString& virtualHostName() const { return m_vhostName; }
    ZKNModule* getModule() const { return m_module; }
    ZKNTrace* trace() const { return m_trace; }
    ZKNTime* time() const { return m_time; }
    ZKNConfigMgr* configMgr() const { return m_configMgr; }
    ZKNLWLockMgr* lockMgr() const { return m_lockMgr; }
    /* The library's audit sinks; the authentication kind answers its own. */
    virtual kv_audit_sink* successAuditSink() const;
    virtual kv_audit_sink* failureAuditSink() const;

    /* A new session bound to this kind, over the library's allocator; null
     * when memory cannot be had. */
    ZKNSession* createSession();

    /* Forward to the owning module object. */
    uint32_t createSessionData(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNSessionData** out,
                               int* key) const;
    uint32_t createSessionDataKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                  const ZKNSessionDataCreator* creator);
    uint32_t registerURI(const ZKNString& uri, int flags, int minBody);
    uint32_t registerPermInfo(const ZKNPermInfo& info);
    uint32_t registerPermInfoHandler(const ZKNPermInfo& info, ZKNPermInfoCallback handler, void* userData);
    uint32_t registerAznSvc(const ZKNAznSvc& svc);
    uint32_t registerConfigFlags(const unsigned int& value);
    uint32_t deRegisterConfigFlags(const unsigned int& bits);

    /* Authentication outcomes of the virtual host: listeners are kept per
     * virtual-host name, in registration order. 0, or 0x35f0200c (nothing
     * registered). */
    uint32_t registerForAuditEvents();
    uint32_t deregisterFromAuditEvents();
    /* handleAuditEvent of the host's listeners in order; the first non-zero
     * answer is returned and ends the walk; 0 without listeners. */
    uint32_t processAuditEvent(uint32_t status, const char* principal);
    /* Test hook: forgets every listener of every host. */
    static void clearAuditEventListeners();

    /* An authorization credential for a user name the kind has verified
     * itself, given to the reference's session (made when there is none)
     * with the authentication type. 0; 0x35f02013 with the API's status in
     * apiStatus (the caller deletes a credential from a failed call);
     * 0x35f0200c; or the session's status. */
    uint32_t buildCredential(ZKNProxyTransaction* transaction, ZKNStringRef* userName, ZKNSessionRef* sessionRef,
                             ZKNAuthnType type, bool ipv6Support, bool compatIPv4Support, long* credential,
                             unsigned long* apiStatus);

private:
    static void initForAuditEvents();

    ZKNString m_vhostName;
    ZKNString m_name;
    ZKNTrace* m_trace = nullptr;
    ZKNTime* m_time = nullptr;
    ZKNConfigMgr* m_configMgr = nullptr;
    ZKNLWLockMgr* m_lockMgr = nullptr;
    ZKNModule* m_module = nullptr;
};

#endif
