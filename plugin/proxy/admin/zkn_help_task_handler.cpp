// "help <command>": another task's usage line and description.
#include "pic_msgs.h"
#include "zkn/admin/zkn_help_task_handler.h"

// Builds the answer to a help request from four catalogue messages. Two usage numbers arrive:
// usageMessage belongs to this help task and goes to the base, while describedUsageMessage belongs
// to the command being explained and is printed by performTask.
ZKNHelpTaskHandler::ZKNHelpTaskHandler(const ZKNStringRef& command, int describedUsageMessage, int usageMessage,
                                       int descriptionMessage)
    : ZKNAdminTaskHandler(command, usageMessage, ZKN_TASK_UNLISTED),
      m_descriptionMessage(descriptionMessage),
      m_describedUsageMessage(describedUsageMessage) {}

unsigned long ZKNHelpTaskHandler::performTask(ZKNAdminTaskArguments&, long, char* locale, long, long outAttributes) {
    ZKNString text;
    unsigned long st = appendLocaleCatMsg(text, static_cast<int>(zkn_s_admin_command), locale);
    // append returns zero on failure, the reverse of the catalogue calls, so its result is turned
    // into a status. The first failure makes the later steps fall through to the return.
    if (st == 0) st = text.append("\n\t", 2) != 0 ? 0 : DVZIC0012E;
    if (st == 0) st = appendLocaleCatMsg(text, m_describedUsageMessage, locale);
    if (st == 0) st = text.append("\n\n", 2) != 0 ? 0 : DVZIC0012E;
    if (st == 0) st = appendLocaleCatMsg(text, static_cast<int>(zkn_s_admin_description), locale);
    if (st == 0) st = text.append("\n\t", 2) != 0 ? 0 : DVZIC0012E;
    if (st == 0) st = appendLocaleCatMsg(text, m_descriptionMessage, locale);
    if (st != 0) return st;
    return setResults(text.getNullTermData(), outAttributes);
}
