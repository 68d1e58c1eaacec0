// The one command handler of the process: the parsers of every command
// family in registration order, and the dispatch of one line to the best
// matching command (or the explanation of the choices).
#ifndef KX_ADMIN_COMMANDHANDLER_H
#define KX_ADMIN_COMMANDHANDLER_H

#include <memory>
#include <string>
#include <vector>

#include "admin/KVWCommandParser.h"
#include "admin/KVWTokenizer.h"
#include "azn.h"
#include "dvweb/expbuf.h"

class commandHandler {
public:
    explicit commandHandler(std::unique_ptr<KVWTokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
    commandHandler(const commandHandler&) = delete;
    commandHandler& operator=(const commandHandler&) = delete;

    // The handler owns the parser from now on.
    void addParser(std::unique_ptr<KVWCommandParser> parser) { parsers_.push_back(std::move(parser)); }

    // Runs one line: 0x38cfc1c8 when nothing matches (or the line holds only
    // "help"), 0x38cfc1ad for an invalid, unknown, incomplete or ambiguous
    // line, else the command's status.
    unsigned long handleCommand(const char* text, azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                expbuf_s_t* buffer, azn_attrlist_h_t* outdata) const;
    // Help for the words after "help"; 0x38cfc1c8 when nothing matches.
    unsigned long getHelp(const KVWTokenList& words, const char* locale, expbuf_s_t* buffer) const;
    // The syntax of every parser that is not hidden, in registration order.
    unsigned long getTaskList(std::vector<std::string>* list) const;

    const KVWTokenizer& tokenizer() const { return *tokenizer_; }
    const std::vector<std::unique_ptr<KVWCommandParser>>& parsers() const { return parsers_; }

private:
    std::unique_ptr<KVWTokenizer> tokenizer_;
    std::vector<std::unique_ptr<KVWCommandParser>> parsers_;
};

// The usage of the command's parser (nothing for a hidden parser or an
// empty usage): without heading the usage and a newline; with heading
// "Command: ", a newline, a tab, the usage and a newline.
void add_usage(const KVWCommand* command, const char* locale, expbuf_s_t* buffer, bool withHeading);

#endif
