// dvwcredpolsvc: an entitlement service of the authorization runtime that
// turns the policies the user registry keeps for a user (its registry
// entitlement service "ZEL_REG_ENT_SVC") into credential attributes, by the
// names [credential-policy-attributes] (and the plug-in's "policy=attribute"
// arguments) map each policy to.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "azn.h"
#include "webcore/dvwazn.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Each failure of the initialisation returns this one status; the messages tell the causes apart.
constexpr azn_status_t kInitFailed = 40;
constexpr const char* kVersion = "ZEL Policy Entitlements Service 7.0.0";
constexpr const char* kRegistryService = "ZEL_REG_ENT_SVC";
constexpr const char* kPolicyStanza = "credential-policy-attributes";

// Policy name -> attribute names (each once, in the order added). Built by
// the initialisation, only read afterwards (queries take no lock).
using PolicyTable = std::unordered_map<std::string, std::vector<std::string>>;
// Null means that there is nothing to map: queries then succeed and add nothing.
std::unique_ptr<PolicyTable> g_table;
char g_separator = ':';

// The component is registered at the first trace call, whichever entry point makes it, and kept
// from then on.
dvwtrace_component_t* trace() {
    static dvwtrace_component_t* component = dvwtrace_init(trv_svc_handle, wwa_s_credpol);
    return component;
}

// A policy may feed several attributes, and repeating a pair changes nothing: p=a, p=b, p=a leaves
// a, b for p. The linear search is there to keep the order of adding.
void laddPol2AttrMapping(PolicyTable& table, const std::string& policy, const std::string& attribute) {
    DVWTRACE(trace(), 9, "dvwcredpolsvc: Adding policy to attribue mapping: %s to %s", policy.c_str(),
             attribute.c_str());
    std::vector<std::string>& names = table[policy];
    if (std::find(names.begin(), names.end(), attribute) == names.end()) names.push_back(attribute);
}

// The entries run from entries up to, but not including, next. Clearing the fields makes a second
// call return at once, and a stanza that was never filled is accepted too.
void release_stanza(config_stanza_t* stanza) {
    if (stanza->entries == nullptr) return;
    for (config_stanza_entry_t* e = stanza->entries; e != stanza->next; ++e) {
        std::free(e->name);
        std::free(e->value);
    }
    std::free(stanza->entries);
    stanza->entries = nullptr;
    stanza->next = nullptr;
    stanza->count = 0;
}

azn_status_t init_failed() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_credpol, svc_c_sev_error, QNFWA2550E);
    g_table.reset();
    return kInitFailed;
}

