#include "userinfo/TagValueEntries.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "azn/KXObjectName.h"
#include "dvweb/thread_scratch_text.h"
#include "webcore/dvwazn.h"
#include "webcore/dvwtrace.h"

namespace {

constexpr const char* kTagValueAttribute = "HTTP-Tag-Value";
// The authorization trace's level of call entries and exits: a thread
// traced so deep shows every query, so it keeps nothing.
constexpr int kTraceCalls = 8;
// A server's junctions are few; a table past this many names (junctions made
// and dropped over a long life) starts again rather than grow.
constexpr size_t kMaxObjects = 1024;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ThreadAnswers {
    unsigned long generation = 0;
    std::unordered_map<std::string, std::vector<std::string>, NameHash, std::equal_to<>> byObject;
};

// Releases what the authorization API handed out, on every way out.
struct QueryLists {
    azn_attrlist_h_t query = 0;
    azn_attrlist_h_t answer = 0;
    ~QueryLists() {
        if (answer != 0) azn_attrlist_delete(&answer);
        if (query != 0) azn_attrlist_delete(&query);
    }
};

// The thread's buffer for the normalised name: used by one query only.
struct ObjectName;

azn_status_t ask(const std::string& objectText, azn_creds_h_t creds, std::vector<std::string>& out,
                 const char** failed) {
    // Empty when the text makes no valid protected-object name: the runtime
    // refuses that.
    ThreadScratchText<ObjectName> object;
    KXObjectName::normalise(objectText, *object);
    QueryLists lists;
    azn_status_t st = azn_attrlist_create(&lists.query);
    if (st == 0) st = azn_attrlist_add_entry(lists.query, "OBJ", object->c_str());
    if (st != 0) {
        *failed = "azn_attrlist_add_entry";
        return st;
    }
    st = dvw_azn_entitlement_get_entitlements(creds, "AZN_ENT_EXT_ATTR", lists.query, &lists.answer);
    if (st != 0) {
        *failed = "dvw_azn_entitlement_get_entitlements";
        return st;
    }
    unsigned int entries = 0;
    if (azn_attrlist_name_get_num(lists.answer, kTagValueAttribute, &entries) != 0) entries = 0;
    for (unsigned int i = 0; i < entries; ++i) {
        azn_string_t raw = nullptr;
        if (azn_attrlist_get_entry_string_value(lists.answer, kTagValueAttribute, i, &raw) != 0) continue;
        out.emplace_back(raw != nullptr ? raw : "");
        azn_release_string(&raw);
    }
    return 0;
}

}  // namespace

const std::vector<std::string>* TagValueEntries::of(const std::string& objectText, azn_creds_h_t creds,
                                                    azn_status_t* status, const char** failed) {
    *status = 0;
    *failed = nullptr;
    // Read before asking: an answer taken while the policy is being replaced
    // is kept under the older number and asked again.
    const unsigned long generation = azn_policy_generation();
    thread_local ThreadAnswers answers;
    if (dvwtrace_level(g_dvwrte_trace_components[DVWTRACE_AZN]) >= kTraceCalls) {
        thread_local std::vector<std::string> traced;
        traced.clear();
        *status = ask(objectText, creds, traced, failed);
        return *status == 0 ? &traced : nullptr;
    }
    if (answers.generation != generation || answers.byObject.size() >= kMaxObjects) {
        answers.byObject.clear();
        answers.generation = generation;
    }
    if (const auto it = answers.byObject.find(std::string_view(objectText)); it != answers.byObject.end())
        return &it->second;
    std::vector<std::string> fresh;
    *status = ask(objectText, creds, fresh, failed);
    if (*status != 0) return nullptr;
    return &answers.byObject.emplace(objectText, std::move(fresh)).first->second;
}
