/* The object of one loaded module library in one virtual host: the library
 * as a whole, beside its kind objects. It carries what every kind of the
 * library shares (the virtual host's configuration, the configuration
 * manager, the library's trace, the session-data key manager, the time
 * source and lock manager) and the registrations the library makes in the
 * virtual host's and the process's tables.
 *
 * A library may export zkn_module_create to make a subclass; without it the
 * module manager uses this class as it is. */
#ifndef ZKN_MODULE_H
#define ZKN_MODULE_H

#include <stdint.h>

#include "zkn/module/zkn_azn_svc.h"
#include "zkn/module/zkn_module_if_set.h"
#include "zkn/module/zkn_module_uri_data.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNLWLockMgr;
class ZKNSessionData;
class ZKNSessionDataCreator;
class ZKNSessionDataKeyManager;
class ZKNTime;
class ZKNTrace;
class ZKNVirtualHostConfig;
struct kv_audit_sink;

class ZKNModule : public ZKNAllocated {
public:
    ZKNModule();
    ZKNModule(const ZKNModule&) = delete;
    ZKNModule& operator=(const ZKNModule&) = delete;
    virtual ~ZKNModule();

    /* The library's own start-up, after initializeBase: 0 here. */
    virtual uint32_t initialize();
    /* Second phase, once every library of the virtual host is loaded:
     * attaches the library's audit sinks; 0. */
    virtual uint32_t finalize();
    /* Detaches the audit sinks that are attached; 0. */
    virtual uint32_t shutdown();
    /* Whether the library may be shut down and loaded again on a
     * configuration reload: false here. */
    virtual bool isReloadable();

    /* Records the library's name and path and the services it shares with
     * its kinds, and registers its trace component "kvsarnik.module.<name>".
     * 0x35f0200f when called twice, 0x35f02011 without a trace object,
     * 0x35f0200c for memory. */
    uint32_t initializeBase(const ZKNStringRef& name, const ZKNStringRef& libraryPath,
                            const ZKNVirtualHostConfig* vhostConfig, ZKNConfigMgr* configMgr, ZKNTime* time,
                            ZKNLWLockMgr* lockMgr, ZKNSessionDataKeyManager* keyMgr, ZKNModuleURITable* uriTable,
                            ZKNPermInfoSet* permInfo, ZKNPermInfoHandlerTable* permInfoHandlers,
                            ZKNAznSvcSet* aznSvc, ZKNAllocator* sessionAllocator, unsigned int* configFlags);
    /* Forgets the configuration manager, trace, key manager, time, lock
     * manager and URI table. */
    void shutdownBase();

    /* The OR of the dependency bits of the kinds present. */
    uint32_t getDependencies() const;

    const ZKNString& name() const { return m_name; }
    const ZKNString& libraryPath() const { return m_libraryPath; }
    const ZKNString& virtualHostName() const { return m_vhostName; }
    const ZKNVirtualHostConfig* virtualHostConfig() const { return m_vhostConfig; }
    const ZKNModuleIFSet* getInterfaces() const { return &m_interfaces; }
    /* Copies all six pointers. */
    void setInterfaces(const ZKNModuleIFSet* interfaces);

    ZKNConfigMgr* configMgr() const { return m_configMgr; }
    ZKNTrace* trace() const { return m_trace; }
    ZKNTime* time() const { return m_time; }
    ZKNLWLockMgr* lockMgr() const { return m_lockMgr; }
    ZKNSessionDataKeyManager* keyManager() const { return m_keyMgr; }
    ZKNAllocator* sessionAllocator() const { return m_sessionAllocator; }
    kv_audit_sink* successAuditSink() const { return m_successSink; }
    kv_audit_sink* failureAuditSink() const { return m_failureSink; }

    /* Registrations; 0, 0x35f0200c, or 0x35f02010 while the table is not
     * set. A URI is kept up to its first "?"; a minimum body of 0 with
     * flag 1 is stored as 1. */
    uint32_t registerURI(const ZKNString& uri, int flags, int minBody);
    uint32_t registerPermInfo(const ZKNPermInfo& info);
    uint32_t registerPermInfoHandler(const ZKNPermInfo& info, ZKNPermInfoCallback handler, void* userData);
    uint32_t registerAznSvc(const ZKNAznSvc& svc);
    /* The flag word becomes value (bits set earlier are not kept). */
    uint32_t registerConfigFlags(const unsigned int& value);
    /* Clears the bits in the flag word. */
    uint32_t deRegisterConfigFlags(const unsigned int& bits);

    /* Forward to the session-data key manager. */
    uint32_t createSessionData(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNSessionData** out,
                               int* key) const;
    uint32_t createSessionDataKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                  const ZKNSessionDataCreator* creator);

private:
    const ZKNVirtualHostConfig* m_vhostConfig = nullptr;
    ZKNConfigMgr* m_configMgr = nullptr;
    ZKNTrace* m_trace = nullptr;
    ZKNString m_name;
    ZKNString m_libraryPath;
    ZKNString m_vhostName;
    ZKNSessionDataKeyManager* m_keyMgr = nullptr;
    ZKNLWLockMgr* m_lockMgr = nullptr;
    ZKNTime* m_time = nullptr;
    kv_audit_sink* m_successSink = nullptr;
    kv_audit_sink* m_failureSink = nullptr;
    ZKNModuleIFSet m_interfaces;
    ZKNModuleURITable* m_uriTable = nullptr;
    ZKNPermInfoSet* m_permInfo = nullptr;
    ZKNAznSvcSet* m_aznSvc = nullptr;
    ZKNPermInfoHandlerTable* m_permInfoHandlers = nullptr;
    unsigned int* m_configFlags = nullptr;
    ZKNAllocator* m_sessionAllocator = nullptr;
};

#endif
