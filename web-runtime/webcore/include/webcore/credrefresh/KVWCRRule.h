// One credential-refresh rule: a wildcard pattern over attribute names and
// what happens to a matching attribute when the credential is rebuilt.
#ifndef WEBCORE_CREDREFRESH_KVWCRRULE_H
#define WEBCORE_CREDREFRESH_KVWCRRULE_H

#include <string>

// Disposition of an attribute: taken from the new credential, or carried
// over from the old one.
typedef int kvwcr_attrdisp_t;
inline constexpr kvwcr_attrdisp_t KVWCR_REFRESH = 1;
inline constexpr kvwcr_attrdisp_t KVWCR_PRESERVE = 2;

class KVWCRRule {
public:
    KVWCRRule(std::string pattern, kvwcr_attrdisp_t disposition)
        : pattern_(std::move(pattern)), disposition_(disposition) {}
    virtual ~KVWCRRule() = default;
    KVWCRRule(const KVWCRRule&) = default;
    KVWCRRule& operator=(const KVWCRRule&) = default;

    const std::string& getPattern() const { return pattern_; }
    kvwcr_attrdisp_t getDisposition() const { return disposition_; }
    // Wildcard match of the name, as given, against the pattern.
    bool matches(const char* name) const;

private:
    std::string pattern_;
    kvwcr_attrdisp_t disposition_;
};

#endif
