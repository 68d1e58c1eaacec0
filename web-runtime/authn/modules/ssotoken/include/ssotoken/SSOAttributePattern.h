// One pattern of a token-attributes stanza: a credential attribute name,
// compared without case, with the wildcards of wildmat ("*", "?", "[...]",
// backslash escapes) when it holds any of them.
#ifndef SSOTOKEN_SSOATTRIBUTEPATTERN_H
#define SSOTOKEN_SSOATTRIBUTEPATTERN_H

#include <cstddef>
#include <string>

class SSOAttributePattern {
public:
    SSOAttributePattern() = default;
    // 0, or 5 when out of memory.
    int set(const char* text);
    bool match(const char* name) const;
    size_t hash() const { return std::hash<std::string>()(pattern_); }
    int compare(const SSOAttributePattern& other) const { return pattern_.compare(other.pattern_); }
    const std::string& text() const { return pattern_; }
    bool wildcard() const { return wildcard_; }

private:
    std::string pattern_;  // lower case
    bool wildcard_ = false;
};

#endif
