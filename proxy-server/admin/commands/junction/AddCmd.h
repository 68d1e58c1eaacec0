// "add <options> <junction-point>" and "virtualhost add <options> <label>".
#ifndef KX_ADMIN_COMMANDS_JUNCTION_ADDCMD_H
#define KX_ADMIN_COMMANDS_JUNCTION_ADDCMD_H

#include "jct_cmd_support.h"

namespace jctcmd {

class AddCmd : public JunctionCommand {
public:
    AddCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : JunctionCommand(std::move(arguments), std::move(options), parser, 0x20) {}
    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                  expbuf_s_t* buffer, azn_attrlist_h_t* outdata) override;
};

}  // namespace jctcmd

#endif
