// One administration command made from one command line: its arguments and
// options, the protected object it acts on and the permission it needs.
// handleCommand checks the administrator's permission before the command
// runs; each command class says what it does in doHandleCommand, and each
// has a factory that its parser calls.
#ifndef KX_ADMIN_KVWCOMMAND_H
#define KX_ADMIN_KVWCOMMAND_H

#include <memory>
#include <string>

#include "admin/KVWToken.h"
#include "azn.h"
#include "dvweb/expbuf.h"

class KVWCommandParser;

class KVWCommand {
public:
    KVWCommand(KVWTokenList arguments, KVWFoundOptionList options, bool checkAccess, const KVWCommandParser* parser)
        : arguments_(std::move(arguments)), options_(std::move(options)), checkAccess_(checkAccess), parser_(parser) {}
    virtual ~KVWCommand() = default;
    KVWCommand(const KVWCommand&) = delete;
    KVWCommand& operator=(const KVWCommand&) = delete;

    // The protected object below the server's object space that the
    // command acts on ("" or null: none, which is refused when access is
    // checked), and the one permission bit it needs on it.
    virtual std::unique_ptr<std::string> getResource() const { return nullptr; }
    virtual unsigned long getPermissions() const { return 0; }
    virtual unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                          expbuf_s_t* buffer, azn_attrlist_h_t* outdata) = 0;

    // Checks the permission (when the command asks for a check) and runs
    // the command; a refusal writes "Permission denied" and returns the
    // check's reason (2 when it gave none).
    unsigned long handleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                expbuf_s_t* buffer, azn_attrlist_h_t* outdata);

    const KVWTokenList& arguments() const { return arguments_; }
    const KVWFoundOptionList& options() const { return options_; }
    const KVWCommandParser* parser() const { return parser_; }

    // A file name given in a command as a path: "[jdb]" and "[cfgdb]" stand
    // for the junction and configuration database directories (with
    // stripOnly the marker is only dropped), and a bare name lies in /tmp/.
    static int normalizeFileName(const std::string& name, std::string& result, bool stripOnly);

protected:
    KVWTokenList arguments_;
    KVWFoundOptionList options_;
    bool checkAccess_;
    const KVWCommandParser* parser_;
};

// Makes the command of one parser; a factory may carry data for the
// commands it makes. Null when it cannot.
class CommandFactory {
public:
    virtual ~CommandFactory() = default;
    virtual std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                                    KVWFoundOptionList options) = 0;
};

// The factory of a command class whose constructor takes the arguments,
// the options and the parser.
template <typename Command>
class SimpleCommandFactory : public CommandFactory {
public:
    std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                            KVWFoundOptionList options) override {
        return std::make_unique<Command>(std::move(arguments), std::move(options), parser);
    }
};

#endif
