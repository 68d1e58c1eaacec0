#include "NROXConfig.h"

#include <cstdlib>
#include <memory>

#include "NROXException.h"
#include "RBAMsg.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "rba_util.h"

namespace {

struct StanzaEntries {
    kvw_stanza_pair_t* pairs = nullptr;
    ~StanzaEntries() { kvw_release_stanza_data(pairs); }
};

// Runs `fill` over the stanza's entries; a missing stanza is only warned
// about.
template <typename Fill>
void readStanza(const char* configFile, const char* stanza, Fill fill) {
    StanzaEntries entries;
    try {
        entries.pairs = NROXConfig::getStanzaEntries(configFile, stanza);
    } catch (const StanzaMissingException&) {
        return;
    }
    for (kvw_stanza_pair_t* p = entries.pairs; p != nullptr && p->name != nullptr; ++p)
        fill(std::string(p->name), std::string(p->value != nullptr ? p->value : ""));
}

}  // namespace

NROXConfig::NROXConfig(const char* configFile) {
    readStanza(configFile, "azn-decision-info", [&](const std::string& key, const std::string& header) {
        headerNames_.emplace(key, header);
        appContextKeys_.emplace(header, key);
    });
    readStanza(configFile, "obligations-levels-mapping", [&](const std::string& obligation, const std::string& level) {
        const uint64_t value = stringToUnsignedLong(level.c_str());
        obligationLevels_.emplace(obligation, value);
        levelObligations_.emplace(value, obligation);
    });
    readStanza(configFile, "obligations-urls-mapping", [&](const std::string& key, const std::string& url) {
        std::string prefix;
        if (isAWildcardObligation(key.c_str(), &prefix))
            wildcardObligationUrls_.emplace(prefix, url);
        else
            obligationUrls_.emplace(key, url);
    });
    readStanza(configFile, "user-attribute-definitions", [&](const std::string& key, const std::string& value) {
        attributeDefinitions_.emplace(key, value);
    });
}

kvw_stanza_pair_t* NROXConfig::getStanzaEntries(const char* configFile, const char* stanza) {
    kvw_stanza_pair_t* pairs = nullptr;
    if (!kvw_load_stanza(configFile, stanza, nullptr, &pairs)) {
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0307W, stanza, configFile);
        const std::string text = std::string("Coudn't find stanza named: ") + stanza + " in file " + configFile;
        DVWSOAP_TRACE(&nroxtrc, 1, "%s\n", text.c_str());
        throw StanzaMissingException(text);
    }
    if (pairs == nullptr) {
        // An existing but empty stanza.
        pairs = static_cast<kvw_stanza_pair_t*>(std::calloc(1, sizeof(kvw_stanza_pair_t)));
    }
    return pairs;
}

std::string NROXConfig::getHeaderName(const std::string& key) const {
    const auto it = headerNames_.find(key);
    if (it != headerNames_.end()) return it->second;
    if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0308W, key.c_str());
    throw HeaderNameMissingException("Header key name missing for app_context_data key: " + key);
}

int NROXConfig::getAppContextKey(const std::string& headerName, std::string* key) const {
    const auto it = appContextKeys_.find(headerName);
    if (it == appContextKeys_.end()) return 1;
    *key = it->second;
    return 0;
}

uint64_t NROXConfig::getAuthenticationLevel(const std::string& obligation) const {
    const auto it = obligationLevels_.find(obligation);
    if (it != obligationLevels_.end()) return it->second;
    if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0309W, obligation.c_str());
    throw AuthenticationLevelMissingException("Authentication level missing for obligation: " + obligation);
}

std::string NROXConfig::getObligation(uint64_t level) const {
    const auto it = levelObligations_.find(level);
    if (it != levelObligations_.end()) return it->second;
    const std::string text =
        "Obligation missing for authentication level: " + std::to_string(level) + "This is not a problem";
    DVWSOAP_TRACE(&nroxtrc, 8, "%s\n", text.c_str());
    throw ObligationMissingException(text);
}

int NROXConfig::getObligationURL(const std::string& obligation, std::string* url) const {
    const auto it = obligationUrls_.find(obligation);
    if (it != obligationUrls_.end()) {
        *url = it->second;
        return 0;
    }
    return getWildcardObligationURL(obligation.c_str(), url);
}

int NROXConfig::getWildcardObligationURL(const char* obligation, std::string* url) const {
    if (obligation == nullptr) return 1;
    const std::string text = obligation;
    const std::string* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, target] : wildcardObligationUrls_) {
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        if (best == nullptr || prefix.size() > bestLength) {
            best = &target;
            bestLength = prefix.size();
        }
    }
    if (best == nullptr) return 1;
    *url = *best;
    return 0;
}

bool NROXConfig::isAWildcardObligation(const char* key, std::string* prefix) {
    if (key == nullptr || *key == '\0') return false;
    const std::string text = key;
    if (text.back() != '*') return false;
    *prefix = text.substr(0, text.size() - 1);
    return true;
}

int NROXConfig::getAttrCategory(const std::string& attributeId, std::string* category) const {
    const auto it = attributeDefinitions_.find(attributeId + ".category");
    if (it == attributeDefinitions_.end()) return 1;
    *category = it->second;
    return 0;
}

int NROXConfig::getAttrDataType(const std::string& attributeId, std::string* dataType) const {
    const auto it = attributeDefinitions_.find(attributeId + ".datatype");
    if (it == attributeDefinitions_.end()) return 1;
    *dataType = it->second;
    return 0;
}
