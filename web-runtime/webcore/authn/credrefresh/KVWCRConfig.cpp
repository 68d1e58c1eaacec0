#include "webcore/credrefresh/KVWCRConfig.h"

#include <cctype>
#include <cstring>
#include <string>

#include "wwa_msgs.h"

namespace {

std::string lowerCase(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void KVWCRConfig::addRule(const char* pattern, kvwcr_attrdisp_t disposition) {
    rules_.emplace_back(lowerCase(pattern), disposition);
}

void KVWCRConfig::addRuleString(const char* pattern, const char* disposition, unsigned long* status) {
    if (disposition != nullptr && std::strcmp(disposition, PRESERVE) == 0) {
        addRule(pattern, KVWCR_PRESERVE);
    } else if (disposition != nullptr && std::strcmp(disposition, REFRESH) == 0) {
        addRule(pattern, KVWCR_REFRESH);
    } else {
        *status = QNFWA2037E;
        return;
    }
    *status = 0;
}

kvwcr_attrdisp_t KVWCRConfig::evaluateAttr(const char* name) const {
    const std::string lower = lowerCase(name);
    for (const KVWCRRule& rule : rules_) {
        if (rule.matches(lower.c_str())) return rule.getDisposition();
    }
    return default_;
}
