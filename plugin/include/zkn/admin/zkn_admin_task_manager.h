/* The process-wide registry of administration tasks and the machinery that
 * answers the administration service's two requests: list the tasks, and
 * perform the task that best matches a command.
 *
 * The registry exists on its own: tasks register from the constructors of
 * static objects while their libraries load, possibly long before the
 * manager. The manager (one per process, made at the proxy's start-up)
 * holds the virtual-host list and the configuration manager, which tasks
 * read in their init. Commands run under the manager's read lock, several
 * at once; registering and removing tasks take it for writing. */
#ifndef ZKN_ADMIN_TASK_MANAGER_H
#define ZKN_ADMIN_TASK_MANAGER_H

#include <pthread.h>

#include "azn.h"

class ZKNAdminTaskHandler;
class ZKNConfigMgr;
class ZKNVirtualHostList;

class ZKNAdminTaskManager {
public:
    /* Creates the one manager (0x35f0200f when it exists) and initialises
     * every registered task, each even after another failed; the first
     * failure is the result. */
    static unsigned long init(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr);
    /* The manager with the read lock held, or null (lock not held). Each
     * non-null result is paired with release(). */
    static ZKNAdminTaskManager* instance();
    static void release();
    /* Deletes the manager; 0x35f02010 without one. Tasks stay registered. */
    static unsigned long shutdown();

    static unsigned long addTask(ZKNAdminTaskHandler* task);
    static unsigned long removeTask(ZKNAdminTaskHandler* task);

    static azn_status_t listTasks(long credential, const char* locale, long inAttributes, long outAttributes);
    static azn_status_t performTask(long credential, const char* locale, const char* command, long inAttributes,
                                    long outAttributes);

    ZKNVirtualHostList* virtualHostList() const { return m_list; }
    ZKNConfigMgr* configMgr() const { return m_configMgr; }

private:
    ZKNAdminTaskManager(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr) : m_list(list), m_configMgr(configMgr) {}

    static ZKNAdminTaskManager* c_instance;
    static pthread_rwlock_t c_instanceLock;
    static pthread_once_t c_instanceLockOnce;
    static void initInstanceLock();

    /* The registry: task pointers in registration order (not owned). */
    static ZKNAdminTaskHandler** m_taskList;
    static int m_nTasks;
    static int m_capacity;

    /* Counts the managers made, from 1: tasks are initialised once for each. */
    static unsigned c_generation;

    ZKNVirtualHostList* m_list;
    ZKNConfigMgr* m_configMgr;
    unsigned m_generation = 0;
};

/* The status a task returns to say that this service does not handle the
 * command (never shown). */
inline constexpr unsigned long ZKN_ADMIN_TASK_NOT_HANDLED = 0x35f023d8ul;

extern "C" {
/* The administration service's entries (kvzkn_admin_svc forwards to them). */
azn_status_t zkn_admin_list_tasks(azn_creds_h_t credential, azn_const_string_t locale, azn_attrlist_h_t inAttributes,
                                  azn_attrlist_h_t outAttributes);
azn_status_t zkn_admin_perform_task(azn_creds_h_t credential, azn_const_string_t locale, azn_const_string_t command,
                                    azn_attrlist_h_t inAttributes, azn_attrlist_h_t outAttributes);
}

#endif
