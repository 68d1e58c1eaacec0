/* A task whose work is done per virtual host: modules register one handler
 * under the name of each virtual host they serve, and the command chooses
 * the host with "-vhost" (or a positional word). Without a host named the
 * task runs on every registered, configured host, or refuses, as its
 * creator chose. */
#ifndef ZKN_ADMIN_VIRTUAL_HOST_TASK_H
#define ZKN_ADMIN_VIRTUAL_HOST_TASK_H

#include <mutex>
#include <utility>
#include <vector>

#include "zkn/admin/zkn_admin_task_handler.h"

class ZKNVirtualHostList;

class ZKNAdminVirtualHostTaskHandler {
public:
    virtual ~ZKNAdminVirtualHostTaskHandler() = default;
    /* The task's own arguments; handlers check the permission themselves
     * (ZKNAdminTaskHandler::checkPermission) and write with setResults. */
    virtual unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale,
                                      long inAttributes, long outAttributes) = 0;
};

class ZKNAdminVirtualHostTask : public ZKNAdminTaskHandler {
public:
    /* vhostArgument: -1 the option "-vhost", n >= 0 positional token n.
     * parser: kept (and owned) but the usage parser is what init selects. */
    ZKNAdminVirtualHostTask(const ZKNStringRef& command, int usageMessage, bool runOnAllWhenAbsent,
                            zkn_task_hiding_level level, int vhostArgument, ZKNAdminTaskParser* parser);
    ~ZKNAdminVirtualHostTask() override;

    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

    /* The handler belongs to the task once added (0); the name's text must
     * stay valid while it is registered. 0x35f0200c leaves it the caller's. */
    unsigned long addHandler(const ZKNString& vhostName, ZKNAdminVirtualHostTaskHandler* handler);
    /* Destroys the handler registered under that name; 0 in every case. */
    unsigned long removeHandler(const ZKNString& vhostName, ZKNAdminVirtualHostTaskHandler* handler);

private:
    struct Entry {
        ZKNStringRef name;
        ZKNAdminVirtualHostTaskHandler* handler;
    };
    static constexpr unsigned kBuckets = 15;

    /* Newer entries of a bucket come first; visiting order is bucket by
     * bucket. */
    std::vector<std::vector<Entry>> m_table;
    mutable std::mutex m_tableLock;
    ZKNVirtualHostList* m_list = nullptr;
    bool m_runOnAll;
    int m_vhostArgument;
    std::unique_ptr<ZKNAdminTaskParser> m_given;
};

#endif
