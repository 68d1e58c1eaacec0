// "cache flush all": empties the document cache.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "http/filters/objcache.h"
#include "wad_msgs.h"

namespace {

class CacheFlushCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        unsigned long status = 0;
        objcache_flush(&status);
        add_output_line(status != 0 ? status : QNFAD0304I, locale, buffer);
        return status;
    }
};

unsigned long cacheCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "cache flush all", QNFAD0302I, QNFAD0303I, std::make_unique<SimpleCommandFactory<CacheFlushCmd>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kCacheCmdFamily, "cache", cacheCmdSetup);

}  // namespace
