/* "terminate all_sessions <user-ID> [-vhost <vhost-name>]": ends every
 * session of one user on one virtual host, or on every virtual host where
 * the administrator may. */
#ifndef ZKN_TERMINATE_ALL_SESSIONS_TASK_HANDLER_H
#define ZKN_TERMINATE_ALL_SESSIONS_TASK_HANDLER_H

#include "zkn/admin/zkn_admin_task_handler.h"

class ZKNVirtualHostList;

class ZKNTerminateAllSessionsTaskHandler : public ZKNAdminTaskHandler {
public:
    ZKNTerminateAllSessionsTaskHandler();
    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    ZKNVirtualHostList* m_list = nullptr;
};

#endif
