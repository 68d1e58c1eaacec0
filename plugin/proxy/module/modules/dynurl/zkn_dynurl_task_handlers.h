// The per-virtual-host handlers of the commands "dynurl show" and "dynurl
// update", and the process's four task objects that route the commands to
// them ("dynurl show", "dynurl update" and their help).
#ifndef ZKN_DYNURL_TASK_HANDLERS_H
#define ZKN_DYNURL_TASK_HANDLERS_H

#include <stdint.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "zkn/admin/zkn_admin_virtual_host_task.h"
#include "zkn_dynurl_module.h"

class ZKNDynURLShowVirtualHostTaskHandler : public ZKNAdminVirtualHostTaskHandler {
public:
    uint32_t initialize(const std::string& vhostName, const std::string& branch);
    /* Rebuilds the texts the command prints. 0 or 0x35f0200c. */
    uint32_t loadData(const std::string& file, int64_t modificationTime, int64_t accessTime,
                      const std::vector<ZKNDynURLEntry>& entries);
    /* DVZIC1108I with the file, its times and the mappings; DVZIC1098W
     * before the first load; DVZIC1109W when the permission check fails.
     * Always 0. */
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    std::shared_mutex m_lock;
    std::string m_file, m_modificationTime, m_accessTime, m_mappings;
    std::string m_vhostName, m_branch;
    bool m_loaded = false;
};

class ZKNDynURLUpdateVirtualHostTaskHandler : public ZKNAdminVirtualHostTaskHandler {
public:
    /* 0; 0x35f02035 without a module (the names are kept). */
    uint32_t initialize(const std::string& vhostName, const std::string& branch, ZKNDynURLPreAuthznModule* module);
    /* DVZIC1103I or DVZIC1104W by the reload's outcome; DVZIC1102W (nothing
     * reloaded) without the permission. Always 0. */
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    ZKNDynURLPreAuthznModule* m_module = nullptr;
    std::string m_vhostName, m_branch;
};

/* The routing tasks (static objects of the library). */
ZKNAdminVirtualHostTask& zkn_dynurl_show_task();
ZKNAdminVirtualHostTask& zkn_dynurl_update_task();

#endif
