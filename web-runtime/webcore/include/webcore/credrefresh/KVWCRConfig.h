// An ordered set of credential-refresh rules with a default disposition.
// Patterns are kept in lower case and names are lower-cased before
// matching, so the rules ignore case; the first matching rule decides.
// Built at configuration time and only read afterwards (no lock).
#ifndef WEBCORE_CREDREFRESH_KVWCRCONFIG_H
#define WEBCORE_CREDREFRESH_KVWCRCONFIG_H

#include <vector>

#include "webcore/credrefresh/KVWCRRule.h"

class KVWCRConfig {
public:
    static constexpr const char* REFRESH = "refresh";
    static constexpr const char* PRESERVE = "preserve";

    explicit KVWCRConfig(kvwcr_attrdisp_t defaultDisposition = KVWCR_REFRESH)
        : default_(defaultDisposition) {}

    void addRule(const char* pattern, kvwcr_attrdisp_t disposition);
    // "preserve" or "refresh", compared exactly; any other text adds
    // nothing and sets the status of QNFWA2037E.
    void addRuleString(const char* pattern, const char* disposition, unsigned long* status);
    kvwcr_attrdisp_t evaluateAttr(const char* name) const;
    void checkRules(unsigned long* status) const { *status = 0; }

    const std::vector<KVWCRRule>& rules() const { return rules_; }
    kvwcr_attrdisp_t defaultDisposition() const { return default_; }

private:
    std::vector<KVWCRRule> rules_;
    kvwcr_attrdisp_t default_;
};

#endif
