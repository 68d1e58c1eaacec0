#include "userinfo/tagvalue.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dvweb/thread_scratch_text.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "junctions/remote/ThirdPartyJunction.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "userinfo/TagValueEntries.h"
#include "webcore/dvwtrace.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

constexpr const char* kForcedPrefix = "tagvalue_";
constexpr const char* kUserSessionIdAttribute = "tagvalue_user_session_id";
constexpr const char* kSessionTid = "session:tid";
// Longer entries are configuration mistakes; they are skipped rather than
// copied whole into every request.
constexpr size_t kMaxEntryLength = 1024;
constexpr uint32_t kLocalJunctionType = 3;
// The authorization trace's level of call entries and exits.
constexpr int kTraceCalls = 8;

// Releases what the authorization API handed out, on every way out.
struct CredentialLists {
    azn_attrlist_h_t attrs = 0;
    azn_string_t* names = nullptr;
    ~CredentialLists() {
        if (names != nullptr) azn_release_strings(&names);
        if (attrs != 0) azn_attrlist_delete(&attrs);
    }
};

unsigned long aznFailed(const char* function, azn_status_t st) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0201E, function, st);
    return QNFYT0202E;
}

// The thread's buffer for the junction's object name: built and used by
// one call only.
struct JunctionObjectText;

// "/Vortane", the server name and the junction's object-space name, joined
// by single "/", into `text`: the junction's protected-object name before it
// is normalised.
void junctionObjectText(const Junction* junction, std::string& text) {
    text = "/Vortane";
    const auto appendPart = [&text](std::string_view part) {
        const size_t start = part.find_first_not_of('/');
        if (start == std::string_view::npos) return;
        text += '/';
        text.append(part.substr(start));
    };
    if (kxcfg.server_server_name != nullptr) appendPart(kxcfg.server_server_name);
    appendPart(junction->isVirtualHost() ? junction->objectSpaceName() : junction->point());
}

// The credential attribute's string values joined with "::", cut at the
// first CR and then at the first LF so that no header can be split.
std::string attributeText(azn_attrlist_h_t attrs, const std::string& name) {
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(attrs, name.c_str(), &count) != 0) return std::string();
    std::string joined;
    bool first = true;
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(attrs, name.c_str(), i, &value) != 0) continue;
        if (!first) joined += "::";
        joined += value != nullptr ? value : "";
        first = false;
        azn_release_string(&value);
    }
    const size_t cr = joined.find('\r');
    if (cr != std::string::npos) joined.resize(cr);
    const size_t lf = joined.find('\n');
    if (lf != std::string::npos) joined.resize(lf);
    return joined;
}

// The junctions this thread found without tag/value entries lately. Most
// junctions' objects have none, and their requests would otherwise build
// the junction's object name and look it up every time only to find that
// out. An answer holds for the junction's object name as it was (the
// junction's point or object space and the server's name, compared as
// text: a junction made again at the same address under another name is
// another object) and for the policy generation it was found under. One
// slot per junction address; a junction with entries is never kept here.
class EmptyJunctions {
public:
    bool has(const Junction* junction, unsigned long generation) const {
        const Slot& slot = slots_[slotOf(junction)];
        return slot.junction == junction && slot.generation == generation &&
               slot.virtualHost == junction->isVirtualHost() && slot.part == namePart(junction) &&
               slot.server == serverName();
    }
    void keep(const Junction* junction, unsigned long generation) {
        Slot& slot = slots_[slotOf(junction)];
        slot.junction = junction;
        slot.generation = generation;
        slot.virtualHost = junction->isVirtualHost();
        slot.part = namePart(junction);
        slot.server = serverName();
    }
    static EmptyJunctions& mine() {
        thread_local EmptyJunctions kept;
        return kept;
    }

private:
    static constexpr size_t kSlots = 16;
    struct Slot {
        const Junction* junction = nullptr;
        unsigned long generation = 0;
        bool virtualHost = false;
        std::string part;
        std::string server;
    };
    static size_t slotOf(const Junction* junction) {
        return (reinterpret_cast<uintptr_t>(junction) >> 6) % kSlots;
    }
    static const std::string& namePart(const Junction* junction) {
        return junction->isVirtualHost() ? junction->objectSpaceName() : junction->point();
    }
    static std::string_view serverName() {
        return kxcfg.server_server_name != nullptr ? std::string_view(kxcfg.server_server_name) : std::string_view();
    }

