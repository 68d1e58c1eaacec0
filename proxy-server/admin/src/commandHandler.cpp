#include "admin/commandHandler.h"

#include "admin/cmd_output.h"
#include "wad_msgs.h"
#include "wwm_msgs.h"

namespace {

void appendText(expbuf_s_t* buffer, const std::string& text) { add_output_string(text.c_str(), nullptr, buffer); }

void writeUsages(const std::vector<std::unique_ptr<KVWCommand>>& candidates, const char* locale,
                 expbuf_s_t* buffer) {
    for (const auto& c : candidates) add_usage(c.get(), locale, buffer, false);
}

}  // namespace

void add_usage(const KVWCommand* command, const char* locale, expbuf_s_t* buffer, bool withHeading) {
    if (command == nullptr || command->parser() == nullptr || command->parser()->isHiddenCmd()) return;
    const std::string usage = command->parser()->getUsage(locale);
    if (usage.empty()) return;
    if (withHeading) {
        add_output_code(QNFAD0316I, locale, buffer);
        appendText(buffer, "\n\t");
    }
    appendText(buffer, usage);
    appendText(buffer, "\n");
}

unsigned long commandHandler::handleCommand(const char* text, azn_creds_h_t creds, const char* locale,
                                            azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                            azn_attrlist_h_t* outdata) const {
    KVWTokenList tokens;
    if (!tokenizer_->tokenize(text, tokens)) {
        add_output_line(QNFWM0429E, locale, buffer);
        return QNFWM0429E;
    }
    if (tokens.empty()) return 0;

    int best = 0;
    std::vector<std::unique_ptr<KVWCommand>> candidates;
    for (const auto& parser : parsers_) {
        std::unique_ptr<KVWCommand> command;
        const int level = parser->checkCommand(tokens, &command);
        if (level <= 0 || command == nullptr) continue;
        if (level > best) {
            best = level;
            candidates.clear();
        }
        if (level == best) candidates.push_back(std::move(command));
    }
    switch (best) {
        case 0:
            return QNFWM0456I;
        case 1:
            add_output_line(QNFWM1663I, locale, buffer);
            writeUsages(candidates, locale, buffer);
            return QNFWM0429E;
        case 2:
            if (candidates.size() > 1) {
                add_output_line(QNFWM1664I, locale, buffer);
                writeUsages(candidates, locale, buffer);
            } else {
                add_output_code(QNFWM1665I, locale, buffer);
                add_usage(candidates.front().get(), locale, buffer, false);
            }
            return QNFWM0429E;
        default:
            if (candidates.size() == 1) return candidates.front()->handleCommand(creds, locale, indata, buffer, outdata);
            add_output_line(QNFWM1664I, locale, buffer);
            writeUsages(candidates, locale, buffer);
            return 0;
    }
}

unsigned long commandHandler::getHelp(const KVWTokenList& words, const char* locale, expbuf_s_t* buffer) const {
    std::vector<std::unique_ptr<KVWCommand>> matches;
    for (const auto& parser : parsers_) {
        std::unique_ptr<KVWCommand> command;
        if (parser->checkCommand(words, &command) >= 1 && command != nullptr) matches.push_back(std::move(command));
    }
    if (matches.empty()) return QNFWM0456I;
    if (matches.size() == 1) {
        const KVWCommand* command = matches.front().get();
        const KVWCommandParser* parser = command->parser();
        add_usage(command, locale, buffer, true);
        const std::string desc = parser->getDesc(locale);
        if (!parser->isHiddenCmd() && !desc.empty()) {
            add_output_code(QNFAD0320I, locale, buffer);
            appendText(buffer, "\n\t" + desc + "\n");
        }
        std::string detailed;
        if (parser->getDetailedDesc(locale, &detailed)) {
            add_output_code(QNFAD0319I, locale, buffer);
            appendText(buffer, "\n" + detailed + "\n");
        }
        appendText(buffer, "\n");
        return 0;
    }
    for (const auto& command : matches) {
        if (command->parser()->isHiddenCmd()) continue;
        const std::string usage = command->parser()->getUsage(locale);
        appendText(buffer, usage + "\n\t" + command->parser()->getDesc(locale) + "\n");
    }
    return 0;
}

unsigned long commandHandler::getTaskList(std::vector<std::string>* list) const {
    for (const auto& parser : parsers_)
        if (!parser->isHiddenCmd()) list->push_back(parser->getHelpTopic());
    return 0;
}
