// "jmt load" and "jmt clear": reread or empty the junction mapping table.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "remap/JuncMapTable.h"
#include "wad_msgs.h"
#include "wwm_msgs.h"

namespace {

class JmtLoadCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        unsigned long status = 0;
        jct_jmt_load(&status);
        if (status == QNFWM1467I) {
            // The name administrators know, wherever the file is configured.
            add_output_line(QNFWM1467I, locale, buffer, "jmt.conf");
        } else if (status != 0) {
            add_output_line(status, locale, buffer);
        } else {
            add_output_line(QNFWM1462I, locale, buffer);
        }
        return status;
    }
};

class JmtClearCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        unsigned long status = 0;
        jct_jmt_clear(&status);
        add_output_line(status != 0 ? status : QNFWM1463I, locale, buffer);
        return status;
    }
};

unsigned long jmtCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "jmt load", QNFAD0305I, QNFAD0306I, std::make_unique<SimpleCommandFactory<JmtLoadCmd>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "jmt clear", QNFAD0307I, QNFAD0308I, std::make_unique<SimpleCommandFactory<JmtClearCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kJmtCmdFamily, "jmt", jmtCmdSetup);

}  // namespace
