// The compression rules: user-agent patterns in file order and MIME rules in
// a MIME table.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvweb/mimetable.h"
#include "http/filters/compress.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

// Order matters: checkUserAgent takes the answer of the first pattern that matches, so a broad
// pattern placed early hides the ones after it.
struct UserAgentRule {
    std::string pattern;
    bool allow;
};

// Owns the MIME table and the rule objects stored in it. The values list exists so that free_rules
// can delete those objects.
struct Rules {
    std::vector<UserAgentRule> userAgents;
    mimetable_t* mimes = nullptr;
    std::vector<compress_rule_s_t*> values;
    // Some MIME rule lets a body be compressed. The shipped rules say
    // "never" for every type: then no answer needs its type looked up.
    bool anyCompresses = false;
};

// Null until a first load succeeds. Pointers returned by compress_find_rule belong to this set and
// end with it when another load replaces it.
Rules* g_rules = nullptr;

// Case does not matter. A word outside the list counts as false, so "on" and an empty value both
// mean no.
bool config_true(const char* value) {
    static const char* const kTrue[] = {"yes", "y", "true", "t", "enable", "1"};
    for (const char* word : kTrue) {
        if (strcasecmp(value, word) == 0) return true;
    }
    return false;
}

// A whole decimal integer within the int range, as "%d" reads one.
bool whole_int(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // Trailing characters are refused, so "10k" fails, while strtol itself skips leading blanks.
    // The int limits matter where long is wider than int.
    if (end == begin || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

void free_rules(Rules* rules) {
    if (rules == nullptr) return;
    if (rules->mimes != nullptr) mimetable_delete(rules->mimes, nullptr);
    for (compress_rule_s_t* value : rules->values) delete value;
    delete rules;
}

// The reason a MIME entry is refused, or null.
const char* read_mime_rule(Rules* rules, const char* type, const char* value) {
    const std::string text = value != nullptr ? value : "";
    if (text.empty()) return "No minimum size specified";
    // "1024:6" splits into minimum 1024 and level 6. Without a colon the whole text is the
    // minimum, and "1024:" fails because its level is empty.
    const size_t colon = text.find(':');
    int32_t minimum = 0;
    int32_t level = 0;
    if (!whole_int(text.substr(0, colon), &minimum)) return "Invalid minimum size";
    if (colon != std::string::npos && !whole_int(text.substr(colon + 1), &level)) {
        return "Invalid compression level";
    }
    if (minimum < -1) return "Minimum size out of range";
    // A level left out and a written 0 both become level 1.
    if (level == 0) level = 1;
    if (level < 1 || level > 9) return "Compression level out of range";
    auto* rule = new compress_rule_s_t{minimum, level};
    unsigned long status = 0;
    mimetable_put(rules->mimes, type, rule, &status);
    if (status != 0) {
        // The rule is not yet in the values list, so free_rules would miss it.
        delete rule;
        return "Invalid mime-type";
    }
    rules->values.push_back(rule);
    // A minimum of -1 marks a type that is not compressed; 0 does count as compressing.
    if (minimum != -1) rules->anyCompresses = true;
    return nullptr;
}

}  // namespace

// Builds a complete new set and installs it only once the MIME entries have passed, so a refused
// list leaves the current rules in force. Null lists count as empty, and both output strings are
// optional.
bool compress_read_rules(const kvlist_s_t* userAgents, const kvlist_s_t* mimeTypes, std::string* error,
                         std::string* reasonOut) {
    auto* rules = new Rules();
    const uint32_t mimeCount = mimeTypes != nullptr ? mimeTypes->count : 0;
    rules->mimes = mimetable_new(mimeCount);
    for (uint32_t i = 0; i < mimeCount; ++i) {
        const config_stanza_entry_t& entry = mimeTypes->entries[i];
        if (const char* reason = read_mime_rule(rules, entry.name, entry.value)) {
            // For "text/html" with value "10:12" the error reads "[compress-mime-types] text/html
            // = 10:12" and the reason is "Compression level out of range".
            if (error != nullptr) {
                *error = std::string("[compress-mime-types] ") + entry.name + " = " +
                         (entry.value != nullptr ? entry.value : "");
            }
            if (reasonOut != nullptr) *reasonOut = reason;
            free_rules(rules);
            return false;
        }
    }
    const uint32_t agentCount = userAgents != nullptr ? userAgents->count : 0;
    for (uint32_t i = 0; i < agentCount; ++i) {
        const config_stanza_entry_t& entry = userAgents->entries[i];
        rules->userAgents.push_back({entry.name, config_true(entry.value != nullptr ? entry.value : "")});
    }
    free_rules(g_rules);
    g_rules = rules;
    return true;
}

// Ends the process when a MIME entry is refused. The result counts MIME rules, not user-agent
// patterns.
int compressInit(const kvlist_s_t* userAgents, const kvlist_s_t* mimeTypes) {
    std::string error;
    if (!compress_read_rules(userAgents, mimeTypes, &error, nullptr)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0306E,
                   error.c_str());
        std::exit(1);
    }
    return static_cast<int>(g_rules->values.size());
}

// Without loaded rules the answer is null with status 0. The caller must not delete the returned
// rule.
const compress_rule_s_t* compress_find_rule(const char* type, unsigned long* status) {
    *status = 0;
    if (g_rules == nullptr) return nullptr;
    return static_cast<const compress_rule_s_t*>(mimetable_get(g_rules->mimes, type, status));
}

bool compress_any_rule() { return g_rules != nullptr && g_rules->anyCompresses; }

bool checkUserAgent(const char*, const char* userAgent) {
    if (g_rules == nullptr) return true;
    // A missing User-Agent is matched as empty text, which a pattern of "*" still matches. With no
    // match the answer is yes.
    const char* text = userAgent != nullptr ? userAgent : "";
    for (const UserAgentRule& rule : g_rules->userAgents) {
        if (wildmat(text, rule.pattern.c_str()) != 0) return rule.allow;
    }
    return true;
}