    Slot slots_[kSlots];
};

// Whether the authorization trace shows every query: then each request
// asks the runtime, as TagValueEntries does.
bool tracedDeep() { return dvwtrace_level(g_dvwrte_trace_components[DVWTRACE_AZN]) >= kTraceCalls; }

bool hasName(azn_string_t* names, const std::string& wanted) {
    for (azn_string_t* n = names; n != nullptr && *n != nullptr; ++n) {
        if (wanted == *n) return true;
    }
    return false;
}

}  // namespace

unsigned long tagvalue_add_headers(h_s_t* h, Junction* junction, HTTPRequest* backendRequest) {
    if (h == nullptr || junction == nullptr || backendRequest == nullptr) return 0;
    const tarv_client_ident_s_t& ident = h->client_ident;
    const azn_creds_h_t creds = ident.retained_creds != 0 ? ident.retained_creds : ident.creds;
    // A request without any credential (the server's own) has no user whose
    // attributes could be sent.
    if (creds == 0) return 0;

    // Read before asking: an answer found while the policy is being
    // replaced is kept under the older number and asked again.
    const unsigned long generation = azn_policy_generation();
    const bool traced = tracedDeep();
    EmptyJunctions& empty = EmptyJunctions::mine();
    if (!traced && empty.has(junction, generation)) return 0;

    ThreadScratchText<JunctionObjectText> objectText;
    junctionObjectText(junction, *objectText);
    const bool remote = junction->getType() != kLocalJunctionType;

    azn_status_t st = 0;
    const char* failed = nullptr;
    const std::vector<std::string>* entries = TagValueEntries::of(*objectText, creds, &st, &failed);
    // Before the authorization runtime is up (junctions used on their own)
    // no object has a policy, so there are no tag/value attributes either.
    if (st != 0 && azn_error_major(st) == AZN_S_API_UNINITIALIZED) return 0;
    if (st != 0) return aznFailed(failed, st);
    if (entries->empty()) {
        if (!traced) empty.keep(junction, generation);
        return 0;
    }

    CredentialLists holds;
    st = azn_creds_get_attrlist_for_subject(creds, 0, &holds.attrs);
    if (st != 0) return aznFailed("azn_creds_get_attrlist_for_subject", st);
    st = azn_attrlist_get_names(holds.attrs, &holds.names);
    if (st != 0) return aznFailed("azn_attrlist_get_names", st);

    const bool unauthenticated =
        ident.user_name == nullptr || strcasecmp(ident.user_name, "unauthenticated") == 0;
    auto* thirdParty = remote ? dynamic_cast<ThirdPartyJunction*>(junction) : nullptr;
    HTTPHeaderSet& headers = backendRequest->headers;

    for (const std::string& raw : *entries) {
        std::string entry = kxcfg.server_force_tag_value_prefix != 0 ? kForcedPrefix : "";
        entry += raw;
        if (entry.size() > kMaxEntryLength) continue;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string attribute = entry.substr(0, eq);
        const std::string header = entry.substr(eq + 1);
        // A header without a name cannot be written to the back end.
        if (header.empty()) continue;

        const size_t tid = attribute.find(kSessionTid);
        if (tid != std::string::npos && tid + std::strlen(kSessionTid) == attribute.size()) {
            headers.put(header.c_str(), std::to_string(h->session_request_count).c_str());
            continue;
        }
        if (kxcfg.session_user_session_ids != 0 && h->user_session_id != nullptr &&
            *h->user_session_id != '\0' && attribute == kUserSessionIdAttribute) {
            headers.put(header.c_str(), h->user_session_id);
            continue;
        }
        std::string value;
        if (hasName(holds.names, attribute)) {
            value = attributeText(holds.attrs, attribute);
            if (!value.empty() && thirdParty != nullptr) value = thirdParty->encodeString(value);
        }
        if (!value.empty()) {
            headers.put(header.c_str(), value.c_str());
        } else if (unauthenticated) {
            headers.remove(header.c_str());
        } else {
            const char* missing = kxcfg.server_tag_value_missing_attr_tag;
            headers.put(header.c_str(), missing != nullptr ? missing : "");
        }
    }
    return 0;
}
