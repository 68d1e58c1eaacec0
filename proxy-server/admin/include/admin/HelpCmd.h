// "help <command>": the usage, description and option descriptions of the
// commands that the words name. Anybody may ask for help.
#ifndef KX_ADMIN_HELPCMD_H
#define KX_ADMIN_HELPCMD_H

#include "admin/KVWCommand.h"

class HelpCmd : public KVWCommand {
public:
    HelpCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : KVWCommand(std::move(arguments), std::move(options), false, parser) {}
    std::unique_ptr<std::string> getResource() const override { return std::make_unique<std::string>(); }
    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                  expbuf_s_t* buffer, azn_attrlist_h_t* outdata) override;
};

using HelpCmdFactory = SimpleCommandFactory<HelpCmd>;

#endif
