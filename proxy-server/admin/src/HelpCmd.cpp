/*
 * Answers a help line: the words after the first go to the process-wide handler, and a line
 * without such words gets QNFWM0456I.
 */
#include "admin/HelpCmd.h"

#include "admin/task_handler.h"
#include "wwm_msgs.h"

unsigned long HelpCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                       azn_attrlist_h_t*) {
    if (arguments_.size() <= 1) return QNFWM0456I;
    const commandHandler* handler = task_handler();
    if (handler == nullptr) return QNFWM0456I;
    const KVWTokenList words(arguments_.begin() + 1, arguments_.end());
    return handler->getHelp(words, locale, buffer);
}
