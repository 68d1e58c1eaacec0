/* The object space of the authorization proxy as the administration
 * service lets administrators browse it: the objects directly below a path,
 * or one object. A process-wide manager keeps the object-space handlers
 * (each one source of objects: the document trees of the virtual hosts,
 * and what modules add), asks them in registration order and writes the
 * merged answer into the caller's attribute list: one object record per
 * object, or one text where handlers disagree about an object or a handler
 * fails. */
#ifndef ZKN_OBJECTSPACE_TASK_MANAGER_H
#define ZKN_OBJECTSPACE_TASK_MANAGER_H

#include <pthread.h>

#include <vector>

#include "azn.h"
#include "zkn/admin/zkn_objectspace_entry.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNVirtualHostList;

/* The objects of one listing by name; the table owns keys (references to
 * their entries' names) and entries. */
using ZKNObjectspaceTable = ZKNHashTable<ZKNStringRef, ZKNObjectspaceEntry>;

class ZKNObjectspaceTaskHandler {
public:
    /* Not registered. */
    ZKNObjectspaceTaskHandler();
    /* Registered with the manager when construction ends. */
    explicit ZKNObjectspaceTaskHandler(const ZKNStringRef& name);
    explicit ZKNObjectspaceTaskHandler(const ZKNString& name);
    ZKNObjectspaceTaskHandler(const ZKNObjectspaceTaskHandler&) = delete;
    ZKNObjectspaceTaskHandler& operator=(const ZKNObjectspaceTaskHandler&) = delete;
    virtual ~ZKNObjectspaceTaskHandler();

    /* Called once the manager exists; 0 by default. */
    virtual unsigned long init();
    /* Adds this handler's record of the object to entry: 0, 0x35f02002
     * when the handler knows nothing of it, or a failure. */
    virtual unsigned long objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) = 0;
    /* Merges the objects directly below path (which ends in "/") into the
     * table. Results as objectShow. */
    virtual unsigned long objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) = 0;

    const ZKNString& name() const { return m_name; }

protected:
    unsigned long internalInit();

    ZKNString m_name;
};

class ZKNObjectspaceTaskManager {
public:
    /* Creates the one manager (0x35f0200f when it exists) and initialises
     * every registered handler; the last failure is the result. */
    static unsigned long init(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr);
    static ZKNObjectspaceTaskManager* instance();
    static unsigned long release();
    static unsigned long shutdown();

    static unsigned long addHandler(ZKNObjectspaceTaskHandler* handler);
    static unsigned long removeHandler(ZKNObjectspaceTaskHandler* handler);

    unsigned long getHostList(ZKNVirtualHostList** list) const;
    unsigned long getConfigMgr(ZKNConfigMgr** configMgr) const;
    /* The manager's pointers, or null without a manager (0 in both cases). */
    static unsigned long virtualHostList(ZKNVirtualHostList** list);
    static unsigned long configMgr(ZKNConfigMgr** configMgr);

    static azn_status_t objectList(long, const char* locale, const char* path, long, long outList);
    static azn_status_t objectShow(long, const char* locale, const char* path, long, long outList);

private:
    ZKNObjectspaceTaskManager(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr)
        : m_hostList(list), m_configMgr(configMgr) {}
    static std::vector<ZKNObjectspaceTaskHandler*>& getTaskList();
    static void initInstanceLock();
    /* The error text of a failing handler. */
    static void addErrorText(long outList, const char* locale, const char* path, unsigned long status,
                             azn_status_t* result);

    static ZKNObjectspaceTaskManager* c_instance;
    static pthread_rwlock_t c_instanceLock;
    static pthread_once_t c_instanceLockOnce;

    ZKNVirtualHostList* m_hostList;
    ZKNConfigMgr* m_configMgr;
};

extern "C" {
azn_status_t zkn_objectspace_admin_objectlist(azn_creds_h_t credential, azn_const_string_t locale,
                                              azn_const_string_t path, azn_attrlist_h_t inList,
                                              azn_attrlist_h_t outList);
azn_status_t zkn_objectspace_admin_object(azn_creds_h_t credential, azn_const_string_t locale,
                                          azn_const_string_t path, azn_attrlist_h_t inList,
                                          azn_attrlist_h_t outList);
}

#endif
