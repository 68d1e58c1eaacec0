// A parser knows one command syntax. Given the tokens of a line it answers
// how well the line matches, from 0 (not at all) to 4 (exactly), and for
// every level above 0 a command made by its factory, so that the handler can
// run it or show its usage:
//   1  the line begins like this command but is incomplete or has too much,
//      or ends in an option that needs a value
//   2  ambiguous: an abbreviated option fits several declared ones, or the
//      line holds fewer words than the command (option-style parser)
//   3  matches with at least one word or option abbreviated
//   4  matches exactly
#ifndef KX_ADMIN_KVWCOMMANDPARSER_H
#define KX_ADMIN_KVWCOMMANDPARSER_H

#include <memory>
#include <string>

#include "admin/KVWCommand.h"
#include "admin/KVWToken.h"

class KVWCommandParser {
public:
    explicit KVWCommandParser(bool hidden) : hidden_(hidden) {}
    virtual ~KVWCommandParser() = default;
    KVWCommandParser(const KVWCommandParser&) = delete;
    KVWCommandParser& operator=(const KVWCommandParser&) = delete;

    virtual int checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const = 0;
    // The syntax text (the help topic and the task list's entry).
    virtual const std::string& getHelpTopic() const = 0;
    // Catalog texts in the caller's locale; the detailed description is
    // empty-and-absent (false) when the parser has none.
    virtual std::string getUsage(const char* locale) const = 0;
    virtual std::string getDesc(const char* locale) const = 0;
    virtual bool getDetailedDesc(const char* locale, std::string* text) const = 0;
    // A hidden command is accepted but left out of the task list and help.
    bool isHiddenCmd() const { return hidden_; }

private:
    bool hidden_;
};

// The copy of a message text in a locale ("" when the catalog has none).
std::string admin_message_text(const char* locale, unsigned long code);

#endif
