// "terminate session <user_session_id>": ends the one session a user
// session identifier names. Listed in the task list and in "help terminate"
// beside "terminate all_sessions": the shipped configuration gives every
// session its identifier, so an administrator has it to use.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "credscache/user_session_id.h"
#include "wad_msgs.h"

namespace {

class TermSessCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        // An identifier without its server part before the "_" is refused
        // before the cache is asked.
        if (arguments_.size() < 3 || arguments_[2].text().empty() || arguments_[2].text()[0] == '_') {
            add_output_line(QNFAD0342E, locale, buffer);
            return QNFAD0342E;
        }
        const unsigned long status = user_id_remove_creds_cache_entry(arguments_[2].text().c_str());
        if (status != 0) add_output_line(status, locale, buffer);
        return status;
    }
};

unsigned long termSessCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("terminate session <user_session_id>", QNFAD0338I,
                                                         QNFAD0339I,
                                                         std::make_unique<SimpleCommandFactory<TermSessCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kTermSessCmdFamily, "terminate session", termSessCmdSetup);

}  // namespace
