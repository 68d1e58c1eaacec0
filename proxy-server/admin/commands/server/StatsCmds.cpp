// "stats list" and "stats on|off|reset|get <component>": the server's
// statistics components as the statistics framework knows them, switched,
// reset and read by name while the server runs.
#include <cstdlib>
#include <string>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "kv/kv_stats.h"
#include "wad_msgs.h"

namespace {

class StatsListCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        char* names = kv_stats_list();
        add_output_string(names, locale, buffer);
        std::free(names);
        return 0;
    }
};

enum class StatsAction { kOn, kOff, kReset, kGet };

template <StatsAction Action>
class StatsComponentCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        // Names are the components' own, case and all.
        const std::string name = arguments_.size() > 2 ? arguments_[2].text() : std::string();
        if (!kv_stats_is_registered(name.c_str())) {
            add_output_line(QNFAD0930E, locale, buffer, name.c_str());
            return QNFAD0930E;
        }
        unsigned long status = 0;
        switch (Action) {
            case StatsAction::kOn:
                status = kv_stats_on_by_name(name.c_str());
                break;
            case StatsAction::kOff:
                status = kv_stats_off_by_name(name.c_str());
                break;
            case StatsAction::kReset:
                status = kv_stats_reset_by_name(name.c_str());
                break;
            case StatsAction::kGet: {
                char* report = kv_stats_get_by_name(name.c_str());
                if (report == nullptr) {
                    status = KV_STATS_S_NOT_FOUND;
                } else if (*report != '\0') {
                    add_output_string(report, locale, buffer);
                } else {
                    // A component that is off reports nothing: the answer
                    // says so rather than stay empty.
                    add_output_line(QNFAD0931I, locale, buffer, name.c_str(), name.c_str());
                }
                std::free(report);
                break;
            }
        }
        // Unregistered between the look and the call (the server stopping).
        if (status == KV_STATS_S_NOT_FOUND) {
            add_output_line(QNFAD0930E, locale, buffer, name.c_str());
            return QNFAD0930E;
        }
        return status;
    }
};

unsigned long statsCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "stats list", QNFAD0920I, QNFAD0921I, std::make_unique<SimpleCommandFactory<StatsListCmd>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "stats on <component>", QNFAD0922I, QNFAD0923I,
        std::make_unique<SimpleCommandFactory<StatsComponentCmd<StatsAction::kOn>>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "stats off <component>", QNFAD0924I, QNFAD0925I,
        std::make_unique<SimpleCommandFactory<StatsComponentCmd<StatsAction::kOff>>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "stats reset <component>", QNFAD0926I, QNFAD0927I,
        std::make_unique<SimpleCommandFactory<StatsComponentCmd<StatsAction::kReset>>>(), false));
    handler->addParser(std::make_unique<KVWStdCmdParser>(
        "stats get <component>", QNFAD0928I, QNFAD0929I,
        std::make_unique<SimpleCommandFactory<StatsComponentCmd<StatsAction::kGet>>>(), false));
    return 0;
}

const CommandFamilyRegistration registration(kStatsCmdFamily, "stats", statsCmdSetup);

}  // namespace
