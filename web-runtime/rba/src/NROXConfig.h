// The risk-based plug-in's look-up maps, read once at initialisation from
// four stanzas: request-header names of application-context keys
// ("azn-decision-info"), authentication levels of obligations
// ("obligations-levels-mapping"), redirect URLs of obligations, exact or by
// a prefix ending in "*" ("obligations-urls-mapping"), and the categories
// and data types of attributes ("user-attribute-definitions"). Only read
// after construction, so decisions use it without a lock.
#ifndef RBA_NROXCONFIG_H
#define RBA_NROXCONFIG_H

#include <cstdint>
#include <map>
#include <string>

#include "webcore/kvw_config.h"

class NROXConfig {
public:
    // Throws ParseException for a level that is not a number; a missing
    // stanza only leaves its maps empty (QNFBA0307W).
    explicit NROXConfig(const char* configFile);

    // The stanza's entries (freed with kvw_release_stanza_data); throws
    // StanzaMissingException after QNFBA0307W when it is missing.
    static kvw_stanza_pair_t* getStanzaEntries(const char* configFile, const char* stanza);

    // Throws HeaderNameMissingException (after QNFBA0308W).
    std::string getHeaderName(const std::string& key) const;
    int getAppContextKey(const std::string& headerName, std::string* key) const;
    // Throws AuthenticationLevelMissingException (after QNFBA0309W).
    uint64_t getAuthenticationLevel(const std::string& obligation) const;
    // Throws ObligationMissingException.
    std::string getObligation(uint64_t level) const;
    // 0 and the URL (exact, else the longest wildcard prefix), or 1.
    int getObligationURL(const std::string& obligation, std::string* url) const;
    int getWildcardObligationURL(const char* obligation, std::string* url) const;
    static bool isAWildcardObligation(const char* key, std::string* prefix);
    int getAttrCategory(const std::string& attributeId, std::string* category) const;
    int getAttrDataType(const std::string& attributeId, std::string* dataType) const;

private:
    std::map<std::string, std::string> headerNames_;
    std::map<std::string, std::string> appContextKeys_;
    std::map<std::string, uint64_t> obligationLevels_;
    std::map<uint64_t, std::string> levelObligations_;
    std::map<std::string, std::string> obligationUrls_;
    std::map<std::string, std::string> wildcardObligationUrls_;
    std::map<std::string, std::string> attributeDefinitions_;
};

#endif
