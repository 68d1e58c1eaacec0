// "dynurl update": rereads the dynamic-URL map file.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "azn/dynurl.h"
#include "wad_msgs.h"

namespace {

class DynurlLoadCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        const unsigned long status = dynurl_update();
        if (status != 0) add_output_line(status, locale, buffer);
        return status;
    }
};

unsigned long dynurlCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("dynurl update", QNFAD0300I, QNFAD0301I,
                                                         std::make_unique<SimpleCommandFactory<DynurlLoadCmd>>(),
                                                         false));
    return 0;
}

const CommandFamilyRegistration registration(kDynurlCmdFamily, "dynurl", dynurlCmdSetup);

}  // namespace
