// The option-style parser: knows only the leading command words (for
// example "virtualhost create") and a getopt-like option string of single
// letters, a ":" after a letter for an option that takes a value and ";"
// for one that may. Everything after the command words is parsed into
// positional arguments and options; each command checks its options
// against the narrower string it accepts (check_options).
#ifndef KX_ADMIN_OPTCMDPARSER_H
#define KX_ADMIN_OPTCMDPARSER_H

#include <vector>

#include "admin/KVWCommandParser.h"

class OptCmdParser : public KVWCommandParser {
public:
    // optionDescCodes: the message codes that help prints under "Usage:",
    // zero-terminated, or null for none.
    OptCmdParser(std::string name, std::string optionString, std::string syntax, unsigned long usageCode,
                 unsigned long descCode, const unsigned long* optionDescCodes, std::unique_ptr<CommandFactory> factory,
                 bool hidden);

    int checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const override;
    const std::string& getHelpTopic() const override { return syntax_; }
    std::string getUsage(const char* locale) const override;
    std::string getDesc(const char* locale) const override;
    bool getDetailedDesc(const char* locale, std::string* text) const override;

    const std::string& optionString() const { return optionString_; }
    const std::string& name() const { return name_; }

    // All tokens, the command words included: those that are "-" or do not
    // begin with "-" are arguments, the rest options (with the next token as
    // the value when the letter takes one and that token is no option).
    void parseCommandLine(const KVWTokenList& tokens, KVWTokenList& arguments, KVWFoundOptionList& options) const;

private:
    std::string name_;
    KVWTokenList words_;
    std::string optionString_;
    std::string syntax_;
    unsigned long usageCode_;
    unsigned long descCode_;
    bool hasOptionDescs_;
    std::vector<unsigned long> optionDescCodes_;
    std::unique_ptr<CommandFactory> factory_;
};

#endif
