// The certificate elements a rule names: identifier to element name, kept
// only for the names that occur in the rule's text.
#ifndef DVW_TLKIT_ATTR_MAP_H
#define DVW_TLKIT_ATTR_MAP_H

#include <cstdint>
#include <map>
#include <string>

class DVWTlkitAttrMap {
public:
    struct Element {
        uint32_t id;
        const char* name;
    };
    static const Element certificateElements_[];
    static const int numCertificateElements_;

    // Maps every table element whose name occurs in the rule text (a plain
    // substring search, letter case significant).
    unsigned long initialize(const std::string& ruleText);
    // The element's name, or nullptr when the rule does not name it.
    unsigned long mapElement(uint32_t id, const char** name) const;

private:
    std::map<uint32_t, const char*> names_;
};

#endif
