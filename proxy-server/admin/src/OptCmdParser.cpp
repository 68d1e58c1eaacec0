/*
 * Matches tokens against the words of one command and splits them into arguments and options for a
 * factory that builds the command object. The words are prepared once in the constructor. Usage
 * and description texts are kept as message codes and looked up by locale on request.
 */
#include "admin/OptCmdParser.h"

#include "admin/KVWTokenizer.h"

OptCmdParser::OptCmdParser(std::string name, std::string optionString, std::string syntax, unsigned long usageCode,
                           unsigned long descCode, const unsigned long* optionDescCodes,
                           std::unique_ptr<CommandFactory> factory, bool hidden)
    : KVWCommandParser(hidden),
      name_(std::move(name)),
      optionString_(std::move(optionString)),
      syntax_(std::move(syntax)),
      usageCode_(usageCode),
      descCode_(descCode),
      hasOptionDescs_(optionDescCodes != nullptr),
      factory_(std::move(factory)) {
    words_.reserve(2);
    KVWStdTokenizer().tokenize(name_.c_str(), words_);
    // The array ends with a 0 code and is copied, so it need not outlive the constructor.
    for (const unsigned long* code = optionDescCodes; code != nullptr && *code != 0; ++code)
        optionDescCodes_.push_back(*code);
}

// Returns 4 when the command words match in full, 3 when some are abbreviated, 2 when the input
// ends before the command does, and 0 for no match or no command object. For the words "server
// list", "server li" gives 3 and "server" gives 2.
int OptCmdParser::checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const {
    command->reset();
    if (tokens.empty()) return 0;
    int level = 4;
    size_t n = 0;
    for (; n < words_.size() && n < tokens.size(); ++n) {
        const std::string& word = words_[n].lower();
        if (tokens[n].lower() == word) continue;
        if (tokens[n].partialMatch(word)) {
            level = 3;
            continue;
        }
        return 0;
    }
    if (n < words_.size()) level = 2;
    KVWTokenList arguments;
    KVWFoundOptionList options;
    // An incomplete command reaches the factory with empty lists. Otherwise the split starts at
    // the first token, so the command words are among the arguments.
    if (level >= 3) parseCommandLine(tokens, arguments, options);
    *command = factory_->makeCommand(this, std::move(arguments), std::move(options));
    return *command != nullptr ? level : 0;
}

void OptCmdParser::parseCommandLine(const KVWTokenList& tokens, KVWTokenList& arguments,
                                    KVWFoundOptionList& options) const {
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text();
        if (t == "-" || t.empty() || t[0] != '-') {
            arguments.push_back(tokens[i]);
            continue;
        }
        bool wantsValue = false;
        if (t.size() >= 2 && t[1] != ':' && t[1] != ';') {
            const size_t at = optionString_.find(t[1]);
            wantsValue = at != std::string::npos && at + 1 < optionString_.size() &&
                         (optionString_[at + 1] == ':' || optionString_[at + 1] == ';');
        }
        const bool hasNext = i + 1 < tokens.size();
        // A token starting with a dash is not taken as a value. With the option string "f:v", "-f
        // a -v b" gives f the value a, v none, and leaves b as an argument.
        if (wantsValue && hasNext && (tokens[i + 1].text().empty() || tokens[i + 1].text()[0] != '-')) {
            options.emplace_back(t, tokens[i + 1].text());
            ++i;
            continue;
        }
        options.emplace_back(t, std::string());
        // A lone dash here means no value; it is skipped so that it does not become an argument.
        if (wantsValue && hasNext && tokens[i + 1].text() == "-") ++i;
    }
}

std::string OptCmdParser::getUsage(const char* locale) const { return admin_message_text(locale, usageCode_); }

std::string OptCmdParser::getDesc(const char* locale) const { return admin_message_text(locale, descCode_); }

bool OptCmdParser::getDetailedDesc(const char* locale, std::string* text) const {
    // Without an array *text is left alone; an array holding just the final 0 gives true and empty
    // text.
    if (!hasOptionDescs_) return false;
    text->clear();
    for (unsigned long code : optionDescCodes_) {
        *text += "    ";
        *text += admin_message_text(locale, code);
        *text += "\n";
    }
    return true;
}
