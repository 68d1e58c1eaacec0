#include "ServerCmds.h"
#include "admin/KVWCommandParser.h"
#include "admin/cmd_output.h"
#include "junctions/jct_interface.h"
#include "wwm_msgs.h"

namespace jctcmd {

unsigned long ListCmd::doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                       azn_attrlist_h_t*) {
    const bool vh = isVirtualHost(arguments_);
    // The parser that matched tells "list" from "listremote" (the typed word
    // may be an abbreviation).
    const bool remoteOnly = parser_ != nullptr && parser_->getHelpTopic().find("listremote") != std::string::npos;
    std::vector<std::string> points;
    unsigned long status = 0;
    jct_list(creds, tableKind(vh), !remoteOnly, &points, &status);
    if (status != 0) {
        display_cmd_failure(pick(vh, QNFWM1345E, QNFWM2080E), status, locale, buffer);
        return status;
    }
    for (const std::string& p : points) {
        add_output_string(p, locale, buffer);
        add_output_newline(buffer);
    }
    return 0;
}

}  // namespace jctcmd
