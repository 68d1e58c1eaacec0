// "arm on" and "arm off": switch the reporting of response-time
// measurement transactions.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "http/server/KxArm.h"
#include "wad_msgs.h"

namespace {

template <unsigned long (*Switch)()>
class KxArmSwitchCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        const unsigned long status = Switch();
        if (status != 0) add_output_line(status, locale, buffer);
        return status;
    }
};

using KxArmOnCmd = KxArmSwitchCmd<&KxArm::startTransactionReporting>;
using KxArmOffCmd = KxArmSwitchCmd<&KxArm::stopTransactionReporting>;

unsigned long kxArmCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "arm on", QNFAD0900I, QNFAD0901I, std::make_unique<SimpleCommandFactory<KxArmOnCmd>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "arm off", QNFAD0902I, QNFAD0903I, std::make_unique<SimpleCommandFactory<KxArmOffCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kKxArmCmdFamily, "arm", kxArmCmdSetup);

}  // namespace
