// "help": how to list the server's tasks and ask for help on one.
#include <new>
#include <string>

#include "pic_msgs.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/zkn_config_items.h"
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
    const char* name = zkn_get_azn_server_name();
    if (name == nullptr) name = "";
    ZKNString text;
    if (unsigned long st = appendFormattedLocaleCatMsg(text, static_cast<int>(zkn_s_admin_help_text), locale, name, name))
        return st;
    return setResults(text.getNullTermData(), outAttributes);
}

namespace {

ZKNHelpCommandTaskHandler g_helpCommandTask;

}  // namespace
