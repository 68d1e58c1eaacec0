/* "terminate session <session-ID>": ends one session named by its
 * identifier, bare or annotated with this server's name; hidden. */
#ifndef ZKN_TERMINATE_SESSION_TASK_HANDLER_H
#define ZKN_TERMINATE_SESSION_TASK_HANDLER_H

#include "zkn/admin/zkn_admin_task_handler.h"

class ZKNVirtualHostList;

class ZKNTerminateSessionTaskHandler : public ZKNAdminTaskHandler {
public:
    ZKNTerminateSessionTaskHandler();
    /* Reads [kvweb-plugins] "use-uri-encoded-session-id" (default true). */
    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    ZKNVirtualHostList* m_list = nullptr;
    bool m_uriEncoded = true;
};

#endif
