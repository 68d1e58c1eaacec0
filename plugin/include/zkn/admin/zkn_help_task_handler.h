/* The help tasks: "help" itself, which says how to list the server's tasks
 * and ask for help on one, and one "help <command>" task per task that
 * offers help, which shows that task's usage line and description. */
#ifndef ZKN_HELP_TASK_HANDLER_H
#define ZKN_HELP_TASK_HANDLER_H

#include "zkn/admin/zkn_admin_task_handler.h"

/* "help", matched exactly (the single lower-case word); hidden. */
class ZKNHelpCommandTaskHandler : public ZKNAdminTaskHandler {
public:
    ZKNHelpCommandTaskHandler();
    unsigned long init(ZKNAdminTaskManager* manager) override;
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;
};

/* "help" followed by another task's words; unlisted, usage parser. */
class ZKNHelpTaskHandler : public ZKNAdminTaskHandler {
public:
    ZKNHelpTaskHandler(const ZKNStringRef& command, int describedUsageMessage, int usageMessage,
                       int descriptionMessage);
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale, long inAttributes,
                              long outAttributes) override;

private:
    int m_descriptionMessage;
    int m_describedUsageMessage;
};

#endif
