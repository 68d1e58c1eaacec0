// "create <options> <junction-point>" and "virtualhost create <options>
// <label>".
#ifndef KX_ADMIN_COMMANDS_JUNCTION_CREATECMD_H
#define KX_ADMIN_COMMANDS_JUNCTION_CREATECMD_H

#include "jct_cmd_support.h"

namespace jctcmd {

class CreateCmd : public JunctionCommand {
public:
    CreateCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x40) {}
    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                  expbuf_s_t* buffer, azn_attrlist_h_t* outdata) override;
};

}  // namespace jctcmd

#endif
