/* The statistics tasks of this server: "stats list" names the statistics
 * components the daemon registered (the authentication, authorization,
 * session-cache and worker-thread components and one per protected
 * virtual host), and "stats on|off|reset|get <component>" drives one of
 * them through the statistics framework. Both need the server-
 * administration permission on the branch of every protected virtual
 * host: the counts are the whole daemon's. */
#ifndef ZKN_STATS_TASK_HANDLER_H
#define ZKN_STATS_TASK_HANDLER_H

#include "zkn/admin/zkn_admin_task_handler.h"

class ZKNVirtualHostList;

class ZKNStatsTaskHandler : public ZKNAdminTaskHandler {
public:
    /* listing: "stats list"; otherwise the component task. */
    explicit ZKNStatsTaskHandler(bool listing);
    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    unsigned long checkEveryBranch(long credential) const;

    bool m_listing;
    ZKNVirtualHostList* m_list = nullptr;
};

#endif
