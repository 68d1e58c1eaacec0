// The standard parser: reads a whole syntax such as
// "file cat <file> <byte-offset> [-max <bytes>] [-encode]" into command
// words, placeholders ("<...>" or "{...}", any token), keyed placeholders
// ("path=<file>", a token "path=" and more) and declared options ("[-x]"
// alone, "[-x" and a placeholder for an option with a value).
#ifndef KX_ADMIN_KVWSTDCMDPARSER_H
#define KX_ADMIN_KVWSTDCMDPARSER_H

#include "admin/KVWCommandParser.h"

class KVWStdCmdParser : public KVWCommandParser {
public:
    KVWStdCmdParser(std::string syntax, unsigned long usageCode, unsigned long descCode,
                    std::unique_ptr<CommandFactory> factory, bool hidden);

    int checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const override;
    const std::string& getHelpTopic() const override { return syntax_; }
    std::string getUsage(const char* locale) const override;
    std::string getDesc(const char* locale) const override;
    bool getDetailedDesc(const char*, std::string*) const override { return false; }

    const KVWOptionList& declaredOptions() const { return options_; }
    const KVWTokenList& words() const { return words_; }

private:
    std::string syntax_;
    unsigned long usageCode_;
    unsigned long descCode_;
    std::unique_ptr<CommandFactory> factory_;
    KVWOptionList options_;
    KVWTokenList words_;
};

#endif
