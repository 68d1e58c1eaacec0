// The usage parser: the template is the usage line itself. Literal words
// may be abbreviated and written in any case, placeholders take any word,
// and the options of the template may stand anywhere in the command, each
// abbreviated as long as it stays clear which one it is.
#include <new>

#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_parser.h"

unsigned long ZKNAdminTaskUsageParser::init(const ZKNStringRef& command) {
    std::vector<ZKNStringRef> words;
    if (unsigned long st = splitTemplate(command, &words)) return st;
    try {
        m_positional.clear();
        m_options.clear();
        for (size_t i = 0; i < words.size(); ++i) {
            const ZKNStringRef& w = words[i];
            const char* text = w.getData();
            const int length = w.getLen();
            if (length > 2 && text[0] == '[' && text[1] == '-') {
                if (text[length - 1] == ']') {
                    m_options.push_back({ZKNStringRef(text + 1, length - 2), 0});
                    continue;
                }
                // "[-name" takes the next word, which closes the bracket.
                if (i + 1 >= words.size() || words[i + 1].getLen() == 0 ||
                    words[i + 1].getData()[words[i + 1].getLen() - 1] != ']')
                    return DVZIC0981E;
                m_options.push_back({ZKNStringRef(text + 1, length - 1), 1});
                ++i;
                continue;
            }
            m_positional.push_back(w);
        }
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNAdminTaskUsageParser::matchCommand(ZKNAdminTaskArguments& arguments,
                                                    zkn_task_match_strength* strength) {
    zkn_task_match_strength result = ZKN_TASK_MATCH_EXACT;
    bool optionsAllowed = true;
    int i = 0;
    const int positional = static_cast<int>(m_positional.size());
    for (;;) {
        ZKNStringRef token;
        if (arguments.getToken(i, &token) != 0) break;
        if (optionsAllowed && token.getLen() > 0 && token.getData()[0] == '-') {
            if (token.getLen() == 1) {
                // A lone "-" ends the options: what follows are words.
                if (unsigned long st = arguments.swallowToken(i)) return st;
                optionsAllowed = false;
                continue;
            }
            const bool hasNext = i + 1 < arguments.tokenCount();
            int fitting = 0;
            const Option* chosen = nullptr;
            bool full = false;
            for (const Option& o : m_options) {
                if (!prefixMatch(token, o.name) || (o.flags == 1 && !hasNext)) continue;
                ++fitting;
                chosen = &o;
                if (token.getLen() == o.name.getLen()) {
                    full = true;
                    break;
                }
            }
            if (fitting > 0) {
                if (fitting > 1 && !full) {
                    result = ZKN_TASK_MATCH_VAGUE_OPTION;
                    break;
                }
                ZKNStringRef value;
                if (chosen->flags == 1) {
                    arguments.getToken(i + 1, &value);
                    if (unsigned long st = arguments.swallowToken(i + 1)) return st;
                }
                if (unsigned long st = arguments.setOption(chosen->name, chosen->flags == 1 ? &value : nullptr))
                    return st;
                if (unsigned long st = arguments.swallowToken(i)) return st;
                if (!full) result = ZKN_TASK_MATCH_ABBREVIATED;
                continue;
            }
            // No option fits: the token is a word like any other.
        }
        if (i >= positional) {
            result = ZKN_TASK_MATCH_INCOMPLETE;
            break;
        }
        const ZKNStringRef& word = m_positional[static_cast<size_t>(i)];
        if (!isPlaceholder(word)) {
            if (!prefixMatch(token, word)) {
                result = ZKN_TASK_MATCH_INCOMPLETE;
                break;
            }
            if (token.getLen() < word.getLen()) result = ZKN_TASK_MATCH_ABBREVIATED;
        }
        ++i;
    }
    if (i == 0) result = ZKN_TASK_MATCH_NONE;
    else if (i != positional) result = ZKN_TASK_MATCH_INCOMPLETE;
    *strength = result;
    return 0;
}
