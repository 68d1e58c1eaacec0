// The exact parser: every word as written, nothing more.
#include <string.h>

#include "zkn/admin/zkn_admin_task_parser.h"

namespace {

bool sameWord(const ZKNStringRef& a, const ZKNStringRef& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

}  // namespace

unsigned long ZKNAdminTaskExactParser::init(const ZKNStringRef& command) { return splitTemplate(command, &m_words); }

unsigned long ZKNAdminTaskExactParser::matchCommand(ZKNAdminTaskArguments& arguments,
                                                    zkn_task_match_strength* strength) {
    *strength = ZKN_TASK_MATCH_NONE;
    ZKNStringRef token;
    if (m_words.empty() || arguments.getToken(0, &token) != 0 || !sameWord(token, m_words[0])) return 0;
    *strength = ZKN_TASK_MATCH_INCOMPLETE;
    for (size_t n = 1; n < m_words.size(); ++n)
        if (arguments.getToken(static_cast<int>(n), &token) != 0 || !sameWord(token, m_words[n])) return 0;
    if (arguments.tokenCount() == static_cast<int>(m_words.size())) *strength = ZKN_TASK_MATCH_EXACT;
    return 0;
}
