// The credential refresh module library: "refresh all_sessions <user>
// [-vhost <vhost>]" gives every session of the user in a virtual host a
// freshly built credential, keeping or refreshing attributes by the host's
// rules. Its pre-authorization kind only makes the module manager load it
// per virtual host; it does nothing per request.
#ifndef ZKN_CRED_REFRESH_MODULE_H
#define ZKN_CRED_REFRESH_MODULE_H

#include <stdint.h>

#include <string>

#include "zkn/admin/zkn_admin_virtual_host_task.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn_cred_refresh.h"

class ZKNCredRefreshAllVirtualHostTaskHandler;

class ZKNCredRefreshModule : public ZKNModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

private:
    ZKNCredRefresh m_refresher;
    ZKNCredRefreshAllVirtualHostTaskHandler* m_handler = nullptr;
    ZKNString m_vhostKey;
};

class ZKNCredRefreshPreAuthznModule : public ZKNPreAuthznModule {
public:
    uint32_t initialize() override { return 0; }
    uint32_t shutdown() override { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return 0; }
};

class ZKNCredRefreshAllVirtualHostTaskHandler : public ZKNAdminVirtualHostTaskHandler {
public:
    /* 0; 0x35f02035 without a refresher. */
    uint32_t initialize(const std::string& vhostName, const std::string& branch, int vhostIndex,
                        ZKNCredRefresh* refresher);
    /* Refreshes the user's sessions of the host. The walk of the session
     * table only takes references; each session is locked and refreshed
     * after it, since a request holding its session may wait for the table
     * (to give the session a new identifier). One result line: DVZIC1118I,
     * DVZIC1129I (no session), DVZIC1117E (a refresh failed), DVZIC1116W
     * (no permission) or DVZIC1119W (no refresher). */
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    ZKNCredRefresh* m_refresher = nullptr;
    std::string m_vhostName, m_branch;
    int m_vhostIndex = -1;
};

/* The routing task (a static object of the library). */
ZKNAdminVirtualHostTask& zkn_cred_refresh_task();

#endif
