// The positional words and recognised options of one command for one task.
#include "zkn/admin/zkn_admin_task_arguments.h"

#include <new>

#include "pic_msgs.h"

unsigned long ZKNAdminTaskArguments::init(ZKNList<ZKNStringRef>* tokens) {
    try {
        m_tokens.clear();
        m_options.clear();
        if (tokens != nullptr)
            for (auto it = tokens->begin(); it.valid(); it.next()) m_tokens.push_back(*it.element());
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNAdminTaskArguments::getToken(int n, ZKNStringRef* out) const {
    if (n < 0 || n >= tokenCount()) return DVZIC0002E;
    if (out != nullptr) *out = m_tokens[static_cast<size_t>(n)];
    return 0;
}

unsigned long ZKNAdminTaskArguments::swallowToken(int n) {
    if (n < 0 || n >= tokenCount()) return DVZIC0002E;
    m_tokens.erase(m_tokens.begin() + n);
    return 0;
}

unsigned long ZKNAdminTaskArguments::setOption(const ZKNStringRef& name, const ZKNStringRef* value) {
    try {
        m_options.emplace_back(name, value != nullptr ? *value : ZKNStringRef("", 0));
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNAdminTaskArguments::getOption(const ZKNStringRef& name, ZKNStringRef* value) const {
    for (auto it = m_options.rbegin(); it != m_options.rend(); ++it) {
        const ZKNStringRef& recorded = it->first;
        if (recorded.getLen() != name.getLen()) continue;
        if (name.getComparator()->compare(name.getData(), recorded.getData(), static_cast<size_t>(name.getLen())) !=
            0)
            continue;
        if (value != nullptr) *value = it->second;
        return 0;
    }
    return DVZIC0002E;
}