// The version is reported before anything can fail. The mappings come from the stanza of the
// configuration file first and from the arguments after it, which also sets the order of the
// attribute names of a policy that both of them map.
azn_status_t initialize(int argc, char** argv, azn_attrlist_h_t initData, azn_attrlist_h_t* initInfo) {
    if (initInfo != nullptr) {
        if (*initInfo == 0) azn_attrlist_create(initInfo);
        azn_attrlist_add_entry(*initInfo, azn_svc_version, kVersion);
    }
    // A repeated initialisation starts from nothing, so one that fails leaves neither the former
    // table nor the former separator in use.
    g_table.reset();
    g_separator = ':';

    azn_string_t file = nullptr;
    const azn_status_t named = azn_attrlist_get_entry_string_value(initData, azn_init_cfg_file, 0, &file);
    if (named != 0 || file == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0201E,
                   "azn_attrlist_get_entry_string_value(azn_init_cfg_file)", static_cast<unsigned long>(named));
        return init_failed();
    }
    // Copied because the string is released on the next line, while the path is needed for
    // loading.
    const std::string path = file;
    azn_release_string(&file);

    config_stanza_t policies{};
    char* separator = nullptr;
    config_item_t items[] = {
        {CONFIG_TYPE_STANZA, kPolicyStanza, nullptr, &policies, 0, 0},
        {CONFIG_TYPE_STRING, "aznapi-entitlement-services", kRegistryService, nullptr, 0, 0},
        {CONFIG_TYPE_STRING, "aznapi-configuration", "policy-attr-separator", &separator, 1, 0},
    };
    // A load that fails may already have filled some of the items, so both are released here.
    // Either may still be null, which both calls accept.
    if (!config_item_load(path.c_str(), items, sizeof items / sizeof items[0])) {
        release_stanza(&policies);
        std::free(separator);
        return init_failed();
    }
    // Only the first character counts. A missing or empty setting keeps the colon.
    if (separator != nullptr && *separator != '\0') g_separator = *separator;
    std::free(separator);

    // The pairs are copied out so that the stanza can be released before the checks below, which
    // may return early. A vector keeps their order and repeats; the table sorts out the latter.
    std::vector<std::pair<std::string, std::string>> mappings;
    for (config_stanza_entry_t* e = policies.entries; e != nullptr && e != policies.next; ++e)
        mappings.emplace_back(e->name != nullptr ? e->name : "", e->value != nullptr ? e->value : "");
    release_stanza(&policies);
    // argv[0] is the library.
    if (mappings.empty() && argc <= 1) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0155E, kPolicyStanza);
        return init_failed();
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        // The first equals sign divides the argument, so p=a=b maps policy p to the attribute a=b.
        // Arguments without one are passed over.
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) continue;
        mappings.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), std::string(eq + 1));
    }
    // No mapping at all (only arguments without "="): no table, and the
    // queries add nothing.
    if (mappings.empty()) return 0;
    // The table is filled aside and handed over only when complete, so g_table is either null or
    // whole.
    auto table = std::make_unique<PolicyTable>();
    table->reserve(10);
    for (const auto& [policy, attribute] : mappings) laddPol2AttrMapping(*table, policy, attribute);
    g_table = std::move(table);
    return 0;
}

// Gives an empty string when there is no text for the status, so the caller can put the result
// into a message without a check.
std::string status_text(azn_status_t st) {
    azn_string_t text = nullptr;
    if (azn_error_get_string(st, &text) != 0 || text == nullptr) return "";
    std::string out = text;
    azn_release_string(&text);
    return out;
}

// Lists deleted on every way out.
struct Lists {
    azn_attrlist_h_t query = 0;
    azn_attrlist_h_t reply = 0;
    // A handle stays 0 until its list exists, so an early return deletes only what was made.
    ~Lists() {
        if (reply != 0) azn_attrlist_delete(&reply);
        if (query != 0) azn_attrlist_delete(&query);
    }
};

// Asks for all mapped policies in one call and adds the answers to out. The caller must have
// checked that g_table isn't null. When a step fails, attributes added before it stay in out, and
// what becomes of that list is decided by the caller.
azn_status_t entitlements_for(const std::string& user, azn_attrlist_h_t out) {
    DVWTRACE(trace(), 9, "Retrieving policy for user '%s'", user.c_str());
    Lists lists;
    if (azn_attrlist_create(&lists.query) != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_credpol, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    // The entries share one attribute name, and the order of the hash table is not fixed. This
    // does no harm because answers are matched by the policy name they carry, not by position.
    for (const auto& [policy, attributes] : *g_table) {
        // For user alice, policy p1 and the default separator the question is alice:p1.
        const std::string ask = user + g_separator + policy;
        DVWTRACE(trace(), 9, "Policy retrieval string '%s'", ask.c_str());
        if (azn_attrlist_add_entry(lists.query, azn_ent_registry_get_policy, ask.c_str()) != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_credpol, svc_c_sev_error, QNFWA0150E);
            return QNFWA0150E;
        }
    }
    DVWTRACE(trace(), 6, "CALL azn_entitlement_get_entitlements");
    azn_status_t st = dvw_azn_entitlement_get_entitlements(0, kRegistryService, lists.query, &lists.reply);
    DVWTRACE(trace(), 6, "RETURN azn_entitlement_get_entitlements, status=0x%08lx", static_cast<unsigned long>(st));
    unsigned int count = 0;
    // The answers stand in the reply under the user's own name. The count is asked for only after
    // a successful call, so the message below serves both steps and shows the status of the one
    // that failed.
    if (st == 0) st = azn_attrlist_name_get_num(lists.reply, user.c_str(), &count);
    if (st != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_credpol, svc_c_sev_error, QNFWA2551E, user.c_str(), status_text(st).c_str(),
                   static_cast<unsigned long>(st));
        return st;
    }
    DVWTRACE(trace(), 9, "Policy output for '%s' has '%d' values", user.c_str(), static_cast<int>(count));
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t raw = nullptr;
        st = azn_attrlist_get_entry_string_value(lists.reply, user.c_str(), i, &raw);
        if (st != 0 || raw == nullptr) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0201E,
                       "azn_attrlist_get_entry_string_value(polout,regid)", static_cast<unsigned long>(st));
            return st;
        }
        const std::string text = raw;
        azn_release_string(&raw);
        DVWTRACE(trace(), 9, "Trying to add policy string '%s' to credattrs", text.c_str());
        // An answer reads policy:value, divided at the first colon whatever separator the question
        // used. So p1:a:b gives policy p1 with the value a:b. An answer without a colon is skipped
        // and the others still count.
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            DVWTRACE(trace(), 9, "Invalid format for policy string.");
            continue;
        }
        const auto found = g_table->find(text.substr(0, colon));
        // Answers for policies without a mapping are ignored.
        if (found == g_table->end()) continue;
        const std::string value = text.substr(colon + 1);
        // Each attribute mapped to the policy gets the same value.
        for (const std::string& attribute : found->second) {
            DVWTRACE(trace(), 9, "Cred attr '%s' = '%s'", attribute.c_str(), value.c_str());
            st = azn_attrlist_add_entry(out, attribute.c_str(), value.c_str());
            if (st != 0) return st;
        }
    }
    return 0;
}

}  // namespace

