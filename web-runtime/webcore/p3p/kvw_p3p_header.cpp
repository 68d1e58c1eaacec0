/*
 * Turns one configuration stanza into the text of a P3P policy header. Each pair's name selects a
 * value table from the constants at the top, and its value word yields a compact token from that
 * table. Literal parts are collected apart from the tokens, so they come first in the result
 * wherever they stand in the stanza. The exported function loads the pairs, translates them,
 * releases them and then hands the caller a heap string. A single pair that cannot be translated
 * rejects the whole stanza.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "webcore/kvw_p3p.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

// When has_choices is true, token must not be NULL, because the choice branch of token_of assigns
// it directly.
struct PolicyValue {
    const char* word;
    const char* token;  // NULL: the word adds nothing
    bool has_choices;   // also exists with ":always", ":opt-in", ":opt-out"
};

// The value tables carry no end entry, so a search has to stop at count.
struct PolicyElement {
    const char* name;
    const PolicyValue* values;
    size_t count;
};

constexpr PolicyValue kAccess[] = {
    {"nonident", "NOI", false},          {"all", "ALL", false},
    {"contact-and-other", "CAO", false}, {"ident-contact", "IDC", false},
    {"other-contact", "OTI", false},     {"none", "NON", false},
};
// A negative answer is a known word without a token: "disputes = no" is accepted and leaves the
// header as it was, while a word outside the table is an error.
constexpr PolicyValue kDisputes[] = {
    {"yes", "DSP", false},
    {"true", "DSP", false},
    {"no", nullptr, false},
    {"false", nullptr, false},
};
constexpr PolicyValue kRemedies[] = {
    {"correct", "COR", false},
    {"money", "MON", false},
    {"law", "LAW", false},
};
constexpr PolicyValue kNonIdentifiable[] = {
    {"yes", "NID", false},
    {"true", "NID", false},
    {"no", nullptr, false},
    {"false", nullptr, false},
};
// "current" alone takes no choice, so "admin:opt-in" is accepted and "current:always" is refused.
constexpr PolicyValue kPurpose[] = {
    {"current", "CUR", false},
    {"admin", "ADM", true},
    {"develop", "DEV", true},
    {"tailoring", "TAI", true},
    {"pseudo-analysis", "PSA", true},
    {"pseudo-decision", "PSD", true},
    {"individual-analysis", "IVA", true},
    {"individual-decision", "IVD", true},
    {"contact", "CON", true},
    {"historical", "HIS", true},
    {"telemarketing", "TEL", true},
    {"other-purpose", "OTP", true},
};
constexpr PolicyValue kRecipient[] = {
    {"ours", "OUR", false},     {"delivery", "DEL", true}, {"same", "SAM", true},
    {"unrelated", "UNR", true}, {"public", "PUB", true},   {"other-recipient", "OTR", true},
};
constexpr PolicyValue kRetention[] = {
    {"no-retention", "NOR", false},      {"stated-purpose", "STP", false},
    {"legal-requirement", "LEG", false}, {"business-practices", "BUS", false},
    {"indefinitely", "IND", false},
};
constexpr PolicyValue kCategories[] = {
    {"physical", "PHY", false},   {"online", "ONL", false},         {"uniqueid", "UNI", false},
    {"purchase", "PUR", false},   {"financial", "FIN", false},      {"computer", "COM", false},
    {"navigation", "NAV", false}, {"interactive", "INT", false},    {"demographic", "DEM", false},
    {"content", "CNT", false},    {"state", "STA", false},          {"political", "POL", false},
    {"health", "HEA", false},     {"preference", "PRE", false},     {"location", "LOC", false},
    {"government", "GOV", false}, {"other-category", "OTC", false},
};

// N is deduced from the array, so the count follows the table when a word is added or removed.
template <size_t N>
constexpr PolicyElement element(const char* name, const PolicyValue (&values)[N]) {
    return {name, values, N};
}

constexpr PolicyElement policy_element_map[] = {
    element("access", kAccess),       element("disputes", kDisputes),
    element("remedies", kRemedies),   element("non-identifiable", kNonIdentifiable),
    element("purpose", kPurpose),     element("recipient", kRecipient),
    element("retention", kRetention), element("categories", kCategories),
};

constexpr char kLiteralPart[] = "p3p-element";

// Names must match exactly, case included. The result points into the constant table, so it stays
// valid and is not freed.
const PolicyElement* find_element(const char* name) {
    for (const auto& e : policy_element_map)
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// The token of a value word, possibly with a ":always", ":opt-in" or
// ":opt-out" choice. False for an unknown word; *token stays empty for a
// word that adds nothing.
bool token_of(const PolicyElement& e, const char* word, std::string* token) {
    static constexpr struct {
        const char* suffix;
        char letter;
    } kChoices[] = {{":always", 'a'}, {":opt-in", 'i'}, {":opt-out", 'o'}};
    for (size_t i = 0; i < e.count; ++i) {
        const PolicyValue& v = e.values[i];
        const size_t n = strlen(v.word);
        // Equality of the first n characters only makes a candidate: "administer" passes here for
        // "admin", then fails the end test and every suffix, and the search runs on to the end.
        if (strncmp(word, v.word, n) != 0) continue;
        if (word[n] == '\0') {
            token->assign(v.token ? v.token : "");
            return true;
        }
        if (!v.has_choices) continue;
        for (const auto& c : kChoices) {
            if (strcmp(word + n, c.suffix) == 0) {
                // "tailoring:opt-out" leaves ":opt-out" after nine characters and becomes "TAIo".
                token->assign(v.token);
                *token += c.letter;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// On success the caller gets a string to release with free(), or NULL when every pair was a known
// word without a token. Errors leave *header NULL as well, so only the return code tells the two
// apart.
extern "C" unsigned long kvw_p3p_header_config(const kvw_config_interface_s* config,
                                               const char* path, const char* stanza,
                                               const char* qualifier, char** header) {
    if (header == nullptr) return QNFWM1515E;
    *header = nullptr;
    // The messages need a printable name even for a NULL stanza; load_stanza still gets the
    // pointer as passed.
    const char* stanza_name = stanza != nullptr ? stanza : "";
    kvw_stanza_pair_t* pairs = nullptr;
    if (config == nullptr || config->load_stanza == nullptr ||
        !config->load_stanza(path, stanza, qualifier, &pairs) || pairs == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal, QNFWA1950E, stanza_name);
        return QNFWM1515E;
    }

    std::string prefix;
    std::string tokens;
    bool failed = false;
    size_t entries = 0;
    // The array ends at the entry whose name is NULL. A NULL value counts as an empty word, which
    // matches nothing in the tables.
    for (const kvw_stanza_pair_t* p = pairs; p->name != nullptr; ++p, ++entries) {
        const char* value = p->value != nullptr ? p->value : "";
        if (strcmp(p->name, kLiteralPart) == 0) {
            prefix += value;
            prefix += ", ";
            continue;
        }
        const PolicyElement* e = find_element(p->name);
        if (e == nullptr) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_warning, QNFWM1513W, stanza_name,
                       p->name);
            // Leaves the loop and not the function, because the pairs still have to be released
            // below.
            failed = true;
            break;
        }
        std::string token;
        if (!token_of(*e, value, &token)) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_warning, QNFWM1514W, stanza_name,
                       p->name, value);
            failed = true;
            break;
        }
        if (token.empty()) continue;
        // Tokens keep the stanza's order and its repeats: "purpose = current" followed by
        // "recipient = ours" gives "CUR OUR".
        if (!tokens.empty()) tokens += ' ';
        tokens += token;
    }
    if (!failed && entries == 0) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_warning, QNFWM1516W, stanza_name);
        failed = true;
    }
    // Success and failure both pass here, so loaded pairs are released once; whatever is still
    // needed has been copied into the strings.
    if (config->release_stanza_data != nullptr) config->release_stanza_data(pairs);
    if (failed) return QNFWM1515E;

    std::string value = prefix;
    // With one literal part X and the tokens CUR and OUR the value reads X, CP="CUR OUR".
    if (!tokens.empty()) value += "CP=\"" + tokens + "\"";
    if (value.empty()) return 0;
    *header = strdup(value.c_str());
    return *header != nullptr ? 0 : QNFWA0150E;
}
