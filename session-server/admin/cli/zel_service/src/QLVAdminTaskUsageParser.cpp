#include <strings.h>

#include <new>
#include <sstream>
#include <string>

#include "QLVAdminTaskParser.h"
#include "zfc/ZException.h"
#include "wsc_msgs.h"

unsigned long QLVAdminTaskUsageParser::initialize(const ZUTF8ConstString_7_0_0& grammar) {
    required_ = 0;
    pattern_.clear();
    std::istringstream in{std::string(grammar.view())};
    std::string word;
    bool inGroup = false;
    while (in >> word) {
        std::string element = word;
        if (inGroup) {
            element.clear();
            if (word.back() == ']') inGroup = false;
        } else if (word.front() == '<') {
            element.clear();
            ++required_;
        } else if (word.front() == '[') {
            element.clear();
            inGroup = word.back() != ']';
        } else {
            ++required_;
        }
        auto* copy = new (std::nothrow) ZUTF8String_7_0_0(element);
        if (copy == nullptr) return WMPSC0151E;
        pattern_.add(copy);
    }
    return 0;
}

unsigned long QLVAdminTaskUsageParser::matchCommand(ZArrayList_7_0_0& words, qlv_task_match_strength* strength) {
    try {
        *strength = 4;
        if (words.isEmpty()) return 0;
        const size_t n = words.size() < pattern_.size() ? words.size() : pattern_.size();
        bool option = false;
        for (size_t i = 0; i < n; ++i) {
            const auto* literal = static_cast<const ZUTF8String_7_0_0*>(pattern_.get(i));
            const auto* word = static_cast<const ZUTF8String_7_0_0*>(words.get(i));
            if (!option && !literal->isEmpty() && literal->view().front() == '-') option = true;
            if (literal->isEmpty()) continue;
            const bool fits = word->length() <= literal->length() &&
                              strncasecmp(literal->getChars(), word->getChars(), word->length()) == 0;
            if (fits) {
                if (word->length() != literal->length() && *strength == 4) *strength = 3;
                continue;
            }
            *strength = option ? 2 : (i != 0 ? 1 : 0);
            return 0;
        }
        if (words.size() < static_cast<size_t>(required_) || words.size() > pattern_.size()) *strength = option ? 2 : 1;
        return 0;
    } catch (const ZException_7_0_0& e) {
        return e.status();
    }
}
