// A command that acts on the server as a whole: the protected object is the
// root of the server's object space and the permission is 0x40 ("s"),
// checked before the command runs.
#ifndef KX_ADMIN_ROOTCOMMAND_H
#define KX_ADMIN_ROOTCOMMAND_H

#include "admin/KVWCommand.h"

class RootCommand : public KVWCommand {
public:
    RootCommand(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : KVWCommand(std::move(arguments), std::move(options), true, parser) {}
    std::unique_ptr<std::string> getResource() const override { return std::make_unique<std::string>("/"); }
    unsigned long getPermissions() const override { return 0x40; }
};

#endif
