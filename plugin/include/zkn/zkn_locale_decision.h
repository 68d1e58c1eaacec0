/* The languages and charsets to try for one request, from its
 * Accept-Language and Accept-Charset headers, the "user-agent" rules that
 * match its User-Agent header, and the process's local code page (always
 * the last charset). */
#ifndef ZKN_LOCALE_DECISION_H
#define ZKN_LOCALE_DECISION_H

#include <string>
#include <utility>
#include <vector>

#include "zkn/zkn_strings.h"

class ZKNConfigMgr;

class ZKNLocaleDecisionMaker {
public:
    struct UserAgentPattern {
        ZKNString pattern;           // matched against the whole User-Agent
        ZKNString language;          // added to the language list
        ZKNString charset;           // added to the charset list
        ZKNLCPString converterName;  // the same charset for the converter
    };
    ZKNLocaleDecisionMaker() = default;
    virtual ~ZKNLocaleDecisionMaker() = default;

    /* Reads, for the owner's stanza (usually a virtual host's), the two
     * header flags (the owner's value over the [kvweb-plugins] one, true by
     * default) and the "user-agent" rules of the stanza qualified by the
     * owner's name merged with the plain one. The rules apply in the order
     * the manager's table of the stanza yields them. 0, 0x35f0200f when
     * initialized, the manager's status, or 0x35f020dc for an invalid rule
     * (0x35f020db logged with the configuration file's name); on failure it
     * stays uninitialized. */
    unsigned long initialize(ZKNConfigMgr& config, const ZKNStringRef& stanza);
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    void generateLanguageList(const ZKNStringRef& acceptLanguage, const ZKNNCPStringRef& userAgent,
                              ZKNString* languages) const;
    void generateCharsetList(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent, ZKNString* charsets,
                             ZKNLCPString* converterCharsets) const;

private:
    /* One "user-agent" entry: the wildcard pattern and its value
     * "language,charset[,converter charset]". */
    using Rule = std::pair<std::string, std::string>;
    unsigned long applyRules(bool useAcceptCharset, bool useAcceptLanguage, const std::vector<Rule>& rules,
                             const char* configFile);

    bool m_initialized = false;
    bool m_useAcceptCharset = true;
    bool m_useAcceptLanguage = true;
    std::vector<UserAgentPattern> m_rules;
};

#endif