// Keeps the entry points visible to the runtime that loads the library, even in a build that hides
// symbols by default.
#define CREDPOL_EXPORT __attribute__((visibility("default")))

extern "C" {

CREDPOL_EXPORT azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    DVWTRACE(trace(), 6, "ENTER azn_svc_initialize");
    const azn_status_t st = initialize(argc, argv, init_data, init_info);
    DVWTRACE(trace(), 6, "EXT azn_svc_initialize, status=0x%08x", static_cast<unsigned>(st));
    return st;
}

// Reads the user's registry id from the credential and lets entitlements_for fill the list.
// Without a table, an output pointer or a registry id it returns 0 and leaves the list alone, so
// such a credential simply gets no policy attributes.
CREDPOL_EXPORT azn_status_t azn_svc_entitlement_get_entitlements(azn_creds_h_t creds, azn_const_string_t, azn_attrlist_h_t,
                                                  azn_attrlist_h_t* entitlements) {
    DVWTRACE(trace(), 6, "ENTER azn_svc_entitlement_get_entitlements");
    azn_status_t st = 0;
    if (g_table != nullptr && entitlements != nullptr) {
        azn_string_t id = nullptr;
        if (azn_creds_get_attr_value_string(creds, 0, azn_cred_registry_id, &id) == 0 && id != nullptr) {
            const std::string user = id;
            azn_release_string(&id);
            bool created = false;
            // A list the caller brought is extended, otherwise one is made here. The flag
            // remembers which, so that a failure deletes only a list made in this call and never
            // the caller's own.
            if (*entitlements == 0) {
                st = azn_attrlist_create(entitlements);
                created = st == 0;
                if (st != 0) KV_SVC_MSG(trv_svc_handle, wwa_s_credpol, svc_c_sev_error, QNFWA0150E);
            }
            if (st == 0) st = entitlements_for(user, *entitlements);
            if (st != 0 && created) azn_attrlist_delete(entitlements);
        }
    }
    DVWTRACE(trace(), 6, "EXIT azn_svc_entitlement_get_entitlements, status=0x%08lx", static_cast<unsigned long>(st));
    return st;
}

CREDPOL_EXPORT azn_status_t azn_svc_shutdown(void) {
    DVWTRACE(trace(), 6, "ENTER azn_svc_shutdown");
    // The table stays: the runtime may still hold credentials it made.
    DVWTRACE(trace(), 6, "EXIT azn_svc_shutdown, status=0x%08lx", 0UL);
    return 0;
}

}  // extern "C"
