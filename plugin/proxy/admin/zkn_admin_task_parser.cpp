// What the three command parsers share: splitting a template into words
// and comparing a command's word with a template's.
#include "zkn/admin/zkn_admin_task_parser.h"

#include <new>

#include "pic_msgs.h"
#include "zkn/zkn_string_compare.h"
#include "zkn/zkn_tokenizer.h"

unsigned long ZKNAdminTaskParser::splitTemplate(const ZKNStringRef& command, std::vector<ZKNStringRef>* words) {
    ZKNTokenizer tokenizer;
    ZKNList<ZKNStringRef> tokens(nullptr, true);
    if (unsigned long st = tokenizer.tokenize(command, tokens)) return st;
    try {
        words->clear();
        for (auto it = tokens.begin(); it.valid(); it.next()) words->push_back(*it.element());
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

bool ZKNAdminTaskParser::isPlaceholder(const ZKNStringRef& word) {
    return word.getLen() > 0 && (word.getData()[0] == '<' || word.getData()[0] == '{');
}

bool ZKNAdminTaskParser::prefixMatch(const ZKNStringRef& token, const ZKNStringRef& word) {
    if (token.getLen() > word.getLen()) return false;
    return zkn_icase_strcmp.compare(token.getData(), word.getData(), static_cast<size_t>(token.getLen())) == 0;
}
