// Authentication challenge rules ("auth-challenge-type"): which of the
// enabled mechanisms are offered to a client, chosen by wildcard patterns on
// its User-Agent. Syntax: entries separated by ",", each a mechanism name,
// optionally preceded by "[" patterns "]" where every pattern starts with
// "+" (offer) or "-" (withhold) and patterns are separated by ";".
#ifndef KX_AUTHN_KXAUTHCHALLENGERULES_H
#define KX_AUTHN_KXAUTHCHALLENGERULES_H

#include <string>
#include <vector>

class KXAuthChallengeRules {
public:
    struct auth_map_t {
        std::string name;
        unsigned bit;  // 0 when the mechanism is not enabled
    };
    struct KXAuthChallengeRule {
        std::string pattern;
        bool include;
        unsigned bit;
    };

    KXAuthChallengeRules() = default;

    // Builds the map; parses the rules of a text that validates (an invalid
    // text leaves no rules). Returns 0.
    unsigned long initialize(const char* ruleText);
    // 0, or 0x389d5210 after logging why the text is not valid.
    static unsigned long validateAuthChallengeRule(const char* ruleText);
    // The mechanism bits the rules offer to this User-Agent (0: no
    // narrowing; the caller then offers every allowed mechanism).
    unsigned findChallengeTypes(const char* userAgent) const;

    static void setupMap(std::vector<auth_map_t>* map);
    unsigned authNameToValue(const std::string& name) const;
    bool empty() const { return rules_.empty(); }

private:
    void parseRule(const std::string& text);
    void parseMechanism(const std::string& entry);

    std::vector<auth_map_t> map_;
    std::vector<KXAuthChallengeRule> rules_;
};

#endif
