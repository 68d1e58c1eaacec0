/*
 * Matches a tokenised line against the syntax text of one command. The constructor splits that
 * text into required words and options; checkCommand walks the line against both and has the
 * factory make the command from what it found. The level it returns grades the match: 4 exact, 3
 * with a word or option not given in full, 2 an ambiguous option, 1 too few or too many words or
 * an option without its value, 0 none.
 */
#include "admin/KVWStdCmdParser.h"

#include "admin/KVWTokenizer.h"
#include "webcore/webmsg.h"

namespace {

bool isPlaceholder(const KVWToken& word) {
    return !word.text().empty() && (word.text()[0] == '<' || word.text()[0] == '{');
}

// "path=<file>" gives "path=".
bool keyOf(const KVWToken& word, std::string* key) {
    const size_t at = word.text().find("=<");
    if (at == std::string::npos) return false;
    *key = word.text().substr(0, at + 1);
    return true;
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string admin_message_text(const char* locale, unsigned long code) {
    const char* text = webmsg_get_msg_oslocale(locale, code);
    return text != nullptr ? text : "";
}

KVWStdCmdParser::KVWStdCmdParser(std::string syntax, unsigned long usageCode, unsigned long descCode,
                                 std::unique_ptr<CommandFactory> factory, bool hidden)
    : KVWCommandParser(hidden),
      syntax_(std::move(syntax)),
      usageCode_(usageCode),
      descCode_(descCode),
      factory_(std::move(factory)) {
    KVWTokenList tokens;
    KVWStdTokenizer().tokenize(syntax_.c_str(), tokens);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text();
        // In "[-t <type>] [-f]" the tokens "[-t" and "<type>]" make the option "-t" with a value,
        // and "[-f]" makes "-f" without one.
        if (t.size() >= 2 && t[0] == '[' && t[1] == '-') {
            if (t.back() == ']') {
                options_.emplace_back(t.substr(1, t.size() - 2), false);
            } else {
                options_.emplace_back(t.substr(1), true);
                ++i;  // the value's placeholder
            }
            continue;
        }
        words_.push_back(tokens[i]);
    }
}

int KVWStdCmdParser::checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const {
    command->reset();
    bool optionsAllowed = true;
    size_t i = 0;
    size_t j = 0;
    int level = 4;
    KVWTokenList arguments;
    KVWFoundOptionList found;
    while (i < tokens.size()) {
        const KVWToken& t = tokens[i];
        if (optionsAllowed && !t.text().empty() && t.text()[0] == '-') {
            if (t.text() == "-") {
                // A lone "-" ends the options: later tokens that start with "-" are matched as
                // words.
                optionsAllowed = false;
                ++i;
                continue;
            }
            const bool last = i + 1 == tokens.size();
            bool skippedForValue = false;
            const KVWOption* fit = nullptr;
            int fits = 0;
            bool exact = false;
            for (const KVWOption& option : options_) {
                if (!beginsWith(option.lower(), t.text())) continue;
                // The last token has no value after it; passing over such options here keeps
                // tokens[++i] below in range.
                if (option.takesValue() && last) {
                    skippedForValue = true;
                    continue;
                }
                ++fits;
                fit = &option;
                // An exact name wins over longer options with the same beginning: "-t" is not
                // ambiguous beside "-type".
                if (option.lower() == t.lower()) {
                    exact = true;
                    break;
                }
            }
            if (fits == 0) {
                level = skippedForValue ? 1 : 0;
                break;
            }
            if (fits > 1 && !exact) {
                level = j == 0 ? 0 : 2;
                break;
            }
            std::string value;
            if (fit->takesValue()) value = tokens[++i].text();
            // The declared name is stored, so a shortened option is later found under its full
            // name.
            found.emplace_back(fit->text(), std::move(value));
            if (!exact) level = 3;
            ++i;
            continue;
        }
        if (j == words_.size()) {
            level = 1;
            break;
        }
        const KVWToken& w = words_[j];
        std::string key;
        // An empty token fits any word, and a placeholder takes any token.
        if (t.text().empty() || isPlaceholder(w)) {
            // matches
        } else if (keyOf(w, &key)) {
            if (!(beginsWith(t.text(), key) && t.text().size() > key.size())) {
                level = 0;
                break;
            }
        } else {
            if (!t.partialMatch(w.lower())) {
                level = 1;
                break;
            }
            if (t.lower() != w.lower()) level = 3;
        }
        arguments.push_back(t);
        ++i;
        ++j;
    }
    if (j == 0) return 0;
    // Some words are unmatched: with tokens left the line is a mismatch, whatever level was set
    // above; with none left it is merely incomplete, and 1 replaces the 3 or 4 reached so far.
    if (j < words_.size()) {
        if (i < tokens.size()) return 0;
        level = 1;
    } else if (level <= 0) {
        return 0;
    }
    *command = factory_->makeCommand(this, std::move(arguments), std::move(found));
    return *command != nullptr ? level : 0;
}

std::string KVWStdCmdParser::getUsage(const char* locale) const { return admin_message_text(locale, usageCode_); }

std::string KVWStdCmdParser::getDesc(const char* locale) const { return admin_message_text(locale, descCode_); }
