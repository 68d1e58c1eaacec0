// "refresh all_sessions <user_id>": rebuilds the credential of every session
// of a user on its next request.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "authn/authn_refresh.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

// Checks that a user id was given, passes it to authn_refresh_user and answers with one message
// line. The static registration object carries refreshAllSessCmdSetup, and the parser added there
// gets a factory for the command object.
class RefreshAllSessCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        // Words 0 and 1 are "refresh" and "all_sessions", so the user id is word 2. The size test
        // comes first because it guards that index.
        if (arguments_.size() < 3 || arguments_[2].text().empty()) {
            add_output_line(QNFAD0343E, locale, buffer);
            return QNFAD0343E;
        }
        unsigned long status = 0;
        authn_refresh_user(arguments_[2].text().c_str(), &status);
        // Success prints QNFWA2043I, yet the command returns 0.
        add_output_line(status != 0 ? status : QNFWA2043I, locale, buffer);
        return status;
    }
};

unsigned long refreshAllSessCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "refresh all_sessions <user_id>", QNFAD0378I, QNFAD0379I,
        std::make_unique<SimpleCommandFactory<RefreshAllSessCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kRefreshAllSessCmdFamily, "refresh all_sessions",
                                             refreshAllSessCmdSetup);

}  // namespace
