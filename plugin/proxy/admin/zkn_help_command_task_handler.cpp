// "help": how to list the server's tasks and ask for help on one.
#include <new>
#include <string>

#include "pic_msgs.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/admin/zkn_admin_server_name.h"
#include "zkn/zkn_msg_init.h"

ZKNHelpCommandTaskHandler::ZKNHelpCommandTaskHandler()
    : ZKNAdminTaskHandler(ZKNStringRef("help", 4), static_cast<int>(zkn_s_admin_help_usage), ZKN_TASK_HIDDEN) {
    useExactParser();
}

// Keeps the exact parser: "help" followed by words is for the help tasks
// of the usage kind.
unsigned long ZKNHelpCommandTaskHandler::init(ZKNAdminTaskManager*) { return 0; }

unsigned long ZKNHelpCommandTaskHandler::performTask(ZKNAdminTaskArguments&, long, char* locale, long,
                                                     long outAttributes) {
    // The name the task channel serves, so that the commands shown reach
    // this server also when no name is configured.
    const std::string name = zkn_admin_server_name();
    ZKNString text;
    if (unsigned long st = appendFormattedLocaleCatMsg(text, static_cast<int>(zkn_s_admin_help_text), locale,
                                                       name.c_str(), name.c_str()))
        return st;
    return setResults(text.getNullTermData(), outAttributes);
}

namespace {

ZKNHelpCommandTaskHandler g_helpCommandTask;

}  // namespace
