/* A task that recognises a command and answers that this service does not
 * handle it, so that the administration framework passes it on. */
#ifndef ZKN_PASSTHROUGH_TASK_HANDLER_H
#define ZKN_PASSTHROUGH_TASK_HANDLER_H

#include "zkn/admin/zkn_admin_task_handler.h"

class ZKNPassthroughTaskHandler : public ZKNAdminTaskHandler {
public:
    /* parser: the creator's (not owned), or null for the usage parser. */
    ZKNPassthroughTaskHandler(const ZKNStringRef& command, int usageMessage, zkn_task_hiding_level level,
                              ZKNAdminTaskParser* parser);
    ~ZKNPassthroughTaskHandler() override;
    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    /* Forwards to the creator's parser, which stays the creator's. */
    class Borrowed;
    ZKNAdminTaskParser* m_given;
};

#endif
