// The getopt parser: leading words, then single-letter options in the
// manner of getopt (one "[...]" word of the template lists the letters, a
// letter followed by ":" takes a value), then trailing words. Literal words
// may be abbreviated (strength 3, as with the usage parser); a missing
// trailing word is an incomplete match, not a failure.
#include <string.h>

#include <new>

#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_parser.h"

bool ZKNAdminTaskGetoptParser::wordFits(const ZKNStringRef& word, const ZKNStringRef& token) {
    return isPlaceholder(word) || prefixMatch(token, word);
}

unsigned long ZKNAdminTaskGetoptParser::init(const ZKNStringRef& command) {
    std::vector<ZKNStringRef> words;
    if (unsigned long st = splitTemplate(command, &words)) return st;
    try {
        m_leading.clear();
        m_trailing.clear();
        m_letters.clear();
        m_hasOptions = false;
        for (const ZKNStringRef& w : words) {
            const int length = w.getLen();
            const bool optionString = length >= 2 && w.getData()[0] == '[' && w.getData()[length - 1] == ']';
            if (optionString) {
                // After at least one leading word, and only once.
                if (m_hasOptions || m_leading.empty()) return DVZIC0980E;
                m_letters.assign(w.getData() + 1, static_cast<size_t>(length - 2));
                m_hasOptions = true;
                continue;
            }
            (m_hasOptions ? m_trailing : m_leading).push_back(w);
        }
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNAdminTaskGetoptParser::matchCommand(ZKNAdminTaskArguments& arguments,
                                                     zkn_task_match_strength* strength) {
    zkn_task_match_strength result = ZKN_TASK_MATCH_EXACT;
    int i = 0;
    ZKNStringRef token;
    for (const ZKNStringRef& word : m_leading) {
        if (arguments.getToken(i, &token) != 0 || !wordFits(word, token)) {
            *strength = i == 0 ? ZKN_TASK_MATCH_NONE : ZKN_TASK_MATCH_INCOMPLETE;
            return 0;
        }
        if (!isPlaceholder(word) && token.getLen() < word.getLen()) result = ZKN_TASK_MATCH_ABBREVIATED;
        ++i;
    }
    while (arguments.getToken(i, &token) == 0) {
        if (token.getLen() == 1 && token.getData()[0] == '-') {
            if (unsigned long st = arguments.swallowToken(i)) return st;
            break;
        }
        if (token.getLen() < 2 || token.getData()[0] != '-') break;
        const char letter = token.getData()[1];
        const size_t at = letter != ':' ? m_letters.find(letter) : std::string::npos;
        const bool takesValue = at != std::string::npos && at + 1 < m_letters.size() && m_letters[at + 1] == ':';
        if (takesValue) {
            ZKNStringRef value;
            if (arguments.getToken(i + 1, &value) != 0) {
                result = ZKN_TASK_MATCH_INCOMPLETE;
                break;
            }
            const bool none = value.getLen() == 1 && value.getData()[0] == '-';
            if (unsigned long st = arguments.setOption(token, none ? nullptr : &value)) return st;
            if (unsigned long st = arguments.swallowToken(i + 1)) return st;
        } else if (unsigned long st = arguments.setOption(token, nullptr)) {
            return st;
        }
        if (unsigned long st = arguments.swallowToken(i)) return st;
    }
    if (result != ZKN_TASK_MATCH_INCOMPLETE) {
        for (size_t k = 0; k < m_trailing.size(); ++k) {
            if (arguments.getToken(i + static_cast<int>(k), &token) != 0 || !wordFits(m_trailing[k], token)) {
                result = ZKN_TASK_MATCH_INCOMPLETE;
                break;
            }
            if (!isPlaceholder(m_trailing[k]) && token.getLen() < m_trailing[k].getLen())
                result = ZKN_TASK_MATCH_ABBREVIATED;
        }
    }
    *strength = result;
    return 0;
}
