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

class ZKNLocaleDecisionMaker {
public:
    struct UserAgentPattern {
        ZKNString pattern;           // matched against the whole User-Agent
        ZKNString language;          // added to the language list
        ZKNString charset;           // added to the charset list
        ZKNLCPString converterName;  // the same charset for the converter
    };
    /* One "user-agent" entry: the wildcard pattern and its value
     * "language,charset[,converter charset]". */
    using Rule = std::pair<std::string, std::string>;

    ZKNLocaleDecisionMaker() = default;
    virtual ~ZKNLocaleDecisionMaker() = default;

    /* From the settings as read: the two flags and the rules in the order
     * they apply. 0, 0x35f0200f when initialized, or 0x35f020dc for an
     * invalid rule (0x35f020db logged with the configuration file's name);
     * it then stays uninitialized. */
    unsigned long initialize(bool useAcceptCharset, bool useAcceptLanguage, const std::vector<Rule>& rules,
                             const char* configFile);
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    void generateLanguageList(const ZKNStringRef& acceptLanguage, const ZKNNCPStringRef& userAgent,
                              ZKNString* languages) const;
    void generateCharsetList(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent, ZKNString* charsets,
                             ZKNLCPString* converterCharsets) const;

private:
    bool m_initialized = false;
    bool m_useAcceptCharset = true;
    bool m_useAcceptLanguage = true;
    std::vector<UserAgentPattern> m_rules;
};

#endif
