// "terminate all_sessions <user_id>": ends every session of a user and says
// how many it ended.
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "authn/authn_cache.h"
#include "dvweb/session/KXCacheKey.h"
#include "wad_msgs.h"
#include "wns_msgs.h"
#include "zfc/ZArrayList.h"

namespace {

// Why the session ended, as the session's audit records it.
constexpr creds_cache_destroy_reason_t kTerminatedByAdministrator = 2;

class TermAllSessCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        if (arguments_.size() < 3) {
            add_output_line(QNFAD0343E, locale, buffer);
            return QNFAD0343E;
        }
        ZArrayList_7_0_0 keys;
        unsigned long status = 0;
        authn_cache_find_sessions(arguments_[2].text().c_str(), &keys, &status);
        if (status == QNFNS1052W) status = QNFAD0344I;
        if (status != 0) {
            add_output_line(status, locale, buffer);
            return status;
        }
        unsigned long failure = 0;
        int ended = 0;
        for (ZObject_7_0_0* object : keys) {
            auto* key = dynamic_cast<KXCacheKey*>(object);
            if (key == nullptr) continue;
            unsigned long st = 0;
            KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &st);
            if (st != 0) {
                add_output_line(st, locale, buffer);
                failure = st;
            }
            // A session that ended since the keys were listed is skipped.
            if (entry == nullptr) continue;
            cache_entry_delete_total(entry, kTerminatedByAdministrator, &st);
            if (st != 0) {
                add_output_line(st, locale, buffer);
                failure = st;
            } else {
                ++ended;
            }
        }
        // The administrator sees what the command did, as the plug-in's
        // command says it: a session that ended on its own since the keys
        // were listed is not counted.
        add_output_line(QNFAD0358I, locale, buffer, ended);
        return failure;
    }
};

unsigned long termAllSessCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("terminate all_sessions <user_id>", QNFAD0340I,
                                                         QNFAD0341I,
                                                         std::make_unique<SimpleCommandFactory<TermAllSessCmd>>(),
                                                         false));
    return 0;
}

const CommandFamilyRegistration registration(kTermAllSessCmdFamily, "terminate all_sessions", termAllSessCmdSetup);

}  // namespace
